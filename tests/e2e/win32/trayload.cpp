// Test tool: plays the shell's part for many notifications, and reads what a
// process holds, for the tray resident's load test.
//   trayload dblclicks N  gives tamseltray's icon window N left double-clicks as the shell reports
//                         them (the icon's callback message WM_MOUSEMOVE, wParam 1, lParam
//                         WM_LBUTTONDBLCLK), each handled before the next is sent
//   trayload counts       prints "gdi G user U handles H windows W" for the process of that
//                         window: GetGuiResources and GetProcessHandleCount as the system reports
//                         them (H is -1 when the call fails), and the windows it owns, top-level
//                         and child, counted through EnumWindows
// Prints "done" after dblclicks.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct WindowCount {
  DWORD pid;
  long count;
};

BOOL CALLBACK countChild(HWND window, LPARAM param) {
  auto* windows = reinterpret_cast<WindowCount*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == windows->pid) ++windows->count;
  return TRUE;
}

BOOL CALLBACK countTopLevel(HWND window, LPARAM param) {
  countChild(window, param);
  EnumChildWindows(window, countChild, param);  // all descendants, not only direct children
  return TRUE;
}

HWND iconWindow() {
  HWND window = FindWindowW(L"TamselNotifyIcon", nullptr);
  if (!window) std::fprintf(stderr, "trayload: no tamseltray icon window\n");
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "dblclicks") == 0) {
    HWND window = iconWindow();
    if (!window) return 1;
    const long count = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < count; ++i) {
      DWORD_PTR result = 0;
      if (!SendMessageTimeoutW(window, WM_MOUSEMOVE, 1, WM_LBUTTONDBLCLK, SMTO_NORMAL, 30000, &result)) {
        std::fprintf(stderr, "trayload: notification %ld not handled (%lu)\n", i, GetLastError());
        return 1;
      }
    }
    std::puts("done");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "counts") == 0) {
    HWND window = iconWindow();
    if (!window) return 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process) {
      std::fprintf(stderr, "trayload: cannot open process %lu (%lu)\n", pid, GetLastError());
      return 1;
    }
    const DWORD gdi = GetGuiResources(process, GR_GDIOBJECTS);
    const DWORD user = GetGuiResources(process, GR_USEROBJECTS);
    DWORD handles = 0;
    const long handleCount = GetProcessHandleCount(process, &handles) ? static_cast<long>(handles) : -1;
    CloseHandle(process);
    WindowCount windows{pid, 0};
    EnumWindows(countTopLevel, reinterpret_cast<LPARAM>(&windows));
    std::printf("gdi %lu user %lu handles %ld windows %ld\n", gdi, user, handleCount, windows.count);
    return 0;
  }
  std::fprintf(stderr, "usage: trayload dblclicks N | trayload counts\n");
  return 2;
}
