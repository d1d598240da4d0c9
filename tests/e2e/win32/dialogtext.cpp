// Test tool: prints, as UTF-8, the text of every static control (a message
// box's message, a page's labels) in each top-level window whose caption
// begins with the first argument, one a line, asked for with WM_GETTEXT as any
// other program could (a wizard's caption changes from page to page).
//   dialogtext CAPTION           print
//   dialogtext CAPTION BUTTON    click the button BUTTON ("&" ignored) instead
// Exit status 1 when no such window (or button) exists.

#include <windows.h>

#include <cstdio>
#include <string>

#include "outside_text.h"

namespace {

using outside::utf8;
using outside::windowText;
using outside::withoutAccessMark;

BOOL CALLBACK printStatic(HWND child, LPARAM) {
  wchar_t className[64] = {};
  GetClassNameW(child, className, 64);
  if (lstrcmpiW(className, L"Static") == 0) {
    const std::string text = utf8(windowText(child));
    if (!text.empty()) std::printf("%s\n", text.c_str());
  }
  return TRUE;
}

struct Search {
  std::wstring caption;
  std::wstring button;  // empty: print
  int found = 0;
  HWND clicked = nullptr;
};

BOOL CALLBACK findButton(HWND child, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  wchar_t className[64] = {};
  GetClassNameW(child, className, 64);
  if (lstrcmpiW(className, L"Button") == 0 && IsWindowVisible(child) && IsWindowEnabled(child) &&
      withoutAccessMark(windowText(child)) == search->button) {
    search->clicked = child;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK visit(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  if (windowText(window).rfind(search->caption, 0) != 0) return TRUE;
  ++search->found;
  if (search->button.empty()) {
    EnumChildWindows(window, printStatic, 0);
    return TRUE;
  }
  EnumChildWindows(window, findButton, parameter);
  return search->clicked == nullptr;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2 || count > 3) {
    std::fprintf(stderr, "usage: dialogtext CAPTION [BUTTON]\n");
    return 2;
  }
  Search search{arguments[1], count == 3 ? withoutAccessMark(arguments[2]) : std::wstring()};
  EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
  if (!search.button.empty()) {
    if (!search.clicked) return 1;
    SendMessageW(search.clicked, BM_CLICK, 0, 0);
    return 0;
  }
  return search.found ? 0 : 1;
}
