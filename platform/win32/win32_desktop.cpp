#include "platform/win32/win32_desktop.h"

#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "forms/failure.h"
#include "forms/twips.h"
#include "platform/win32/win32_bind.h"
#include "platform/win32/win32_form.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

namespace {

static_assert(NOTIFYICONDATAA_V1_SIZE == sizeof(NotifyIconRecord), "the first ANSI layout");
static_assert(sizeof(HWND) == 4 && sizeof(HICON) == 4, "the record holds 32-bit handles: build for i686");

constexpr wchar_t kWindowClass[] = L"TamselNotifyIcon";
// A second start's request to the running one's icon window; registered, so no other program's
// message means it by chance.
constexpr wchar_t kShowRequest[] = L"Tamsel.tamseltray.ShowIcon";
constexpr UINT_PTR kRetryTimer = 1;

// The icon whose pop-up menu is open on this thread: the message filter's.
Win32NotifyIcon* menuOpenFor = nullptr;

using ShellNotifyIconA = BOOL(WINAPI*)(DWORD, void*);
using SetForegroundWindowFn = BOOL(WINAPI*)(HWND);

// A static whose initialiser throws is initialised again at the next call.
ShellNotifyIconA shellNotifyIconA() {
  static const auto function = bindAs<ShellNotifyIconA>(L"shell32.dll", "Shell_NotifyIconA");
  return function;
}

SetForegroundWindowFn setForegroundWindow() {
  static const auto function = bindAs<SetForegroundWindowFn>(L"user32.dll", "SetForegroundWindow");
  return function;
}

}  // namespace

Win32NotifyIcon::~Win32NotifyIcon() {
  if (menuHook_) UnhookWindowsHookEx(menuHook_);
  if (menuOpenFor == this) menuOpenFor = nullptr;
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  for (HICON icon : icons_) DestroyIcon(icon);
}

HWND Win32NotifyIcon::window() {
  if (window_) return window_;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (!GetClassInfoExW(instance, kWindowClass, &existing)) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Win32NotifyIcon::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&windowClass))
      throw PlatformError(describeError("win32: cannot register the icon's window class", GetLastError()));
  }
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  showRequest_ = RegisterWindowMessageW(kShowRequest);
  // Top level, never shown: a message-only window would miss the shell's broadcast.
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"tamseltray", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                            nullptr, instance, this);
  if (!window_) throw PlatformError(describeError("win32: cannot create the icon's window", GetLastError()));
  return window_;
}

std::uint32_t Win32NotifyIcon::windowHandle() {
  return static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(window()));
}

std::uint32_t Win32NotifyIcon::iconHandle(const std::string& resource) {
  HICON icon = loadIcon(GetModuleHandleW(nullptr), resource, GetSystemMetrics(SM_CXSMICON),
                        GetSystemMetrics(SM_CYSMICON));
  icons_.push_back(icon);
  return static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(icon));
}

std::string Win32NotifyIcon::toSystemCodePage(const Text& text) {
  if (text.empty()) return {};
  const std::wstring wide = toWide(text);
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0)
    throw PlatformError(describeError("win32: cannot convert to the system code page", GetLastError()));
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr,
                      nullptr);
  return bytes;
}

bool Win32NotifyIcon::shell(DWORD message, const NotifyIconRecord& record) {
  const ShellNotifyIconA notify = shellNotifyIconA();
  // The shell reads the record as a structure: give it aligned memory.
  alignas(8) unsigned char data[sizeof(NotifyIconRecord)];
  std::memcpy(data, record.data(), sizeof data);
  return notify(message, data) != FALSE;
}

bool Win32NotifyIcon::add(const NotifyIconRecord& record) {
  window();
  const bool added = shell(NIM_ADD, record);
  // Kept also when refused: the taskbar may not be there yet at login.
  wanted_ = record;
  stopRetrying();
  // A busy shell at sign-in refuses without a "TaskbarCreated" to follow.
  if (!added) retryLater();
  return added;
}

bool Win32NotifyIcon::remove(const NotifyIconRecord& record) {
  // Unwanted before the shell is asked: while this thread waits on it, a restarted shell's
  // "TaskbarCreated" (a sent message) runs here and would add the icon back.
  wanted_.reset();
  stopRetrying();
  return shell(NIM_DELETE, record);
}

