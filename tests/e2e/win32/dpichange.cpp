// Test tool: tells the top-level window with the given title that it is now
// on a screen of DPI dots per inch, as the system does when a window moves to
// another screen: WM_GETDPISCALEDSIZE asks for its size there, then
// WM_DPICHANGED gives it the place to take, at its current top left with
// that size. Both carry a pointer, which no system carries across processes:
// the tool writes the SIZE and the RECT into the window's own process and
// passes their address there. Prints "scaled W H".

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr UINT kDpiChanged = 0x02E0;        // WM_DPICHANGED
constexpr UINT kGetDpiScaledSize = 0x02E4;  // WM_GETDPISCALEDSIZE

struct Exchange {
  SIZE size;
  RECT place;
};

}  // namespace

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
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) {
    std::fprintf(stderr, "dpichange: cannot open the window's process (%lu)\n", GetLastError());
    return 1;
  }
  auto* remote =
      static_cast<Exchange*>(VirtualAllocEx(process, nullptr, sizeof(Exchange), MEM_COMMIT, PAGE_READWRITE));
  RECT outer{};
  GetWindowRect(window, &outer);
  Exchange exchange{{outer.right - outer.left, outer.bottom - outer.top}, {}};
  int status = 1;
  if (remote && WriteProcessMemory(process, remote, &exchange, sizeof exchange, nullptr)) {
    SendMessageW(window, kGetDpiScaledSize, static_cast<WPARAM>(dpi),
                 reinterpret_cast<LPARAM>(&remote->size));
    if (ReadProcessMemory(process, remote, &exchange, sizeof exchange, nullptr)) {
      exchange.place =
          RECT{outer.left, outer.top, outer.left + exchange.size.cx, outer.top + exchange.size.cy};
      if (WriteProcessMemory(process, remote, &exchange, sizeof exchange, nullptr)) {
        SendMessageW(window, kDpiChanged, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&remote->place));
        std::printf("scaled %ld %ld\n", exchange.size.cx, exchange.size.cy);
        status = 0;
      }
    }
  }
  if (status != 0)
    std::fprintf(stderr, "dpichange: cannot reach the window's process (%lu)\n", GetLastError());
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return status;
}
