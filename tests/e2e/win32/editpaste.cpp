// Test tool: what a plain single-line EDIT control makes of a paste. Puts the
// UTF-8 text read from standard input on the clipboard, pastes it into a
// fresh box and prints the box's text as UTF-8. The text stays on the
// clipboard, so tamsel's box can be given the same paste. With --read it only
// prints the clipboard's text.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void printUtf8(const wchar_t* units, int length) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, units, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units, length, utf8.data(), bytes, nullptr, nullptr);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

int printClipboard() {
  if (!OpenClipboard(nullptr)) return 1;
  int status = 1;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      printUtf8(units, lstrlenW(units));
      GlobalUnlock(data);
      status = 0;
    }
  }
  CloseClipboard();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--read") == 0) return printClipboard();
  std::string input;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) input.append(chunk, got);
  const int units = MultiByteToWideChar(CP_UTF8, 0, input.data(), static_cast<int>(input.size()), nullptr, 0);
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (static_cast<std::size_t>(units) + 1) * sizeof(wchar_t));
  auto* text = data ? static_cast<wchar_t*>(GlobalLock(data)) : nullptr;
  if (!text) return 1;
  MultiByteToWideChar(CP_UTF8, 0, input.data(), static_cast<int>(input.size()), text, units);
  text[units] = L'\0';
  GlobalUnlock(data);
  HWND box = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | ES_LEFT | ES_AUTOHSCROLL, 0, 0, 200, 20, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  if (!box || !OpenClipboard(box) || !EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, data)) {
    std::fprintf(stderr, "editpaste: cannot set the clipboard (%lu)\n", GetLastError());
    return 1;
  }
  CloseClipboard();
  SendMessageW(box, WM_PASTE, 0, 0);
  const int length = GetWindowTextLengthW(box);
  std::wstring pasted(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(box, pasted.data(), length + 1);
  printUtf8(pasted.c_str(), length);
  return 0;
}
