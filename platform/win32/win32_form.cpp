#include "platform/win32/win32_form.h"

#include <algorithm>
#include <cmath>

#include "forms/failure.h"
#include "forms/twips.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"TamselForm";
constexpr int kFirstCommandId = 100;

[[noreturn]] void unsupported(const std::string& what) {
  throw PlatformError("win32: " + what + " is not supported yet");
}

// Everything the builder cannot do yet is refused here, before any window
// exists, so nothing is silently ignored.
void checkSupported(const forms::FormDesc& form) {
  if (!form.menus.empty()) unsupported(form.name + ": menus");
  if (!form.picture.empty()) unsupported(form.name + ": a window picture");
  for (const auto& control : form.controls) {
    const std::string where = form.name + "." + control.name + ": ";
    switch (control.kind) {
      case forms::ControlKind::Label:
        if (control.bordered) unsupported(where + "a bordered label");
        break;
      case forms::ControlKind::Button:
        if (control.isDefault) unsupported(where + "a default button");
        if (control.align != forms::Align::Left) unsupported(where + "button alignment");
        break;
      case forms::ControlKind::Timer:
        if (control.intervalMs <= 0) unsupported(where + "a timer without interval");
        break;
      case forms::ControlKind::TextBox:
      case forms::ControlKind::Image: unsupported(where + "a " + forms::kindName(control.kind));
    }
    if (control.kind != forms::ControlKind::Label && control.transparent)
      unsupported(where + "a transparent " + forms::kindName(control.kind));
    if (control.kind != forms::ControlKind::Button && control.tabIndex >= 0)
      unsupported(where + "focus on a " + forms::kindName(control.kind));
    if (control.maxLength != 0) unsupported(where + "a length limit");
    if (!control.picture.empty()) unsupported(where + "a picture");
  }
  for (const auto& binding : form.bindings) {
    const std::string event = binding.source + "." + forms::eventName(binding.kind);
    if (binding.source == form.name) {
      if (binding.kind != forms::EventKind::Load) unsupported("the event " + event);
      continue;
    }
    auto control = std::find_if(form.controls.begin(), form.controls.end(),
                                [&](const forms::ControlDesc& c) { return c.name == binding.source; });
    if (control == form.controls.end()) throw PlatformError("win32: " + event + " is bound to nothing");
    const bool ok = (control->kind == forms::ControlKind::Button && binding.kind == forms::EventKind::Click) ||
                    (control->kind == forms::ControlKind::Timer && binding.kind == forms::EventKind::Timer);
    if (!ok) unsupported("the event " + event);
  }
}

int screenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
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

HICON loadIcon(HINSTANCE instance, const std::string& name, int width, int height) {
  const std::wstring resource = wideFromUtf8(name);
  auto icon = static_cast<HICON>(LoadImageW(instance, resource.c_str(), IMAGE_ICON, width, height, 0));
  if (!icon) throw PlatformError(describeError("win32: no icon resource named \"" + name + "\"", GetLastError()));
  return icon;
}

}  // namespace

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

NativeForm::NativeForm(const forms::FormDesc& desc, WindowSystem& windows) : desc_(desc), windows_(windows) {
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

  dpi_ = screenDpi();
  if (desc_.background) {
    background_ = CreateSolidBrush(RGB(desc_.background->red, desc_.background->green, desc_.background->blue));
    ownBackground_ = true;
  } else {
    background_ = GetSysColorBrush(COLOR_BTNFACE);
  }
  if (!desc_.icon.empty()) {
    bigIcon_ = loadIcon(instance, desc_.icon, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    smallIcon_ = loadIcon(instance, desc_.icon, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  }

  const WindowStyle style = styleFor(desc_);
  RECT frame{0, 0, forms::twipsToPixels(desc_.clientWidth, dpi_),
             forms::twipsToPixels(desc_.clientHeight, dpi_)};
  if (!AdjustWindowRectEx(&frame, style.style, FALSE, style.exStyle))
    throw PlatformError(describeError("win32: cannot size the window", GetLastError()));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (desc_.centred) {
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
      work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    x = work.left + (work.right - work.left - width) / 2;
    y = work.top + (work.bottom - work.top - height) / 2;
  }
  const std::wstring caption = toWide(desc_.caption);
  window_ = CreateWindowExW(style.exStyle, kWindowClass, caption.c_str(), style.style, x, y, width, height, nullptr,
                            nullptr, instance, this);
  if (!window_) throw PlatformError(describeError("win32: cannot create the window " + desc_.name, GetLastError()));
  if (bigIcon_) SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  if (smallIcon_) SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  createControls();
}

NativeForm::~NativeForm() { release(); }

void NativeForm::release() noexcept {
  if (window_) {
    // Detached first: no message of its destruction reaches this object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  // The controls are gone: nothing draws with these any more.
  for (HFONT font : fonts_) DeleteObject(font);
  fonts_.clear();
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
  if (!control.font) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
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

void NativeForm::createControls() {
  // Children are created in tab order, which is the order Tab moves in.
  std::vector<const forms::ControlDesc*> order;
  for (const auto& control : desc_.controls) order.push_back(&control);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    const int left = a->tabIndex < 0 ? INT32_MAX : a->tabIndex;
    const int right = b->tabIndex < 0 ? INT32_MAX : b->tabIndex;
    return left < right;
  });

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  int nextId = kFirstCommandId;
  for (const forms::ControlDesc* control : order) {
    const int id = nextId++;
    if (control->kind == forms::ControlKind::Timer) {
      byTimerId_[static_cast<UINT_PTR>(id)] = control;
      // The timer counts from the window's creation, as the description asks.
      if (control->enabled && !SetTimer(window_, static_cast<UINT_PTR>(id), static_cast<UINT>(control->intervalMs), nullptr))
        throw PlatformError(describeError("win32: cannot start " + control->name, GetLastError()));
      continue;
    }
    const wchar_t* windowClass = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    if (control->kind == forms::ControlKind::Label) {
      style |= control->align == forms::Align::Center ? SS_CENTER : SS_LEFT;
    } else {
      windowClass = L"BUTTON";
      style |= BS_PUSHBUTTON;
    }
    if (control->tabIndex >= 0) style |= WS_TABSTOP;
    const RECT place = pixels(control->rect);
    const std::wstring caption = toWide(control->caption);
    HWND child = CreateWindowExW(0, windowClass, caption.c_str(), style, place.left, place.top, place.right,
                                 place.bottom, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                                 nullptr);
    if (!child) throw PlatformError(describeError("win32: cannot create " + control->name, GetLastError()));
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(*control)), FALSE);
    byCommandId_[id] = control;
    byWindow_[child] = control;
    if (control->tabIndex >= 0 && !focus_) focus_ = child;
  }
}

void NativeForm::loadAndShow() {
  fire(desc_.name, forms::EventKind::Load);
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  if (focus_) SetFocus(focus_);
}

void NativeForm::silence() {
  silent_ = true;
  for (const auto& timer : byTimerId_) KillTimer(window_, timer.first);
}

void NativeForm::fire(const std::string& source, forms::EventKind kind) {
  if (silent_) return;
  if (const forms::Binding* binding = desc_.find(source, kind)) forms::dispatch(windows_, binding->handler);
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
      FillRect(reinterpret_cast<HDC>(wParam), &client, background_);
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
    case WM_DESTROY:
      window_ = nullptr;
      // A window that dies while it is built (CreateWindowExW failing after
      // WM_NCCREATE) ends nothing: the failure is reported, in a message box
      // a quit message would close at once.
      if (!building_) PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tamsel::win32
