// Test tool: prints, as UTF-8, the caption of the top-level window whose
// caption is the first argument, then the text of each edit or rich-edit
// control in it, each after a line "--". The text is what the window's own program put
// there, asked for with WM_GETTEXT as any other program could. A list box's
// items follow its own "--", one a line.
//   windowtext CAPTION            print
//   windowtext CAPTION --buttons  print the captions of the window's buttons instead, one a line
//   windowtext CAPTION BUTTON     press the window's button BUTTON ("&" ignored) instead, without waiting
// Exit status 1 when no such window (or button) exists.

#include <windows.h>

#include <cstdio>
#include <string>

#include "outside_text.h"

namespace {

using outside::utf8;
using outside::windowText;
using outside::withoutAccessMark;

BOOL CALLBACK printEdit(HWND child, LPARAM) {
  wchar_t className[64] = {};
  GetClassNameW(child, className, 64);
  if (lstrcmpiW(className, L"Edit") == 0 || std::wstring(className).find(L"RichEdit") == 0 ||
      std::wstring(className).find(L"RICHEDIT") == 0) {
    const std::string text = utf8(windowText(child));
    std::printf("--\n");
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::printf("\n");
  } else if (lstrcmpiW(className, L"ListBox") == 0) {
    std::printf("--\n");
    const LRESULT items = SendMessageW(child, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < items; ++i) {
      const LRESULT length = SendMessageW(child, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
      if (length < 0) continue;
      // Twice the room, as for WM_GETTEXT: an ANSI list box counts bytes.
      std::wstring item((static_cast<size_t>(length) + 1) * 2, L'\0');
      const LRESULT copied =
          SendMessageW(child, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
      item.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
      const std::string text = utf8(item);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::printf("\n");
    }
  }
  return TRUE;
}

struct ButtonSearch {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK findButton(HWND child, LPARAM parameter) {
  auto* search = reinterpret_cast<ButtonSearch*>(parameter);
  wchar_t className[64] = {};
  GetClassNameW(child, className, 64);
  if (lstrcmpiW(className, L"Button") == 0 && withoutAccessMark(windowText(child)) == search->caption) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK printButton(HWND child, LPARAM) {
  wchar_t className[64] = {};
  GetClassNameW(child, className, 64);
  if (lstrcmpiW(className, L"Button") == 0 && IsWindowVisible(child)) {
    const std::string caption = utf8(withoutAccessMark(windowText(child)));
    std::fwrite(caption.data(), 1, caption.size(), stdout);
    std::printf("\n");
  }
  return TRUE;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2 || count > 3) {
    std::fprintf(stderr, "usage: windowtext CAPTION [BUTTON]\n");
    return 2;
  }
  HWND window = FindWindowW(nullptr, arguments[1]);
  if (window == nullptr) return 1;
  if (count == 3 && lstrcmpW(arguments[2], L"--buttons") == 0) {
    EnumChildWindows(window, printButton, 0);
    return 0;
  }
  if (count == 3) {
    ButtonSearch search{withoutAccessMark(arguments[2])};
    EnumChildWindows(window, findButton, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return 1;
    // Posted: a button may open a modal window, and the press returns only when it closes.
    return PostMessageW(search.found, BM_CLICK, 0, 0) ? 0 : 1;
  }
  const std::string caption = utf8(windowText(window));
  std::fwrite(caption.data(), 1, caption.size(), stdout);
  std::printf("\n");
  EnumChildWindows(window, printEdit, 0);
  return 0;
}
