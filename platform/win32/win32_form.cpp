#include "platform/win32/win32_form.h"

#include <imm.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "forms/failure.h"
#include "forms/text_box.h"
#include "forms/twips.h"
#include "platform/win32/win32_bind.h"
#include "platform/win32/win32_text.h"
#include "resources/win32/resource_ids.h"

namespace tamsel::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"TamselForm";
constexpr int kFirstCommandId = 100;
constexpr wchar_t kOwnerProperty[] = L"TamselNativeForm";
// Sent to per-monitor aware windows (Windows 8.1). WM_GETDPISCALEDSIZE is
// left to the system: it writes to an address the sender chooses, and the
// size it scales linearly is made exact here at WM_DPICHANGED.
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED
// The resolutions screens have (50 % to 1000 % of 96); anything else is no
// screen's and is not laid out for.
constexpr int kLowestDpi = 48;
constexpr int kHighestDpi = 960;
// No window is larger than this on any screen; a size beyond is refused.
constexpr std::int64_t kLargestExtent = 32767;

bool isScreenDpi(std::int64_t dpi) { return dpi >= kLowestDpi && dpi <= kHighestDpi; }

// A function of a newer system than the oldest we run on, null where it is missing.
template <typename Function>
Function bindIfThere(const char* function) {
  try {
    return bindAs<Function>(L"user32.dll", function);
  } catch (const PlatformError&) {
    return nullptr;
  }
}

bool isSeparator(const forms::MenuDesc& item) { return item.caption == u"-"; }

const forms::MenuDesc* findMenuItem(const std::vector<forms::MenuDesc>& menus, const std::string& name) {
  for (const forms::MenuDesc& menu : menus) {
    if (menu.name == name) return &menu;
    if (const forms::MenuDesc* found = findMenuItem(menu.items, name)) return found;
  }
  return nullptr;
}

WORD virtualKey(forms::Key key) {
  switch (key) {
    case forms::Key::None: break;
    case forms::Key::F1: return VK_F1;
    case forms::Key::F2: return VK_F2;
    case forms::Key::F4: return VK_F4;
    case forms::Key::F6: return VK_F6;
  }
  return 0;
}

const wchar_t* keyName(forms::Key key) {
  switch (key) {
    case forms::Key::None: break;
    case forms::Key::F1: return L"F1";
    case forms::Key::F2: return L"F2";
    case forms::Key::F4: return L"F4";
    case forms::Key::F6: return L"F6";
  }
  return L"";
}

[[noreturn]] void unsupported(const std::string& what) {
  throw PlatformError("win32: " + what + " is not supported yet");
}

// Everything the builder cannot do yet is refused here, before any window
// exists, so nothing is silently ignored.
void checkSupported(const forms::FormDesc& form) {
  for (const forms::MenuDesc& menu : form.menus) {
    const std::string where = form.name + "." + menu.name + ": ";
    if (menu.shortcut != forms::Key::None) unsupported(where + "a shortcut on a menu title");
    for (const forms::MenuDesc& item : menu.items) {
      if (!item.items.empty()) unsupported(where + "a submenu");
      if (!item.visible) unsupported(where + "a hidden menu item");
      if (isSeparator(item) && item.shortcut != forms::Key::None) unsupported(where + "a shortcut on a separator");
    }
  }
  for (const auto& control : form.controls) {
    const std::string where = form.name + "." + control.name + ": ";
    switch (control.kind) {
      case forms::ControlKind::Label: break;
      case forms::ControlKind::Button:
        if (control.align != forms::Align::Left) unsupported(where + "button alignment");
        break;
      case forms::ControlKind::Timer:
        if (control.intervalMs <= 0) unsupported(where + "a timer without interval");
        break;
      case forms::ControlKind::TextBox:
        if (control.align != forms::Align::Left) unsupported(where + "text box alignment");
        break;
      case forms::ControlKind::Image:
        if (control.picture.empty()) unsupported(where + "an image without a picture");
        if (!control.caption.empty()) unsupported(where + "an image with a caption");
        break;
    }
    if (control.isDefault && control.kind != forms::ControlKind::Button)
      unsupported(where + "a default " + forms::kindName(control.kind));
    if (control.kind != forms::ControlKind::Label && control.transparent)
      unsupported(where + "a transparent " + forms::kindName(control.kind));
    if (control.kind != forms::ControlKind::Button && control.kind != forms::ControlKind::TextBox &&
        control.tabIndex >= 0)
      unsupported(where + "focus on a " + forms::kindName(control.kind));
    if (control.kind != forms::ControlKind::TextBox && control.maxLength != 0)
      unsupported(where + "a length limit");
    if (!control.picture.empty() && control.kind != forms::ControlKind::Image) unsupported(where + "a picture");
    if (control.bordered && control.kind != forms::ControlKind::Label)
      unsupported(where + "a bordered " + forms::kindName(control.kind));
  }
  for (const auto& binding : form.bindings) {
    const std::string event = binding.source + "." + forms::eventName(binding.kind);
    if (binding.source == form.name) {
      if (binding.kind != forms::EventKind::Load && binding.kind != forms::EventKind::Unload &&
          binding.kind != forms::EventKind::MouseMove)
        unsupported("the event " + event);
      continue;
    }
    auto control = std::find_if(form.controls.begin(), form.controls.end(),
                                [&](const forms::ControlDesc& c) { return c.name == binding.source; });
    if (control == form.controls.end()) {
      const forms::MenuDesc* item = findMenuItem(form.menus, binding.source);
      if (item && item->items.empty() && !isSeparator(*item) && binding.kind == forms::EventKind::Click) continue;
      if (item) unsupported("the event " + event);
    }
    if (control == form.controls.end()) throw PlatformError("win32: " + event + " is bound to nothing");
    const bool ok = (control->kind == forms::ControlKind::Button && binding.kind == forms::EventKind::Click) ||
                    (control->kind == forms::ControlKind::Timer && binding.kind == forms::EventKind::Timer);
    if (!ok) unsupported("the event " + event);
  }
}

void registerClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(instance, kWindowClass, &existing)) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&windowClass))
    throw PlatformError(describeError("win32: cannot register the window class", GetLastError()));
}

// The resources are numbered (resources/win32/resource_ids.h); the
// descriptions name them.
WORD resourceNumber(const std::string& name) {
  static const std::map<std::string, WORD> numbers{{"tamsel", TAMSEL_ICON_TAMSEL},
                                                    {"tamseltray", TAMSEL_ICON_TAMSELTRAY},
                                                    {"copy", TAMSEL_ICON_COPY},
                                                    {"about", TAMSEL_ICON_ABOUT},
                                                    {"banner", TAMSEL_BITMAP_BANNER}};
  const auto found = numbers.find(name);
  if (found == numbers.end()) throw PlatformError("win32: no resource is named \"" + name + "\"");
  return found->second;
}

HBITMAP loadPicture(HINSTANCE instance, const std::string& name) {
  auto picture = static_cast<HBITMAP>(
      LoadImageW(instance, MAKEINTRESOURCEW(resourceNumber(name)), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!picture)
    throw PlatformError(describeError("win32: no bitmap resource named \"" + name + "\"", GetLastError()));
  return picture;
}

}  // namespace

HICON loadIcon(HINSTANCE instance, const std::string& name, int width, int height) {
  auto icon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(resourceNumber(name)), IMAGE_ICON, width, height, 0));
  if (!icon) throw PlatformError(describeError("win32: no icon resource named \"" + name + "\"", GetLastError()));
  return icon;
}

Dpi screenDpi() {
  HDC screen = GetDC(nullptr);
  if (!screen) throw PlatformError("win32: no screen");
  const Dpi dpi{GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY)};
  ReleaseDC(nullptr, screen);
  if (dpi.x <= 0 || dpi.y <= 0) throw PlatformError("win32: the screen has no resolution");
  return dpi;
}

WindowStyle styleFor(const forms::FormDesc& form) {
  WindowStyle result;
  const bool titleBar = !form.caption.empty() || form.controlBox || form.minButton || form.maxButton;
  switch (form.border) {
    case forms::Border::None: result.style = WS_POPUP; return result;
    case forms::Border::FixedSingle: result.style = WS_BORDER; break;
    case forms::Border::Sizable: result.style = WS_THICKFRAME; break;
    case forms::Border::FixedDialog:
      result.style = WS_DLGFRAME;
      result.exStyle = WS_EX_DLGMODALFRAME;
      break;
  }
  if (titleBar) {
    result.style |= WS_OVERLAPPED | WS_CAPTION;
    if (form.controlBox) result.style |= WS_SYSMENU;
    if (form.minButton) result.style |= WS_MINIMIZEBOX;
    if (form.maxButton) result.style |= WS_MAXIMIZEBOX;
  } else {
    // A popup: an overlapped window would get a caption whatever we ask.
    result.style |= WS_POPUP;
  }
  // A tool window has no taskbar entry; an app window always has one.
  result.exStyle |= form.showInTaskbar ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW;
  return result;
}

NativeForm::NativeForm(const forms::FormDesc& desc, WindowSystem& windows, HWND owner, Controls controls)
    : desc_(desc), windows_(windows), owner_(owner), controlsAt_(controls) {
  try {
    build();
    building_ = false;
  } catch (...) {
    // No destructor runs for a half-built form: without this its window would
    // live on, sending its messages to freed memory.
    release();
    throw;
  }
}

void NativeForm::build() {
  checkSupported(desc_);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  registerClass(instance, &NativeForm::windowProc);

  dpi_ = systemDpi_ = screenDpi().x;
  if (desc_.background) {
    background_ = CreateSolidBrush(RGB(desc_.background->red, desc_.background->green, desc_.background->blue));
    ownBackground_ = true;
  } else {
    background_ = GetSysColorBrush(COLOR_BTNFACE);
  }
  loadWindowIcons();

  nextCommandId_ = kFirstCommandId;
  if (!desc_.picture.empty()) picture_ = loadPicture(instance, desc_.picture);
  createMenus();

  style_ = styleFor(desc_);
  // An owned window has no taskbar entry anyway, and keeps its full caption
  // with its icon, which a tool window would not.
  if (owner_ && !desc_.showInTaskbar) style_.exStyle &= ~static_cast<DWORD>(WS_EX_TOOLWINDOW);
  menuAtBuild_ = GetMenuItemCount(menuBar_) > 0;
  const SIZE size = outerSizeAt(dpi_);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (desc_.centred) {
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
      work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    x = work.left + (work.right - work.left - size.cx) / 2;
    y = work.top + (work.bottom - work.top - size.cy) / 2;
  }
  const std::wstring caption = toWide(desc_.caption);
  window_ = CreateWindowExW(style_.exStyle, kWindowClass, caption.c_str(), style_.style, x, y, size.cx, size.cy,
                            owner_, menuAtBuild_ ? menuBar_ : nullptr, instance, this);
  if (!window_) throw PlatformError(describeError("win32: cannot create the window " + desc_.name, GetLastError()));
  adoptWindowDpi();
  fitClient();
  if (bigIcon_) SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  if (smallIcon_) SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  createControls();
}

