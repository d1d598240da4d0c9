// The store race on the Windows build: the registry store and the Win32 clipboard.
//   store_race write LEAST MOST | store_race stamp | store_race watch
// watch is the third view: it reads CF_UNICODETEXT as another program pastes
// it and prints every text that differs from the one before, as a UTF-8 line
// ("<none>" when the clipboard has no text), until told to stop.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_settings_store.h"
#include "platform/win32/win32_text.h"
#include "store_race.h"

namespace {

namespace race = tamsel::contract::race;

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

int watch() {
  const race::Control& control = race::Control::get();
  std::string last = "\x01";  // no line was printed yet
  long reads = 0;
  while (control.lines() < 1 && !control.ended()) {
    // Held as briefly as a paste holds it, so the stamper rarely finds it busy.
    if (!OpenClipboard(nullptr)) {
      Sleep(1);
      continue;
    }
    std::string seen = "<none>";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
        const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
        std::size_t length = 0;
        while (length < limit && chars[length] != L'\0') ++length;
        seen = utf8(std::wstring(chars, length));
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    ++reads;
    if (seen != last) race::say(seen);
    last = seen;
    Sleep(1);
  }
  race::say("read " + std::to_string(reads));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Lines exactly as written, without a carriage return added.
  _setmode(_fileno(stdout), _O_BINARY);
  const std::string mode = argc > 1 ? argv[1] : "";
  tamsel::win32::Win32SettingsStore store;
  if (mode == "write" && argc == 4) return race::writer(store, std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "watch" && argc == 2) return watch();
  if (mode == "stamp" && argc == 2) {
    // A hidden window of this thread owns the clipboard, as copy's own window does.
    const HWND owner = CreateWindowExW(0, L"STATIC", L"store_race", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    if (!owner) {
      race::say("error: cannot create the clipboard's owner window");
      return 1;
    }
    tamsel::win32::Win32Clipboard clipboard([owner] { return owner; });
    const int status = race::stamper(store, clipboard);
    DestroyWindow(owner);
    return status;
  }
  std::fprintf(stderr, "usage: store_race write LEAST MOST | store_race stamp | store_race watch\n");
  return 2;
}
