#pragma once

// The Win32 facts of the running program: its folder and version from its own
// module file and version resource, and the ANSI code page.

#include "forms/platform.h"

namespace tamsel::win32 {

class Win32Program : public Program {
 public:
  ProgramVersion version() override;
  // The folder holding the program file, with no closing backslash except at a drive's root
  // ("C:\"); throws PlatformError when the system cannot tell.
  Text startupFolder();
  // The text's bytes in the system code page, without the closing NUL; throws PlatformError when a
  // character has no place in that code page (never a stand-in such as "?").
  std::string toSystemCodePage(const Text& text);
};

}  // namespace tamsel::win32
