// Test tool: another program's small window, captioned "otherwindow", at the screen's upper
// left, which the window manager can stack above or below the programs under test.

#include <windows.h>

int main() {
  HWND window = CreateWindowExW(0, L"STATIC", L"otherwindow", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 240,
                                160, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return 1;
  MSG message{};
  // Ends with the window: its close box, or the test killing it.
  while (IsWindow(window) && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
