#include "platform/win32/win32_clipboard.h"

#include <cstring>
#include <utility>

#include "forms/failure.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

namespace {

// The text as the clipboard takes it, NUL-terminated, before anything is
// emptied: a failure here leaves the user's clipboard untouched.
HGLOBAL copyToGlobal(const Text& text) {
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) throw PlatformError(describeError("clipboard: cannot allocate the text", GetLastError()));
  void* target = GlobalLock(memory);
  if (!target) {
    const DWORD code = GetLastError();
    GlobalFree(memory);
    throw PlatformError(describeError("clipboard: cannot lock the text", code));
  }
  std::memcpy(target, text.c_str(), bytes);
  GlobalUnlock(memory);
  return memory;
}

}  // namespace

Win32Clipboard::Win32Clipboard(std::function<HWND()> owner) : owner_(std::move(owner)) {}

Clipboard::Result Win32Clipboard::replaceText(const Text& text) {
  const HWND owner = owner_();
  if (!owner) throw PlatformError("clipboard: no window to own it");
  HGLOBAL memory = copyToGlobal(text);
  if (!OpenClipboard(owner)) {
    const DWORD code = GetLastError();
    GlobalFree(memory);
    // Another window has it open: the one failure that passes, and is worth
    // trying again.
    if (code == ERROR_ACCESS_DENIED) return Result::Busy;
    throw PlatformError(describeError("clipboard: cannot open it", code));
  }
  if (!EmptyClipboard()) {
    const DWORD code = GetLastError();
    CloseClipboard();
    GlobalFree(memory);
    throw PlatformError(describeError("clipboard: cannot empty it", code));
  }
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    const DWORD code = GetLastError();
    CloseClipboard();
    GlobalFree(memory);
    // The earlier content cannot come back: EmptyClipboard has already freed
    // it, and it could not have been saved first (other programs' formats may
    // be private, rendered on demand, or handles only they understand).
    throw PlatformError(
        describeError("clipboard: cannot set the text, and the clipboard is now empty", code));
  }
  // From here the system owns the memory.
  if (!CloseClipboard()) throw PlatformError(describeError("clipboard: cannot close it", GetLastError()));
  return Result::Done;
}

}  // namespace tamsel::win32