SIZE NativeForm::frameAt(int dpi, bool menuBar) const {
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  // Windows 10 1607 and later: the frame as it is drawn at that DPI.
  static const auto adjustForDpi = bindIfThere<AdjustForDpi>("AdjustWindowRectExForDpi");
  RECT frame{};
  const BOOL adjusted = adjustForDpi && dpi != systemDpi_
                            ? adjustForDpi(&frame, style_.style, menuBar, style_.exStyle, static_cast<UINT>(dpi))
                            : AdjustWindowRectEx(&frame, style_.style, menuBar, style_.exStyle);
  if (!adjusted) throw PlatformError(describeError("win32: cannot size the window", GetLastError()));
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

SIZE NativeForm::outerSizeAt(int dpi) const {
  if (!isScreenDpi(dpi)) throw PlatformError("win32: no screen has " + std::to_string(dpi) + " DPI");
  const SIZE frame = frameAt(dpi, menuAtBuild_);
  // Added in 64 bits: a size no window can have is refused, not wrapped.
  const std::int64_t width = std::int64_t{forms::twipsToPixels(desc_.clientWidth, dpi)} + frame.cx;
  const std::int64_t height = std::int64_t{forms::twipsToPixels(desc_.clientHeight, dpi)} + frame.cy;
  if (width <= 0 || height <= 0 || width > kLargestExtent || height > kLargestExtent)
    throw PlatformError("win32: " + desc_.name + " would be " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels at " + std::to_string(dpi) + " DPI");
  return SIZE{static_cast<LONG>(width), static_cast<LONG>(height)};
}

void NativeForm::fitClient() {
  RECT client{};
  RECT outer{};
  if (IsIconic(window_) || !GetClientRect(window_, &client) || !GetWindowRect(window_, &outer)) return;
  int height = forms::twipsToPixels(desc_.clientHeight, dpi_);
  // With the bar hidden since the build, the outer size stays as built: the
  // client area has the bar's height at this DPI too (and the other way round).
  const bool shown = GetMenu(window_) != nullptr;
  if (shown != menuAtBuild_) {
    try {
      const int bar = frameAt(dpi_, true).cy - frameAt(dpi_, false).cy;
      height += menuAtBuild_ ? bar : -bar;
    } catch (const PlatformError&) {
      return;
    }
  }
  const int shortX = forms::twipsToPixels(desc_.clientWidth, dpi_) - (client.right - client.left);
  const int shortY = height - (client.bottom - client.top);
  if (shortX != 0 || shortY != 0)
    SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left + shortX, outer.bottom - outer.top + shortY,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void NativeForm::adoptWindowDpi() {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  // Windows 10 1607 and later; before, every window has the system's DPI.
  static const auto dpiForWindow = bindIfThere<DpiForWindow>("GetDpiForWindow");
  if (!dpiForWindow) return;
  const auto opened = static_cast<int>(dpiForWindow(window_));
  if (opened == dpi_ || !isScreenDpi(opened)) return;
  // Opened on a screen of another DPI than the system's: laid out for it at once.
  SIZE size{};
  try {
    size = outerSizeAt(opened);
  } catch (const PlatformError&) {
    return;
  }
  dpi_ = opened;
  loadWindowIcons();
  RECT outer{};
  GetWindowRect(window_, &outer);
  POINT at{outer.left, outer.top};
  if (desc_.centred) {
    // Centred again at its new size, on the screen it opened on.
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &screen)) {
      const RECT& work = screen.rcWork;
      at = POINT{work.left + (work.right - work.left - size.cx) / 2, work.top + (work.bottom - work.top - size.cy) / 2};
    }
  }
  SetWindowPos(window_, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

int NativeForm::systemMetric(int index) const {
  using MetricsForDpi = int(WINAPI*)(int, UINT);
  static const auto metricsForDpi = bindIfThere<MetricsForDpi>("GetSystemMetricsForDpi");
  if (dpi_ == systemDpi_) return GetSystemMetrics(index);
  if (metricsForDpi) return metricsForDpi(index, static_cast<UINT>(dpi_));
  return MulDiv(GetSystemMetrics(index), dpi_, systemDpi_);
}

void NativeForm::loadWindowIcons() {
  if (desc_.icon.empty()) return;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON big = loadIcon(instance, desc_.icon, systemMetric(SM_CXICON), systemMetric(SM_CYICON));
  HICON small = nullptr;
  try {
    small = loadIcon(instance, desc_.icon, systemMetric(SM_CXSMICON), systemMetric(SM_CYSMICON));
  } catch (...) {
    DestroyIcon(big);
    throw;
  }
  if (window_) {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
  if (bigIcon_) DestroyIcon(bigIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
  bigIcon_ = big;
  smallIcon_ = small;
}

void NativeForm::changeDpi(int dpi, const RECT* suggested) {
  SIZE size{};
  try {
    size = outerSizeAt(dpi);
  } catch (const PlatformError&) {
    return;  // no size at that DPI: the window keeps its layout
  }
  dpi_ = dpi;
  if (IsIconic(window_)) {
    // Minimized: the new size is the one it is restored at, where it is.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (GetWindowPlacement(window_, &placement)) {
      placement.rcNormalPosition.right = placement.rcNormalPosition.left + size.cx;
      placement.rcNormalPosition.bottom = placement.rcNormalPosition.top + size.cy;
      // GetWindowPlacement reports a hidden window's show state too; it stays hidden.
      if (!IsWindowVisible(window_)) placement.showCmd = SW_HIDE;
      else if (placement.showCmd == SW_SHOWMINIMIZED) placement.showCmd = SW_SHOWMINNOACTIVE;
      SetWindowPlacement(window_, &placement);
    }
    // The frame as drawn is measured once there is a client area again.
    fitWhenRestored_ = true;
  } else {
    // At the system's place (it keeps the window on the screen that asked),
    // or where it is.
    RECT outer{};
    GetWindowRect(window_, &outer);
    const POINT at = suggested ? POINT{suggested->left, suggested->top} : POINT{outer.left, outer.top};
    SetWindowPos(window_, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    fitClient();
  }
  placeControls(false);
  try {
    loadWindowIcons();
  } catch (const PlatformError&) {
    // The icons of the old DPI still show.
  }
  // The controls' frames too: the background drawn over where they grew.
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

NativeForm::~NativeForm() { release(); }

void NativeForm::release() noexcept {
  if (window_) {
    // Detached first: no message of its destruction reaches this object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    // The menus stay ours: the window must not destroy them with itself.
    SetMenu(window_, nullptr);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  // The controls are gone: nothing draws with these any more.
  for (HFONT font : fonts_) DeleteObject(font);
  for (HICON image : images_) DestroyIcon(image);
  images_.clear();
  if (menuBar_) {
    while (GetMenuItemCount(menuBar_) > 0) RemoveMenu(menuBar_, 0, MF_BYPOSITION);
    DestroyMenu(menuBar_);
  }
  for (const auto& top : topMenus_) DestroyMenu(top.second);
  topMenus_.clear();
  if (accelerators_) DestroyAcceleratorTable(accelerators_);
  if (picture_) DeleteObject(picture_);
  fonts_.clear();
  menuBar_ = nullptr;
  accelerators_ = nullptr;
  picture_ = nullptr;
  if (ownBackground_) DeleteObject(background_);
  ownBackground_ = false;
  if (bigIcon_) DestroyIcon(bigIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
  bigIcon_ = smallIcon_ = nullptr;
}

RECT NativeForm::pixels(const forms::TwipRect& rect) const {
  return RECT{forms::twipsToPixels(rect.left, dpi_), forms::twipsToPixels(rect.top, dpi_),
              forms::twipsToPixels(rect.width, dpi_), forms::twipsToPixels(rect.height, dpi_)};
}

HFONT NativeForm::fontFor(const forms::ControlDesc& control) {
  if (!control.font) {
    const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // The system's font has the screen's DPI; on a screen of another, a copy to its scale.
    LOGFONTW scaled{};
    if (dpi_ == systemDpi_ || !GetObjectW(stock, sizeof scaled, &scaled)) return stock;
    scaled.lfHeight = MulDiv(scaled.lfHeight, dpi_, systemDpi_);
    HFONT handle = CreateFontIndirectW(&scaled);
    if (!handle) throw PlatformError("win32: cannot create the font of " + control.name);
    fonts_.push_back(handle);
    return handle;
  }
  const forms::Font& font = *control.font;
  // Negative: the character height, as point sizes are meant.
  const int height = -static_cast<int>(std::lround(font.points * dpi_ / 72.0));
  const std::wstring face = toWide(font.face);
  HFONT handle = CreateFontW(height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE, static_cast<DWORD>(font.charset),
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             face.c_str());
  if (!handle) throw PlatformError("win32: cannot create the font of " + control.name);
  fonts_.push_back(handle);
  return handle;
}

void NativeForm::createMenus() {
  if (desc_.menus.empty()) return;
  menuBar_ = CreateMenu();
  if (!menuBar_) throw PlatformError(describeError("win32: cannot create the menu bar", GetLastError()));
  std::vector<ACCEL> keys;
  for (const forms::MenuDesc& menu : desc_.menus) {
    // Each menu is a pop-up menu of its own, so it can also open on its own.
    HMENU popup = CreatePopupMenu();
    if (!popup) throw PlatformError(describeError("win32: cannot create the menu " + menu.name, GetLastError()));
    topMenus_.emplace_back(&menu, popup);
    topMenuVisible_[&menu] = menu.visible;
    for (const forms::MenuDesc& item : menu.items) {
      BOOL added = FALSE;
      if (isSeparator(item)) {
        added = AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      } else {
        const int id = nextCommandId_++;
        byMenuId_[id] = &item;
        // The shortcut's name after a tab is drawn right-aligned, as menus show it.
        std::wstring caption = toWide(item.caption);
        if (item.shortcut != forms::Key::None) caption += std::wstring(L"\t") + keyName(item.shortcut);
        added = AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(id), caption.c_str());
        if (item.shortcut != forms::Key::None)
          keys.push_back(ACCEL{FVIRTKEY, virtualKey(item.shortcut), static_cast<WORD>(id)});
      }
      if (!added) throw PlatformError(describeError("win32: cannot add the menu item " + item.name, GetLastError()));
    }
  }
  if (!keys.empty()) {
    accelerators_ = CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));
    if (!accelerators_) throw PlatformError(describeError("win32: cannot create the shortcuts", GetLastError()));
  }
  arrangeMenuBar();
}

void NativeForm::arrangeMenuBar() {
  while (GetMenuItemCount(menuBar_) > 0) RemoveMenu(menuBar_, 0, MF_BYPOSITION);
  for (const auto& [menu, popup] : topMenus_) {
    if (!topMenuVisible_[menu]) continue;
    const std::wstring title = toWide(menu->caption);
    if (!AppendMenuW(menuBar_, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), title.c_str()))
      throw PlatformError(describeError("win32: cannot add the menu " + menu->name, GetLastError()));
  }
  if (!window_) return;
  // With no menu left in it, the bar goes; the window keeps its size and the
  // client area takes the bar's height.
  const HMENU shown = GetMenuItemCount(menuBar_) > 0 ? menuBar_ : nullptr;
  if (GetMenu(window_) != shown && !SetMenu(window_, shown))
    throw PlatformError(describeError("win32: cannot set the menu bar of " + desc_.name, GetLastError()));
  if (shown) DrawMenuBar(window_);
}

SIZE NativeForm::outerSize() const {
  RECT frame{};
  if (!GetWindowRect(window_, &frame))
    throw PlatformError(describeError("win32: cannot measure " + desc_.name, GetLastError()));
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

void NativeForm::moveTo(int left, int top) {
  if (!SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    throw PlatformError(describeError("win32: cannot move " + desc_.name, GetLastError()));
}

void NativeForm::setVisible(const std::string& name, bool visible) {
  if (name.empty() || name == desc_.name) {
    if (visible) showChildren();
    visible_ = visible;
    ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
    if (visible) SetForegroundWindow(window_);
    return;
  }
  for (const auto& [menu, popup] : topMenus_) {
    if (menu->name != name) continue;
    if (topMenuVisible_[menu] == visible) return;
    topMenuVisible_[menu] = visible;
    arrangeMenuBar();
    return;
  }
  for (const auto& [child, control] : byWindow_) {
    if (control->name != name) continue;
    ShowWindow(child, visible ? SW_SHOW : SW_HIDE);
    return;
  }
  if (!childrenMade_) {
    for (const auto& [id, control] : unmade_) {
      if (control->name != name) continue;
      unmadeHidden_[control] = !visible;
      return;
    }
  }
  throw PlatformError("win32: " + desc_.name + " has nothing named " + name + " to show or hide");
}

void NativeForm::popUp(const std::string& name, HWND owner) {
  auto top = std::find_if(topMenus_.begin(), topMenus_.end(), [&](const auto& m) { return m.first->name == name; });
  if (top == topMenus_.end()) throw PlatformError("win32: " + desc_.name + " has no menu " + name);
  POINT pointer{};
  GetCursorPos(&pointer);
  // The chosen command comes back here rather than as a message to the owner,
  // so its Click has run when this returns.
  const auto chosen = static_cast<int>(TrackPopupMenu(top->second, TPM_RETURNCMD | TPM_RIGHTBUTTON, pointer.x,
                                                      pointer.y, 0, owner ? owner : window_, nullptr));
  // The menu closes properly when the user clicks elsewhere next time
  // (the shell's notification-menu rule).
  PostMessageW(owner ? owner : window_, WM_NULL, 0, 0);
  auto it = byMenuId_.find(chosen);
  if (it != byMenuId_.end()) fire(it->second->name, forms::EventKind::Click);
}

void NativeForm::deliver(const std::string& source, forms::EventKind kind, const forms::EventArgs& args) {
  fire(source, kind, args);
}

HWND NativeForm::controlWindow(const std::string& name) const {
  for (const auto& [child, control] : byWindow_)
    if (control->name == name) return child;
  throw PlatformError("win32: " + desc_.name + " has no control " + name + " with a text");
}

Text NativeForm::controlText(const std::string& name) const {
  if (const forms::ControlDesc* unmade = childrenMade_ ? nullptr : textControl(name)) {
    const auto given = unmadeText_.find(unmade);
    return given != unmadeText_.end() ? given->second : unmade->caption;
  }
  HWND child = controlWindow(name);
  const int length = GetWindowTextLengthW(child);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SetLastError(0);
  const int got = GetWindowTextW(child, text.data(), length + 1);
  if (got == 0 && GetLastError() != 0)
    throw PlatformError(describeError("win32: cannot read the text of " + name, GetLastError()));
  return fromWide(text.data(), static_cast<std::size_t>(got));
}

void NativeForm::setControlText(const std::string& name, const Text& text) {
  if (const forms::ControlDesc* unmade = childrenMade_ ? nullptr : textControl(name)) {
    // Made with it, as WM_SETTEXT would: whole, whatever the limit.
    unmadeText_[unmade] = text;
    return;
  }
  // WM_SETTEXT is not held to a text box's limit: a longer text stays whole.
  const std::wstring value = toWide(text);
  if (!SetWindowTextW(controlWindow(name), value.c_str()))
    throw PlatformError(describeError("win32: cannot set the text of " + name, GetLastError()));
}

LRESULT CALLBACK NativeForm::textBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<NativeForm*>(GetPropW(box, kOwnerProperty));
  const auto original = self ? self->textBoxOriginal_ : nullptr;
  if (!self || !original) return DefWindowProcW(box, message, wParam, lParam);
  auto it = self->byWindow_.find(box);
  const int limit = it != self->byWindow_.end() ? it->second->maxLength : 0;
  const bool imeResult = message == WM_IME_COMPOSITION && (lParam & GCS_RESULTSTR) != 0;
  if (limit > 0 && (message == WM_PASTE || message == WM_CHAR || message == WM_IME_CHAR || imeResult)) {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const int room = limit - (GetWindowTextLengthW(box) - static_cast<int>(end - start));
    if (message == WM_PASTE) {
      // Pasted as the box would, but a character outside the BMP is never
      // cut in half at the limit.
      Text pasted;
      bool got = false;
      if (IsClipboardFormatAvailable(CF_UNICODETEXT) && OpenClipboard(box)) {
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
          if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Another program wrote the block and may have left out the NUL.
            pasted = fromWide(units, wcsnlen(units, GlobalSize(data) / sizeof(wchar_t)));
            got = true;
            GlobalUnlock(data);
          }
        }
        CloseClipboard();
      }
      // No text to paste (another format only, or the clipboard held by
      // another program): the box stays as it is, selection included.
      if (!got) return 0;
      const Text fitted = forms::fitInsertion(pasted, room);
      // The beep says the limit cut the text, not that a second line was left out.
      if (fitted.size() < forms::fitInsertion(pasted, static_cast<int>(pasted.size())).size()) MessageBeep(MB_OK);
      const std::wstring wide = toWide(fitted);
      SendMessageW(box, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
      return 0;
    }
    if (imeResult) {
      // What the input method commits goes in as a paste does; the box's own
      // handling could cut a pair at the limit. The composition still in
      // progress, if any, is the box's to show.
      Text result;
      if (HIMC context = ImmGetContext(box)) {
        const LONG bytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
        if (bytes > 0) {
          std::wstring units(static_cast<std::size_t>(bytes) / sizeof(wchar_t), L'\0');
          ImmGetCompositionStringW(context, GCS_RESULTSTR, units.data(), static_cast<DWORD>(bytes));
          result = fromWide(units.data(), units.size());
        }
        ImmReleaseContext(box, context);
      }
      // No result to take (any program can send this message): the box's
      // own handling, which leaves the selection alone.
      if (result.empty()) return CallWindowProcW(original, box, message, wParam, lParam);
      const std::wstring fitted = toWide(forms::fitInsertion(result, room));
      if (fitted.size() < result.size()) MessageBeep(MB_OK);
      SendMessageW(box, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(fitted.c_str()));
      const LPARAM rest = lParam & ~static_cast<LPARAM>(GCS_RESULTSTR | GCS_RESULTCLAUSE | GCS_RESULTREADSTR |
                                                         GCS_RESULTREADCLAUSE);
      return rest == 0 ? 0 : CallWindowProcW(original, box, message, wParam, rest);
    }
    if (message == WM_CHAR || message == WM_IME_CHAR) {
      // The two halves of a pair come one by one; both go in, or neither.
      const auto unit = static_cast<wchar_t>(wParam);
      if (unit >= 0xD800 && unit <= 0xDBFF && room < 2) {
        self->dropLowSurrogate_ = true;
        MessageBeep(MB_OK);
        return 0;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF && self->dropLowSurrogate_) {
        self->dropLowSurrogate_ = false;
        return 0;
      }
      self->dropLowSurrogate_ = false;
    }
  }
  return CallWindowProcW(original, box, message, wParam, lParam);
}

void NativeForm::createControls() {
  // Children are created in tab order, which is the order Tab moves in.
  std::vector<const forms::ControlDesc*> order;
  for (const auto& control : desc_.controls) order.push_back(&control);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    const int left = a->tabIndex < 0 ? INT32_MAX : a->tabIndex;
    const int right = b->tabIndex < 0 ? INT32_MAX : b->tabIndex;
    return left < right;
  });

  for (const forms::ControlDesc* control : order) {
    const int id = nextCommandId_++;
    if (control->kind == forms::ControlKind::Timer) {
      byTimerId_[static_cast<UINT_PTR>(id)] = control;
      // The timer counts from the window's creation, as the description asks.
      if (control->enabled && !SetTimer(window_, static_cast<UINT_PTR>(id), static_cast<UINT>(control->intervalMs), nullptr))
        throw PlatformError(describeError("win32: cannot start " + control->name, GetLastError()));
      continue;
    }
    unmade_.emplace_back(id, control);
  }
  if (controlsAt_ == Controls::AtBuild) createChildren();
}

const forms::ControlDesc* NativeForm::textControl(const std::string& name) const {
  for (const auto& [id, control] : unmade_)
    if (control->name == name && control->kind != forms::ControlKind::Image) return control;
  return nullptr;
}

void NativeForm::showChildren() {
  if (!childrenMade_ && window_) createChildren();
}

void NativeForm::createChildren() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  try {
    for (const auto& [id, control] : unmade_) {
      const wchar_t* windowClass = L"STATIC";
      DWORD style = WS_CHILD;
      DWORD exStyle = 0;
      const auto hidden = unmadeHidden_.find(control);
      if (hidden == unmadeHidden_.end() || !hidden->second) style |= WS_VISIBLE;
      if (control->kind == forms::ControlKind::Label) {
        style |= control->align == forms::Align::Center ? SS_CENTER : SS_LEFT;
        if (control->bordered) style |= WS_BORDER;
      } else if (control->kind == forms::ControlKind::Image) {
        // The icon at its own 32 x 32, from the top left of the box.
        style |= SS_ICON;
      } else if (control->kind == forms::ControlKind::TextBox) {
        windowClass = L"EDIT";
        style |= ES_LEFT | ES_AUTOHSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
      } else {
        windowClass = L"BUTTON";
        style |= control->isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if (control->isDefault) defaultButtonId_ = id;
      }
      if (control->tabIndex >= 0) style |= WS_TABSTOP;
      // Made in its place, which saves moving each one after; its font comes from placeControls,
      // as at a change of DPI. An image takes the size of its icon.
      const RECT place = pixels(control->rect);
      const bool iconSized = control->kind == forms::ControlKind::Image;
      const std::wstring caption = toWide(control->caption);
      HWND child = CreateWindowExW(exStyle, windowClass, caption.c_str(), style, place.left, place.top,
                                   iconSized ? 0 : place.right, iconSized ? 0 : place.bottom, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
      if (!child) throw PlatformError(describeError("win32: cannot create " + control->name, GetLastError()));
      byCommandId_[id] = control;
      byWindow_[child] = control;
      children_.push_back(child);
      if (control->kind == forms::ControlKind::Image) {
        HICON image = loadIcon(instance, control->picture, 32, 32);
        images_.push_back(image);
        SendMessageW(child, STM_SETICON, reinterpret_cast<WPARAM>(image), 0);
      }
      if (control->kind == forms::ControlKind::TextBox) {
        if (control->maxLength > 0) SendMessageW(child, EM_LIMITTEXT, static_cast<WPARAM>(control->maxLength), 0);
        SetPropW(child, kOwnerProperty, this);
        const auto previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NativeForm::textBoxProc)));
        if (!textBoxOriginal_) textBoxOriginal_ = previous;
      }
      // What Load gave goes in as it would have then, by WM_SETTEXT, which takes any text whole:
      // given as the window's name at its creation, a megabyte comes out empty (Wine).
      if (const auto given = unmadeText_.find(control); given != unmadeText_.end()) {
        const std::wstring text = toWide(given->second);
        if (!SetWindowTextW(child, text.c_str()))
          throw PlatformError(describeError("win32: cannot set the text of " + control->name, GetLastError()));
      }
      if (control->tabIndex >= 0 && !focus_) focus_ = child;
    }
    placeControls(true);
  } catch (...) {
    // Made after the build: the window lives on, without a half of its controls.
    if (!building_) {
      for (HWND child : children_) DestroyWindow(child);
      for (HICON image : images_) DestroyIcon(image);
      children_.clear();
      images_.clear();
      byWindow_.clear();
      byCommandId_.clear();
      focus_ = nullptr;
      defaultButtonId_ = 0;
    }
    throw;
  }
  childrenMade_ = true;
  unmadeText_.clear();
  unmadeHidden_.clear();
}

