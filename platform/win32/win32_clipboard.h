#pragma once

// The Windows clipboard: CF_UNICODETEXT with its CF_LOCALE (the system's
// default locale) set in one transaction, opened with the program's own
// window as owner (with no owner, EmptyClipboard leaves the clipboard
// ownerless and SetClipboardData can fail). A locale that cannot be set
// after the text leaves the text there, and says so.

#include <windows.h>

#include <functional>

#include "forms/platform.h"

namespace tamsel::win32 {

class Win32Clipboard : public Clipboard {
 public:
  // The owner is asked at each call: the start-up window exists only once
  // the window system runs.
  explicit Win32Clipboard(std::function<HWND()> owner);
  Result replaceText(const Text& text) override;

 private:
  std::function<HWND()> owner_;
};

}  // namespace tamsel::win32
