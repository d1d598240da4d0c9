#pragma once

// The Win32 help: Tamsel.hlp beside the program in the WinHelp viewer (WinHelpA from user32, bound
// by name at first use) on the Windows that ship one; from Windows 10 on, which ship none, the
// same help as the web page Tamsel.html beside the program, in the user's default browser.

#include <cstdint>
#include <functional>

#include "forms/platform.h"

namespace tamsel::win32 {

class Win32Help : public Help {
 public:
  // What the help goes through of the system, apart so that a test can stand in for it.
  struct System {
    std::function<bool()> shipsNoWinHelp;  // Windows 10 or later, by the real version
    std::function<Text()> startupFolder;
    std::function<std::string(const Text&)> toSystemCodePage;
    // WinHelpA(window, file, HELP_FINDER, 0), its result not examined.
    std::function<void(std::uint32_t window, const std::string& file)> winHelpContents;
    // The page in the program that opens it; throws PlatformError with the reason when none does.
    std::function<void(std::uint32_t window, const Text& path)> openPage;
  };

  Win32Help();
  explicit Win32Help(System system) : system_(std::move(system)) {}
  void showContents(std::uint32_t window) override;

 private:
  System system_;
};

// The system error that a ShellExecuteW result of 32 or less stands for: the error the call left
// for the thread when it left one, else the result's own meaning.
unsigned long shellExecuteError(std::intptr_t result, unsigned long lastError);

// The system's real version (RtlGetVersion), which the program's manifest does not change as it
// does GetVersionEx's answer; false when it cannot be told.
bool isWindows10OrLater();

}  // namespace tamsel::win32