void Win32NotifyIcon::showAgain() {
  if (!wanted_) return;
  try {
    // A modify succeeds only where the shell has the icon: then nothing changes. An add the shell
    // refused late may have landed after all.
    if (shell(NIM_MODIFY, *wanted_) || shell(NIM_ADD, *wanted_)) {
      stopRetrying();
      return;
    }
  } catch (const PlatformError&) {
    // Bound by the add that made the record wanted; no failure may leave a window procedure.
    return;
  }
  retryLater();
}

void Win32NotifyIcon::retryLater() {
  if (retrying_) return;
  // Spent tries end the wakeups; the shell's broadcast or a second start begins them again.
  if (const auto wait = retries_.next()) {
    retrying_ = SetTimer(window_, kRetryTimer, static_cast<UINT>(wait->count()), nullptr) != 0;
  }
}

void Win32NotifyIcon::stopRetrying() {
  if (retrying_) KillTimer(window_, kRetryTimer);
  retrying_ = false;
  retries_.reset();
}

bool Win32NotifyIcon::bringToForeground() {
  return setForegroundWindow()(window()) != FALSE;
}

void Win32NotifyIcon::listen(Listener listener) {
  listener_ = std::move(listener);
}

bool Win32NotifyIcon::withinDoubleClickTime(DWORD time) const {
  // Negative when the press was queued before the menu's opening press was handled.
  return static_cast<LONG>(time - pressTime_) <= static_cast<LONG>(GetDoubleClickTime());
}

