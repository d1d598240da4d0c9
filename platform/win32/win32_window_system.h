#pragma once

// The Win32 window system: builds the start-up window with NativeForm and
// runs the message loop (menu shortcuts first, then IsDialogMessage gives Tab
// and Space to the controls).

#include <windows.h>

#include <memory>
#include <string>

#include "forms/platform.h"

namespace tamsel::win32 {

class NativeForm;

class Win32WindowSystem : public WindowSystem {
 public:
  // The title a message box without one of its own shows: the program's.
  explicit Win32WindowSystem(std::string programTitle);
  ~Win32WindowSystem() override;

  int run(const forms::FormDesc& startup) override;
  [[noreturn]] void endNow() override;
  [[noreturn]] void reportFailureAndEnd(const std::string& description) override;
  Text controlText(const std::string& control) override;
  void setControlText(const std::string& control, const Text& text) override;
  void showMessage(const std::string& text, MessageIcon icon) override;

  // The start-up window once run() has built it, else null.
  HWND startupWindow() const;

 private:
  NativeForm& running() const;

  std::string title_;
  std::unique_ptr<NativeForm> startup_;
};

}  // namespace tamsel::win32
