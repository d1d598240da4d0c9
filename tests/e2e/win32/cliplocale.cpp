// Test tool: reads the clipboard as a program that knows only 8-bit text does.
// Waits (at most the seconds of its second argument, 120 by default) until
// CF_UNICODETEXT holds the text given in UTF-16LE hex as its first argument,
// then prints the clipboard's CF_LOCALE ("locale 0411", or "locale none") and
// the CF_TEXT bytes the system converts for it ("text 93fa967b", hex, without
// the NUL). Also prints its own user and system locales, for the log.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring fromHex(const char* hex) {
  std::wstring text;
  for (std::size_t i = 0; hex[i] && hex[i + 1] && hex[i + 2] && hex[i + 3]; i += 4) {
    const std::string unit{hex[i + 2], hex[i + 3], hex[i], hex[i + 1]};
    text += static_cast<wchar_t>(std::strtoul(unit.c_str(), nullptr, 16));
  }
  return text;
}

bool holds(const std::wstring& expected) {
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return false;
  const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
  if (!chars) return false;
  const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
  const bool same =
      wcsnlen(chars, limit) == expected.size() && std::wmemcmp(chars, expected.data(), expected.size()) == 0;
  GlobalUnlock(data);
  return same;
}

void report() {
  if (HANDLE data = GetClipboardData(CF_LOCALE)) {
    const auto* locale = static_cast<const LCID*>(GlobalLock(data));
    if (locale && GlobalSize(data) >= sizeof(LCID))
      std::printf("locale %04lx\n", *locale);
    else
      std::puts("locale unreadable");
    if (locale) GlobalUnlock(data);
  } else {
    std::puts("locale none");
  }
  std::string hex;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(data));
    const std::size_t limit = bytes ? GlobalSize(data) : 0;
    for (std::size_t i = 0; i < limit && bytes[i]; ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
      hex += pair;
    }
    if (bytes) GlobalUnlock(data);
    std::printf("text %s\n", hex.c_str());
  } else {
    std::puts("text none");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: cliplocale TEXT-AS-UTF16LE-HEX [SECONDS]\n", stderr);
    return 2;
  }
  const std::wstring expected = fromHex(argv[1]);
  const DWORD limit = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 120) * 1000;
  std::printf("user %04lx system %04lx\n", GetUserDefaultLCID(), GetSystemDefaultLCID());
  const DWORD start = GetTickCount();
  DWORD seen = 0;
  while (GetTickCount() - start < limit) {
    // Looked at again only when the clipboard changed (or while another program holds it).
    const DWORD now = GetClipboardSequenceNumber();
    if (now != seen && OpenClipboard(nullptr)) {
      seen = now;
      const bool found = holds(expected);
      if (found) report();
      CloseClipboard();
      if (found) {
        std::fflush(stdout);
        return 0;
      }
    }
    Sleep(10);
  }
  std::puts("timeout: the text never came");
  return 1;
}
