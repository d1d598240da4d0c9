#pragma once

// The one builder of this platform: any forms::FormDesc becomes a native
// top-level window with its controls, fonts, icon and timers, and its events
// reach the description's bindings through forms::dispatch. What it cannot
// build yet fails with PlatformError before anything is shown.
//
// Supported: borders and title bar from the description, taskbar presence,
// client size and centring, background colour, icon from a resource; labels
// (font, transparent, left or centred), push buttons (font, tab order, focus),
// timers; events Load of the window, Click of a button, Timer of a timer.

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
  HFONT fontFor(const forms::ControlDesc& control);
  RECT pixels(const forms::TwipRect& rect) const;

  const forms::FormDesc& desc_;
  WindowSystem& windows_;
  HWND window_ = nullptr;
  HWND focus_ = nullptr;
  bool silent_ = false;
  bool building_ = true;  // until the constructor's build() has returned
  HBRUSH background_ = nullptr;
  bool ownBackground_ = false;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  int dpi_ = 96;
  std::vector<HFONT> fonts_;
  std::map<int, const forms::ControlDesc*> byCommandId_;
  std::map<UINT_PTR, const forms::ControlDesc*> byTimerId_;
  std::map<HWND, const forms::ControlDesc*> byWindow_;
};

}  // namespace tamsel::win32