bool Win32NotifyIcon::secondRightPress(const MSG& message) const {
  switch (message.message) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
      // The menu holds the pointer: the press comes to its loop, at the icon where it opened.
      return std::abs(message.pt.x - pressAt_.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
             std::abs(message.pt.y - pressAt_.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 &&
             withinDoubleClickTime(message.time);
    default:
      break;
  }
  // A shell that saw the press on the icon itself, the menu not yet holding the pointer.
  if (!wanted_ || message.hwnd != window_ ||
      message.message != notify_icon::read32(*wanted_, notify_icon::kCallbackMessage) ||
      message.wParam != notify_icon::read32(*wanted_, notify_icon::kId))
    return false;
  return message.lParam == WM_RBUTTONDBLCLK ||
         (message.lParam == WM_RBUTTONDOWN && withinDoubleClickTime(message.time));
}

LRESULT CALLBACK Win32NotifyIcon::menuFilter(int code, WPARAM wParam, LPARAM lParam) {
  if (code == MSGF_MENU && menuOpenFor) {
    Win32NotifyIcon& self = *menuOpenFor;
    const MSG& message = *reinterpret_cast<const MSG*>(lParam);
    if (self.secondRightPress(message)) {
      self.doubleClicked_ = true;
      EndMenu();
      // Taken from the menu, which would otherwise read it as a press on its border.
      return TRUE;
    }
    if (self.endMenuNow_) {
      self.endMenuNow_ = false;
      EndMenu();
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK Win32NotifyIcon::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Never shown, so no user closes it. Closed by another program (one that
  // closes every top-level window), it would take the icon and the shell's
  // broadcast with it and leave a resident nobody can reach or end; the
  // program ends by its own window's close.
  if (message == WM_CLOSE) return 0;
  auto* self = reinterpret_cast<Win32NotifyIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_TIMER && wParam == kRetryTimer) {
    KillTimer(window, kRetryTimer);
    self->retrying_ = false;
    self->showAgain();
    return 0;
  }
  // The pop-up menu of the icon is owned by this window (TrackPopupMenu: wParam TRUE).
  if (message == WM_ENTERMENULOOP && wParam && !self->menuHook_) {
    menuOpenFor = self;
    self->menuHook_ =
        SetWindowsHookExW(WH_MSGFILTER, &Win32NotifyIcon::menuFilter, nullptr, GetCurrentThreadId());
    // A second press that came before the menu: the filter closes it at its first message.
    if (self->doubleClicked_) {
      self->endMenuNow_ = true;
      PostMessageW(window, WM_NULL, 0, 0);
    }
    return 0;
  }
  if (message == WM_EXITMENULOOP && wParam && self->menuHook_) {
    UnhookWindowsHookEx(self->menuHook_);
    self->menuHook_ = nullptr;
    menuOpenFor = nullptr;
    self->endMenuNow_ = false;
    return 0;
  }
  if (self->wanted_) {
    const NotifyIconRecord& record = *self->wanted_;
    // 0 when a name could not be registered; WM_NULL is no request.
    if ((self->taskbarCreated_ != 0 && message == self->taskbarCreated_) ||
        (self->showRequest_ != 0 && message == self->showRequest_)) {
      // Explorer (re)started, which loses every icon it had, or the user started the program
      // again to reach it: a fresh schedule of tries.
      self->stopRetrying();
      self->showAgain();
      return 0;
    }
    // For version-0 icons: wParam is the icon's id, lParam its mouse message.
    if (message == notify_icon::read32(record, notify_icon::kCallbackMessage) &&
        wParam == notify_icon::read32(record, notify_icon::kId)) {
      if ((lParam == WM_RBUTTONDOWN || lParam == WM_RBUTTONDBLCLK) && self->inRightPress_) {
        // The right press's handler runs, its menu opening or open (the shell's notification is
        // sent, past the menu's filter): a second press in time is the double-click, and a later
        // one opens no second menu over the first.
        if (lParam == WM_RBUTTONDBLCLK || self->withinDoubleClickTime(GetTickCount())) {
          self->doubleClicked_ = true;
          if (self->menuHook_) EndMenu();
        }
        return 0;
      }
      if (lParam == WM_RBUTTONDOWN) {
        GetCursorPos(&self->pressAt_);
        self->pressTime_ = GetTickCount();
        self->inRightPress_ = true;
        self->doubleClicked_ = false;
        if (self->listener_) self->listener_(static_cast<int>(lParam));
        self->inRightPress_ = false;
        // The second press the menu took, reported as the shell reports a double-click: after
        // the press's handler has ended.
        if (self->doubleClicked_) {
          self->doubleClicked_ = false;
          PostMessageW(window, message, wParam, WM_RBUTTONDBLCLK);
        }
        return 0;
      }
      if (self->listener_) self->listener_(static_cast<int>(lParam));
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Win32SingleInstance::askRunningToShowIcon() {
  // Only the windows of this desktop are found, so only a start in the same session reaches the
  // running one; the request makes it show its own icon and nothing else.
  const UINT request = RegisterWindowMessageW(kShowRequest);
  if (request == 0) return;
  // This start may have an icon window of its own already: the request is for the others'.
  for (HWND window = FindWindowExW(nullptr, nullptr, kWindowClass, nullptr); window;
       window = FindWindowExW(nullptr, window, kWindowClass, nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId()) PostMessageW(window, request, 0, 0);
  }
}

Win32SingleInstance::~Win32SingleInstance() {
  if (mutex_) CloseHandle(mutex_);
}

bool Win32SingleInstance::anotherRuns() {
  if (mutex_) return false;
  // Local\: one per logon session, so another user's session does not count.
  const std::wstring name = L"Local\\Tamsel." + wideFromUtf8(program_);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (!mutex) {
    // It exists but is not ours to open: someone runs it.
    if (error == ERROR_ACCESS_DENIED) return true;
    throw PlatformError(describeError("win32: cannot create the instance mutex", error));
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return true;
  }
  mutex_ = mutex;
  return false;
}

void Win32Sounds::play(Sound sound) {
  if (!MessageBeep(sound == Sound::Beep ? MB_OK : MB_ICONHAND))
    throw PlatformError(describeError("win32: cannot sound the beep", GetLastError()));
}

ScreenMetrics Win32Screen::metrics() {
  const Dpi dpi = screenDpi();
  ScreenMetrics metrics;
  metrics.twipsPerPixelX = static_cast<float>(forms::twipsPerPixel(dpi.x));
  metrics.twipsPerPixelY = static_cast<float>(forms::twipsPerPixel(dpi.y));
  metrics.width = static_cast<float>(GetSystemMetrics(SM_CXSCREEN)) * metrics.twipsPerPixelX;
  metrics.height = static_cast<float>(GetSystemMetrics(SM_CYSCREEN)) * metrics.twipsPerPixelY;
  return metrics;
}

}  // namespace tamsel::win32
