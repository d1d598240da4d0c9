// The floor of the Windows start-up benchmark: the least a Win32 program does
// to show a window with a label, linked with the same manifest as the programs
// measured against it. The label matters: under that manifest the first
// control loads the common controls (version 6), which costs Wine about a
// fifth of a bare window's start; a window with no control never pays it. The
// Qt floor shows a label too, with the same Japanese word, in the default font.

#include <windows.h>

namespace {

LRESULT CALLBACK floorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = floorProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"floor_win32";
  if (!RegisterClassW(&windowClass)) return 1;
  const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"floor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                      CW_USEDEFAULT, 240, 160, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  const HWND label = CreateWindowExW(0, L"STATIC", L"floor 床", WS_CHILD | WS_VISIBLE, 8, 8, 200, 20, window,
                                     nullptr, instance, nullptr);
  if (!label) return 1;
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  ShowWindow(window, show);
  UpdateWindow(window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
