#include "platform/win32/win32_desktop.h"

#include <shellapi.h>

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
  return added;
}

bool Win32NotifyIcon::remove(const NotifyIconRecord& record) {
  const bool removed = shell(NIM_DELETE, record);
  wanted_.reset();
  return removed;
}

bool Win32NotifyIcon::bringToForeground() {
  return setForegroundWindow()(window()) != FALSE;
}

void Win32NotifyIcon::listen(Listener listener) {
  listener_ = std::move(listener);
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
  if (self && self->wanted_) {
    const NotifyIconRecord& record = *self->wanted_;
    // 0 when the name could not be registered; WM_NULL is no broadcast.
    if (self->taskbarCreated_ != 0 && message == self->taskbarCreated_) {
      // Explorer (re)started: every icon it had is gone.
      try {
        self->shell(NIM_ADD, record);
      } catch (const PlatformError&) {
        // Bound by the add that made the record wanted; no failure may leave a window procedure.
      }
      return 0;
    }
    // For version-0 icons: wParam is the icon's id, lParam its mouse message.
    if (message == notify_icon::read32(record, notify_icon::kCallbackMessage) &&
        wParam == notify_icon::read32(record, notify_icon::kId)) {
      if (self->listener_) self->listener_(static_cast<int>(lParam));
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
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
