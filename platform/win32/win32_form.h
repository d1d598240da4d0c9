#pragma once

// The one builder of this platform: any forms::FormDesc becomes a native
// top-level window with its controls, fonts, icon and timers, and its events
// reach the description's bindings through forms::dispatch. What it cannot
// build yet fails with PlatformError before anything is shown.
//
// Supported: borders and title bar from the description, taskbar presence,
// client size and centring, background colour and picture (a bitmap
// resource), icon from a resource; menu bars (access keys, separators, F-key
// shortcuts through an accelerator table); labels (font, transparent, left
// or centred), push buttons (font), one-line text boxes (length limit),
// focus in tab order; timers; events Load of the window, Click of a button
// or menu item, Timer of a timer.

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forms/form.h"
#include "forms/platform.h"

namespace tamsel::win32 {

struct WindowStyle {
  DWORD style = 0;
  DWORD exStyle = 0;
};

WindowStyle styleFor(const forms::FormDesc& form);

class NativeForm {
 public:
  NativeForm(const forms::FormDesc& desc, WindowSystem& windows);
  NativeForm(const NativeForm&) = delete;
  NativeForm& operator=(const NativeForm&) = delete;
  ~NativeForm();

  // Runs the Load binding, then shows the window with the focus on the
  // control with the lowest tab index.
  void loadAndShow();
  HWND window() const { return window_; }
  // The menu shortcuts, for the message loop to translate; null without any.
  HACCEL accelerators() const { return accelerators_; }
  // The text of a label, button or text box; PlatformError for another name.
  Text controlText(const std::string& name) const;
  void setControlText(const std::string& name, const Text& text);
  // No binding runs any more: for the last message before the end.
  void silence();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void fire(const std::string& source, forms::EventKind kind);
  void build();
  // Destroys the window and frees what it drew with: from the destructor, and
  // when building fails halfway.
  void release() noexcept;
  void createControls();
  void createMenus();
  HWND controlWindow(const std::string& name) const;
  static LRESULT CALLBACK textBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
  HFONT fontFor(const forms::ControlDesc& control);
  RECT pixels(const forms::TwipRect& rect) const;

  const forms::FormDesc& desc_;
  WindowSystem& windows_;
  HWND window_ = nullptr;
  HWND focus_ = nullptr;
  bool silent_ = false;
  HBRUSH background_ = nullptr;
  bool ownBackground_ = false;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  int dpi_ = 96;
  std::vector<HFONT> fonts_;
  HBITMAP picture_ = nullptr;
  HMENU menuBar_ = nullptr;
  bool ownMenuBar_ = false;  // until the window takes it
  HACCEL accelerators_ = nullptr;
  WNDPROC textBoxOriginal_ = nullptr;  // the EDIT class's own procedure
  bool dropLowSurrogate_ = false;  // the first half of a pair was refused
  int nextCommandId_ = 0;
  std::map<int, const forms::MenuDesc*> byMenuId_;
  std::map<int, const forms::ControlDesc*> byCommandId_;
  std::map<UINT_PTR, const forms::ControlDesc*> byTimerId_;
  std::map<HWND, const forms::ControlDesc*> byWindow_;
};

}  // namespace tamsel::win32
