// Test tool: plays the shell's part when Explorer restarts.
//   taskbar forget     removes tamseltray's icon, as a shell that went away loses it
//   taskbar broadcast  broadcasts "TaskbarCreated", as a shell that (re)started does
// Prints "done" when it did it.

// windows.h first: shellapi.h needs its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "forget") == 0) {
    HWND tray = FindWindowW(L"TamselNotifyIcon", nullptr);
    if (!tray) {
      std::fprintf(stderr, "taskbar: no tamseltray icon window\n");
      return 1;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = NOTIFYICONDATAW_V1_SIZE;
    data.hWnd = tray;
    data.uID = 1;
    if (!Shell_NotifyIconW(NIM_DELETE, &data)) {
      std::fprintf(stderr, "taskbar: the shell had no such icon\n");
      return 1;
    }
  } else if (argc == 2 && std::strcmp(argv[1], "broadcast") == 0) {
    const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
    DWORD_PTR result = 0;
    if (!created || !SendMessageTimeoutW(HWND_BROADCAST, created, 0, 0, SMTO_ABORTIFHUNG, 10000, &result)) {
      std::fprintf(stderr, "taskbar: cannot broadcast (%lu)\n", GetLastError());
      return 1;
    }
  } else {
    std::fprintf(stderr, "usage: taskbar forget|broadcast\n");
    return 2;
  }
  std::puts("done");
  return 0;
}
