// Test tool: plays the shell's and the session's parts.
//   taskbar forget      removes tamseltray's icon, as a shell that went away loses it
//   taskbar broadcast   broadcasts "TaskbarCreated", as a shell that (re)started does
//   taskbar close       posts WM_CLOSE to tamseltray's Form1 alone, as an installer closes a
//                       program's main window
//   taskbar shown       prints "shown" or "hidden" as the system has tamseltray's Form1 (the X
//                       window follows only once the window manager has mapped it)
//   taskbar endsession [closeapp]
//                       ends the session for tamseltray as the system does (Restart Manager with
//                       closeapp): WM_QUERYENDSESSION to each of its top-level windows, then
//                       WM_ENDSESSION; once they have returned (the system may end the process
//                       then), prints "icon removed" or "icon left" as the shell has it
// Prints "done" when it did it.

// windows.h first: shellapi.h needs its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Windows {
  DWORD process;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM data) {
  auto* windows = reinterpret_cast<Windows*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == windows->process) windows->found.push_back(window);
  return TRUE;
}

int endSession(HWND tray, LPARAM flags) {
  Windows windows{0, {}};
  GetWindowThreadProcessId(tray, &windows.process);
  EnumWindows(&collect, reinterpret_cast<LPARAM>(&windows));
  for (HWND window : windows.found) {
    DWORD_PTR agreed = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, flags, SMTO_ABORTIFHUNG, 10000, &agreed) ||
        !agreed) {
      std::fprintf(stderr, "taskbar: a window refused the end of the session\n");
      return 1;
    }
  }
  for (HWND window : windows.found) {
    DWORD_PTR ignored = 0;
    // A window the program destroyed meanwhile answers no more.
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, flags, SMTO_ABORTIFHUNG, 10000, &ignored);
  }
  // Only an icon the shell has can be modified.
  NOTIFYICONDATAW data{};
  data.cbSize = NOTIFYICONDATAW_V1_SIZE;
  data.hWnd = tray;
  data.uID = 1;
  std::puts(Shell_NotifyIconW(NIM_MODIFY, &data) ? "icon left" : "icon removed");
  return 0;
}

}  // namespace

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
  } else if (argc == 2 && std::strcmp(argv[1], "close") == 0) {
    HWND form = FindWindowW(nullptr, L"ViruZiva Sample");
    if (!form || !PostMessageW(form, WM_CLOSE, 0, 0)) {
      std::fprintf(stderr, "taskbar: no Form1 to close\n");
      return 1;
    }
  } else if (argc == 2 && std::strcmp(argv[1], "shown") == 0) {
    HWND form = FindWindowW(nullptr, L"ViruZiva Sample");
    if (!form) {
      std::fprintf(stderr, "taskbar: no Form1\n");
      return 1;
    }
    std::puts(IsWindowVisible(form) ? "shown" : "hidden");
  } else if ((argc == 2 || (argc == 3 && std::strcmp(argv[2], "closeapp") == 0)) &&
             std::strcmp(argv[1], "endsession") == 0) {
    HWND tray = FindWindowW(L"TamselNotifyIcon", nullptr);
    if (!tray) {
      std::fprintf(stderr, "taskbar: no tamseltray icon window\n");
      return 1;
    }
    if (const int status = endSession(tray, argc == 3 ? ENDSESSION_CLOSEAPP : 0)) return status;
  } else {
    std::fprintf(stderr, "usage: taskbar forget|broadcast|close|shown|endsession [closeapp]\n");
    return 2;
  }
  std::puts("done");
  return 0;
}
