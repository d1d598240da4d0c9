// The floor of the settings window's start-up under Wine: the settings window built by hand
// with the bare Win32 API, as a program written for it alone would: the record read from the
// registry, a white window with its icon, banner and menu bar (access keys, F-key shortcuts),
// the label, the text box with its limit and the two buttons, the focus in the box. tamsel.exe,
// built from its description by the generic builder, is measured against it in the same run.

#include <windows.h>

#include "../resources/win32/resource_ids.h"

namespace {

// Both handles are filled in WinMain before the window is created, because floorProc draws with
// them as soon as the first erase message arrives.
HBITMAP banner = nullptr;
HBRUSH white = nullptr;

// Paints the white ground and the banner, and ends the message loop once the window is destroyed.
// Everything else, closing included, takes the default handling.
LRESULT CALLBACK floorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(window, &client);
      const auto dc = reinterpret_cast<HDC>(wParam);
      FillRect(dc, &client, white);
      BITMAP size{};
      GetObjectW(banner, sizeof size, &size);
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ previous = SelectObject(memory, banner);
      // The banner is copied unscaled, one bitmap pixel to one screen pixel, so unlike the
      // controls it does not grow with the DPI.
      BitBlt(dc, 0, 0, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
      // The old bitmap goes back in first, so that the banner is no longer selected when its
      // memory context is deleted.
      SelectObject(memory, previous);
      DeleteDC(memory);
      // Nonzero says the erasing is done. The class has no background brush, so the default
      // handling would paint nothing.
      return 1;
    }
    case WM_CTLCOLORSTATIC:
      // Without this the label's text would be drawn on the context's own background colour
      // instead of the white brush returned below.
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(white);
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// MulDiv rounds to the nearest pixel and keeps the product in 64 bits. At 96 DPI, 3060 twips give
// 204 pixels and 1470 give 98.
int pixels(int twips, int dpi) {
  return MulDiv(twips, dpi, 1440);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  wchar_t text[256] = L"Tamsel";
  // One character less than the buffer, 510 of 512 bytes: registry data may come without its
  // terminator, and the last zero of value then ends the string.
  DWORD bytes = sizeof text - sizeof(wchar_t);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\VB and VBA Program Settings\\tasmel_nadro\\Text", 0,
                    KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0;
    wchar_t value[256] = {};
    // A missing value, one longer than the buffer or one of another type leaves the default text
    // in place.
    if (RegQueryValueExW(key, L"Data", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
      lstrcpynW(text, value, 256);
    RegCloseKey(key);
  }

  white = CreateSolidBrush(RGB(255, 255, 255));
  banner = static_cast<HBITMAP>(
      LoadImageW(instance, MAKEINTRESOURCEW(TAMSEL_BITMAP_BANNER), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = floorProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(TAMSEL_ICON_TAMSEL));
  windowClass.lpszClassName = L"floor_mform_win32";
  if (!banner || !RegisterClassW(&windowClass)) return 1;

  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 101, L"設定保存(&S)\tF4");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, 102, L"終了(&E)\tF6");
  HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING, 103, L"ヘルプの表示(&V)\tF1");
  AppendMenuW(help, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(help, MF_STRING, 104, L"バージョン(&A)\tF2");
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(file), L"ファイル(&F)");
  AppendMenuW(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(help), L"ヘルプ(&H)");
  // The key names after the tabs in the menu captions are only display text. This table makes the
  // keys work, and its ids must match those of the menu items.
  ACCEL keys[] = {
      {FVIRTKEY, VK_F4, 101}, {FVIRTKEY, VK_F6, 102}, {FVIRTKEY, VK_F1, 103}, {FVIRTKEY, VK_F2, 104}};
  HACCEL accelerators = CreateAcceleratorTableW(keys, 4);

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_BORDER;
  // The client area in pixels. AdjustWindowRectEx grows it by the frame, caption and one menu row,
  // moving left and top below zero, so the outer size is taken as differences.
  RECT outer{0, 0, pixels(3060, dpi), pixels(1470, dpi)};
  AdjustWindowRectEx(&outer, style, TRUE, WS_EX_APPWINDOW);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const HWND window = CreateWindowExW(WS_EX_APPWINDOW, windowClass.lpszClassName, L"MainForm（設定画面）",
                                      style, work.left + (work.right - work.left - width) / 2,
                                      work.top + (work.bottom - work.top - height) / 2, width, height,
                                      nullptr, bar, instance, nullptr);
  if (!window) return 1;
  const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
  struct Child {
    const wchar_t* windowClass;
    const wchar_t* caption;
    DWORD style;
    DWORD exStyle;
    // Not a true rectangle: right and bottom hold the width and height.
    RECT twips;
  };
  // The order matters: the first entry becomes box, which gets the text limit and the focus, and
  // Tab follows the order of creation.
  const Child children[] = {
      {L"EDIT", text, ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, {120, 720, 2775, 270}},
      {L"BUTTON", L"設定更新", BS_PUSHBUTTON | WS_TABSTOP, 0, {480, 1080, 1065, 255}},
      {L"BUTTON", L"閉じる", BS_PUSHBUTTON | WS_TABSTOP, 0, {1680, 1080, 1065, 255}},
      {L"STATIC", L"コピーする文字（最大５０文字）", SS_LEFT, 0, {120, 480, 2415, 255}},
  };
  HWND box = nullptr;
  for (const Child& child : children) {
    const HWND made = CreateWindowExW(child.exStyle, child.windowClass, child.caption,
                                      WS_CHILD | WS_VISIBLE | child.style, pixels(child.twips.left, dpi),
                                      pixels(child.twips.top, dpi), pixels(child.twips.right, dpi),
                                      pixels(child.twips.bottom, dpi), window, nullptr, instance, nullptr);
    if (!made) return 1;
    SendMessageW(made, WM_SETFONT, font, FALSE);
    if (!box) box = made;
  }
  // This limits what the user can type and does not shorten text already in the box.
  SendMessageW(box, EM_LIMITTEXT, 50, 0);
  ShowWindow(window, show);
  UpdateWindow(window);
  SetFocus(box);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Accelerators come first, so that the F keys work whichever control has the focus.
    // IsDialogMessageW then handles Tab and the other dialog keys, and a message either one takes
    // must not be dispatched again.
    if (TranslateAcceleratorW(window, accelerators, &message)) continue;
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