void NativeForm::placeControls(bool made) {
  // All the new fonts first: one the system refuses leaves every control its font.
  std::vector<HFONT> previous;
  previous.swap(fonts_);
  std::vector<HFONT> chosen;
  bool newFonts = true;
  try {
    for (HWND child : children_) chosen.push_back(fontFor(*byWindow_.at(child)));
  } catch (const PlatformError&) {
    for (HFONT font : fonts_) DeleteObject(font);
    fonts_ = std::move(previous);
    // A window already shown keeps its text at the old size rather than end the program.
    if (made) throw;
    newFonts = false;
  }
  for (std::size_t i = 0; i < children_.size(); ++i) {
    const forms::ControlDesc& control = *byWindow_.at(children_[i]);
    if (!made) {
      const RECT place = pixels(control.rect);
      // An image keeps the size of its icon.
      const UINT keepSize = control.kind == forms::ControlKind::Image ? SWP_NOSIZE : 0;
      SetWindowPos(children_[i], nullptr, place.left, place.top, place.right, place.bottom,
                   SWP_NOZORDER | SWP_NOACTIVATE | keepSize);
    }
    if (newFonts) SendMessageW(children_[i], WM_SETFONT, reinterpret_cast<WPARAM>(chosen[i]), !made);
  }
  if (newFonts)
    for (HFONT font : previous) DeleteObject(font);
}

