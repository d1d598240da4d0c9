#pragma once

// The Linux facts of the running program: the version the build stamps in, and
// the help: the HTML page the installation puts in share/doc/tamsel beside the
// program's bin folder, handed to the desktop's standard opener
// (QDesktopServices, xdg-open).

#include "forms/platform.h"

namespace tamsel::qt {

class QtProgram : public Program {
 public:
  explicit QtProgram(ProgramVersion version) : version_(version) {}
  ProgramVersion version() override { return version_; }

 private:
  ProgramVersion version_;
};

class QtHelp : public Help {
 public:
  // <program's folder>/../share/doc/tamsel/index.html, whether or not it exists (the opener reports
  // a missing page itself); the window names no parent, as the opener takes none.
  void showContents(std::uint32_t window) override;
};

}  // namespace tamsel::qt
