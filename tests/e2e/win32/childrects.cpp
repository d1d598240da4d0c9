// Test tool: the client size of the top-level window with the given title and
// the rectangle of each of its child windows in client pixels, one per line as
// UTF-8: "client W H", then "CLASS X Y W H TEXT". Wine draws child controls
// inside the top-level's X window, so X tools cannot see them.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

std::wstring textOf(HWND window, bool className) {
  wchar_t buffer[256] = {};
  if (className)
    GetClassNameW(window, buffer, 256);
  else
    GetWindowTextW(window, buffer, 256);
  return buffer;
}

BOOL CALLBACK printChild(HWND child, LPARAM parent) {
  if (GetParent(child) != reinterpret_cast<HWND>(parent)) return TRUE;
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(HWND_DESKTOP, reinterpret_cast<HWND>(parent), reinterpret_cast<POINT*>(&rect), 2);
  std::printf("%s %ld %ld %ld %ld %s\n", utf8(textOf(child, true)).c_str(), rect.left, rect.top,
              rect.right - rect.left, rect.bottom - rect.top, utf8(textOf(child, false)).c_str());
  return TRUE;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count != 2) {
    std::fprintf(stderr, "usage: childrects TITLE\n");
    return 2;
  }
  HWND window = FindWindowW(nullptr, args[1]);
  if (!window) {
    std::fprintf(stderr, "childrects: no window of that title\n");
    return 1;
  }
  RECT client;
  GetClientRect(window, &client);
  std::printf("client %ld %ld\n", client.right, client.bottom);
  EnumChildWindows(window, printChild, reinterpret_cast<LPARAM>(window));
  return 0;
}
