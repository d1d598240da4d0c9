#include "platform/win32/win32_clipboard.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "forms/failure.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

namespace {

struct GlobalFreer {
  void operator()(void* memory) const { GlobalFree(memory); }
};
// Memory for the clipboard, freed unless the clipboard took it (release()).
using Global = std::unique_ptr<void, GlobalFreer>;

// Data as the clipboard takes it, made before anything is emptied: a failure
// here leaves the user's clipboard untouched.
Global copyToGlobal(const void* data, SIZE_T bytes, const std::string& what) {
  Global memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!memory) throw PlatformError(describeError("clipboard: cannot allocate " + what, GetLastError()));
  void* target = GlobalLock(memory.get());
  if (!target) throw PlatformError(describeError("clipboard: cannot lock " + what, GetLastError()));
  std::memcpy(target, data, bytes);
  GlobalUnlock(memory.get());
  return memory;
}

}  // namespace

Win32Clipboard::Win32Clipboard(std::function<HWND()> owner) : owner_(std::move(owner)) {}

Clipboard::Result Win32Clipboard::replaceText(const Text& text) {
  const HWND owner = owner_();
  if (!owner) throw PlatformError("clipboard: no window to own it");
  Global textMemory = copyToGlobal(text.c_str(), (text.size() + 1) * sizeof(wchar_t), "the text");
  // The locale a reader of CF_TEXT gets its conversion by. Without it the
  // system takes the copying thread's keyboard layout: an English layout on a
  // Japanese system would turn every Japanese character into '?'.
  const LCID locale = GetSystemDefaultLCID();
  Global localeMemory = copyToGlobal(&locale, sizeof locale, "the locale");
  if (!OpenClipboard(owner)) {
    const DWORD code = GetLastError();
    // Another window has it open: the one failure that passes, and is worth
    // trying again.
    if (code == ERROR_ACCESS_DENIED) return Result::Busy;
    throw PlatformError(describeError("clipboard: cannot open it", code));
  }
  if (!EmptyClipboard()) {
    const DWORD code = GetLastError();
    CloseClipboard();
    throw PlatformError(describeError("clipboard: cannot empty it", code));
  }
  if (!SetClipboardData(CF_UNICODETEXT, textMemory.get())) {
    const DWORD code = GetLastError();
    CloseClipboard();
    // The earlier content cannot come back: EmptyClipboard has already freed
    // it, and it could not have been saved first (other programs' formats may
    // be private, rendered on demand, or handles only they understand).
    throw PlatformError(
        describeError("clipboard: cannot set the text, and the clipboard is now empty", code));
  }
  // The system owns the text now. Its locale goes after it, so that the text
  // is there whatever happens to the locale. A locale refused only leaves 8-bit
  // readers with the conversion they had before it was set; the text is put.
  textMemory.release();
  if (SetClipboardData(CF_LOCALE, localeMemory.get())) localeMemory.release();
  if (!CloseClipboard()) throw PlatformError(describeError("clipboard: cannot close it", GetLastError()));
  return Result::Done;
}

}  // namespace tamsel::win32
