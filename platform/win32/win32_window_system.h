#pragma once

// The Win32 window system: builds the start-up window with NativeForm and
// runs the message loop (menu shortcuts first, then IsDialogMessage gives Tab
// and Space to the controls). Handlers reach the running window through its
// WindowOperations.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "forms/desktop.h"
#include "forms/platform.h"

namespace tamsel::win32 {

class NativeForm;

class Win32WindowSystem : public WindowSystem, public WindowOperations {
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
  void load(const forms::FormDesc& form) override;
  void showModal(const std::string& form) override;
  void unload(const std::string& form) override;
  std::uint32_t windowHandle(const std::string& form) override;

  TwipSize outerSize(const std::string& form) override;
  void moveTo(const std::string& form, float left, float top) override;
  void setVisible(const std::string& form, const std::string& item, bool visible) override;
  void setCaption(const std::string& form, const std::string& control, const Text& caption) override;
  void letEventsRun() override;
  void popUpMenu(const std::string& form, const std::string& menu) override;

  // Every window built so far stops its timers, and no binding runs any
  // more: for the last message before the end.
  void silence();

  // The start-up window once run() has built it, else null.
  HWND startupWindow() const;
  // Pop-up menus are owned by this window (the one made foreground before
  // them); without one, by the start-up window.
  void setPopUpOwner(HWND owner) { popUpOwner_ = owner; }
  // An event from outside the window, such as the notification icon's, to
  // the running window's binding; nothing before run() or after the end.
  void deliver(const std::string& source, forms::EventKind kind, const forms::EventArgs& args);

 private:
  NativeForm& running() const;
  NativeForm& running(const std::string& form) const;
  // The start-up window was built and is destroyed: the program ends.
  bool startupGone() const;
  // One message as the loop handles it.
  void handle(MSG& message);
  HWND popUpOwner_ = nullptr;

  // A loaded window by name, null when there is none (destroyed ones too).
  NativeForm* loaded(const std::string& form) const;
  // Frees the loaded windows that are gone.
  void sweep();

  std::string title_;
  std::unique_ptr<NativeForm> startup_;
  struct Loaded {
    std::unique_ptr<forms::FormDesc> desc;  // the window keeps a reference to it
    std::unique_ptr<NativeForm> native;
  };
  std::vector<Loaded> loaded_;
  // The hidden owner of the loaded windows where no start-up window runs: owned, they stay out of
  // the taskbar.
  HWND secondaryOwner_ = nullptr;
};

}  // namespace tamsel::win32
