// Test tool: tells the top-level window with the given title that it is now
// on a screen of DPI dots per inch (WM_DPICHANGED), as another process can.
// The place in lParam points into this process, so means nothing in the
// window's: 300 pixels right of and below the window, which the window must
// not take. Prints "sent"; exits 1 when the window is gone or the send failed.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count != 3) {
    std::fprintf(stderr, "usage: dpichange TITLE DPI\n");
    return 2;
  }
  const int dpi = static_cast<int>(std::wcstol(args[2], nullptr, 10));
  HWND window = FindWindowW(nullptr, args[1]);
  if (!window || dpi <= 0) {
    std::fprintf(stderr, "dpichange: no window of that title, or no DPI\n");
    return 1;
  }
  RECT outer{};
  GetWindowRect(window, &outer);
  RECT elsewhere{outer.left + 300, outer.top + 300, outer.right + 300, outer.bottom + 300};
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&elsewhere),
                           SMTO_ABORTIFHUNG, 20000, &result)) {
    std::fprintf(stderr, "dpichange: the send failed (%lu)\n", GetLastError());
    return 1;
  }
  std::printf("sent\n");
  return 0;
}
