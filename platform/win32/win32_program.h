#pragma once

// The Win32 facts of the running program: its folder and version from its own
// module file and version resource, the ANSI code page, and WinHelpA from
// user32, bound by name at first use.

#include "forms/platform.h"

namespace tamsel::win32 {

class Win32Program : public Program {
 public:
  Text startupFolder() override;
  ProgramVersion version() override;
  std::string toSystemCodePage(const Text& text) override;
  bool winHelp(std::uint32_t window, const std::string& file, std::uint32_t command, std::uint32_t data) override;
};

}  // namespace tamsel::win32
