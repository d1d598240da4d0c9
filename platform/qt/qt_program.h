#pragma once

// The Linux facts of the running program: its folder, the version the build
// stamps in, UTF-8 as the system code page, and the help viewer: the HTML
// contents page beside the program, handed to the desktop's standard opener
// (QDesktopServices, xdg-open) in the place of WinHelpA.

#include "forms/platform.h"

namespace tamsel::qt {

class QtProgram : public Program {
 public:
  explicit QtProgram(ProgramVersion version) : version_(version) {}
  Text startupFolder() override;
  ProgramVersion version() override { return version_; }
  std::string toSystemCodePage(const Text& text) override;
  // "<folder>\Name.hlp" with HELP_FINDER opens <folder>/../share/doc/name/index.html, whether or not
  // it exists, as WinHelpA takes a missing file; the handle names no parent, as the opener takes none.
  bool winHelp(std::uint32_t window, const std::string& file, std::uint32_t command, std::uint32_t data) override;

 private:
  ProgramVersion version_;
};

}  // namespace tamsel::qt
