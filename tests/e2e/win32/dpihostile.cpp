// Test tool: sends the top-level window with the given title the DPI messages
// as any process on the desktop can, with values no system sends: MESSAGE is
// "changed" (WM_DPICHANGED), "posted" (WM_DPICHANGED put in the window's
// queue, which its thread then handles as its own) or "scaled"
// (WM_GETDPISCALEDSIZE), WPARAM and
// LPARAM are taken as they are (hex with 0x), the pointer in LPARAM is not
// one into the window's process. Prints "sent RESULT"; exits 1 when the
// window is gone or the send failed.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count != 5) {
    std::fprintf(stderr, "usage: dpihostile TITLE changed|posted|scaled WPARAM LPARAM\n");
    return 2;
  }
  const bool posted = std::wcscmp(args[2], L"posted") == 0;
  const UINT message = posted || std::wcscmp(args[2], L"changed") == 0 ? 0x02E0u : 0x02E4u;
  const auto wParam = static_cast<WPARAM>(std::wcstoul(args[3], nullptr, 0));
  const auto lParam = static_cast<LPARAM>(std::wcstoul(args[4], nullptr, 0));
  HWND window = FindWindowW(nullptr, args[1]);
  if (!window) {
    std::fprintf(stderr, "dpihostile: no window of that title\n");
    return 1;
  }
  if (posted) {
    if (!PostMessageW(window, message, wParam, lParam)) {
      std::fprintf(stderr, "dpihostile: the post failed (%lu)\n", GetLastError());
      return 1;
    }
    std::printf("posted\n");
    return 0;
  }
  DWORD_PTR result = 0;
  SetLastError(0);
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 20000, &result)) {
    std::fprintf(stderr, "dpihostile: the send failed (%lu)\n", GetLastError());
    return 1;
  }
  std::printf("sent %lu\n", static_cast<unsigned long>(result));
  return 0;
}