void NativeForm::loadAndShow() {
  load();
  show();
}

void NativeForm::load() { fire(desc_.name, forms::EventKind::Load); }

void NativeForm::show() {
  if (!visible_ || !window_) return;
  showChildren();
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  if (owner_) SetForegroundWindow(window_);
  if (focus_) SetFocus(focus_);
}

void NativeForm::close() {
  if (!window_) return;
  silence();
  if (beforeDestroy_) std::exchange(beforeDestroy_, nullptr)();
  DestroyWindow(window_);
}

void NativeForm::silence() {
  silent_ = true;
  for (const auto& timer : byTimerId_) KillTimer(window_, timer.first);
}

void NativeForm::fire(const std::string& source, forms::EventKind kind, const forms::EventArgs& args) {
  if (silent_) return;
  if (const forms::Binding* binding = desc_.find(source, kind)) forms::dispatch(windows_, binding->handler, args);
}

LRESULT CALLBACK NativeForm::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<NativeForm*>(create->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<NativeForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  return self->onMessage(window, message, wParam, lParam);
}

LRESULT NativeForm::onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // A menu item (0) or its shortcut (1); controls name themselves in lParam.
      if (lParam == 0 && (HIWORD(wParam) == 0 || HIWORD(wParam) == 1)) {
        auto it = byMenuId_.find(LOWORD(wParam));
        if (it != byMenuId_.end()) fire(it->second->name, forms::EventKind::Click);
        return 0;
      }
      if (HIWORD(wParam) == BN_CLICKED) {
        auto it = byCommandId_.find(LOWORD(wParam));
        if (it != byCommandId_.end()) fire(it->second->name, forms::EventKind::Click);
        return 0;
      }
      break;
    case WM_TIMER: {
      auto it = byTimerId_.find(wParam);
      if (it != byTimerId_.end()) fire(it->second->name, forms::EventKind::Timer);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      // Labels draw on the window's own background.
      auto it = byWindow_.find(reinterpret_cast<HWND>(lParam));
      if (it == byWindow_.end()) break;
      auto dc = reinterpret_cast<HDC>(wParam);
      if (it->second->transparent) SetBkMode(dc, TRANSPARENT);
      LOGBRUSH brush{};
      GetObjectW(background_, sizeof brush, &brush);
      SetBkColor(dc, brush.lbColor);
      return reinterpret_cast<LRESULT>(background_);
    }
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(window, &client);
      const auto dc = reinterpret_cast<HDC>(wParam);
      FillRect(dc, &client, background_);
      if (picture_) {
        // Drawn once at the top left, pixel for pixel.
        BITMAP size{};
        GetObjectW(picture_, sizeof size, &size);
        HDC memory = CreateCompatibleDC(dc);
        if (memory) {
          HGDIOBJ previous = SelectObject(memory, picture_);
          BitBlt(dc, 0, 0, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
          SelectObject(memory, previous);
          DeleteDC(memory);
        }
      }
      return 1;
    }
    case WM_ACTIVATE:
      // Keep the focus on a control across deactivation, as dialogs do.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focused = GetFocus();
        if (focused && byWindow_.count(focused)) focus_ = focused;
      }
      break;
    case WM_SETFOCUS:
      if (focus_) {
        SetFocus(focus_);
        return 0;
      }
      break;
    case WM_MOUSEMOVE: {
      // The pointer over the window itself, in twips.
      const double twips = forms::twipsPerPixel(dpi_);
      forms::EventArgs args;
      args.x = static_cast<float>(static_cast<short>(LOWORD(lParam)) * twips);
      args.y = static_cast<float>(static_cast<short>(HIWORD(lParam)) * twips);
      args.button = static_cast<int>(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON));
      fire(desc_.name, forms::EventKind::MouseMove, args);
      return 0;
    }
    case kDpiChanged: {
      // Now on a screen of another DPI, the same across and down.
      const int dpi = LOWORD(wParam);
      if (wParam != MAKEWPARAM(dpi, dpi) || !isScreenDpi(dpi)) return 0;
      // lParam is the system's place for the window there. The system sends
      // this from the window's own thread (its move loop runs there); from
      // another thread or process the address is the sender's choice, and is
      // not read.
      // A posted message passes that test too, with any address: the place is
      // copied without a fault, and taken only where it is on a screen.
      RECT place{};
      const bool ownThread = lParam != 0 && InSendMessageEx(nullptr) == ISMEX_NOSEND &&
                             ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(lParam), &place,
                                               sizeof place, nullptr) &&
                             MonitorFromRect(&place, MONITOR_DEFAULTTONULL) != nullptr;
      changeDpi(dpi, ownThread ? &place : nullptr);
      return 0;
    }
    case WM_SHOWWINDOW:
      // Shown by another program (ShowWindow, a restore): with its controls, not an empty frame;
      // the activation that follows gives the focus. Our own shows made them before. A failure
      // leaves the frame as it is: none may leave a window procedure.
      if (wParam && !childrenMade_ && !building_) {
        try {
          createChildren();
        } catch (...) {
        }
      }
      break;
    case WM_SIZE:
      if (wParam == SIZE_RESTORED && fitWhenRestored_) {
        fitWhenRestored_ = false;
        fitClient();
      }
      break;
    case DM_GETDEFID:
      // Enter presses the default button wherever the focus is (IsDialogMessage asks).
      if (defaultButtonId_) return MAKELRESULT(defaultButtonId_, DC_HASDEFID);
      break;
    case WM_ENDSESSION:
      // The session ends (or Restart Manager closes the program, ENDSESSION_CLOSEAPP): the system
      // may end the process once this returns, so the start-up window unloads now, as its close
      // does, and its Unload's clean-up (the tray's icon) is done before.
      if (!wParam || owner_) return 0;
      [[fallthrough]];
    case WM_CLOSE:
      // The close box unloads the window, once; with the start-up one the program ends. A close
      // or the session's end that another program sends while Unload waits (on the shell) finds
      // it unloading.
      if (unloading_) return 0;
      unloading_ = true;
      fire(desc_.name, forms::EventKind::Unload);
      silence();
      if (beforeDestroy_) std::exchange(beforeDestroy_, nullptr)();
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      window_ = nullptr;
      // A window that dies while it is built (CreateWindowExW failing after
      // WM_NCCREATE) ends nothing: the failure is reported, in a message box
      // a quit message would close at once.
      if (!building_ && !owner_) {
        // Closed from inside a pop-up menu's loop (another program's WM_CLOSE), the program ends
        // with the menu, which would otherwise stay open and take the quit message.
        EndMenu();
        PostQuitMessage(0);
      }
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tamsel::win32
