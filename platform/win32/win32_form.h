#pragma once

// The one builder of this platform: any forms::FormDesc becomes a native
// top-level window with its controls, fonts, icon and timers, and its events
// reach the description's bindings through forms::dispatch. What it cannot
// build yet fails with PlatformError before anything is shown.
//
// Supported: borders and title bar from the description, taskbar presence,
// client size and centring, background colour and picture (a bitmap
// resource), icon from a resource; menu bars (access keys, separators, F-key
// shortcuts through an accelerator table, hidden top-level menus, any of them
// opened as a pop-up menu); labels (font, transparent, left or centred,
// single-line border), push buttons (font), one-line text boxes (length
// limit), focus in tab order; a default button (Enter); images (an icon
// resource at its own size); timers; events Load, Unload (the close box) and
// MouseMove of the window, Click of a button or menu item, Timer of a timer.
// A window built with an owner is a secondary one: it has no taskbar entry of
// its own and its closing ends nothing. Moved to a screen of another DPI
// (WM_DPICHANGED), a window is laid out again from its description at that
// DPI: size, controls, fonts and icons, as a build there would give them; a
// window that opens on a screen of another DPI than the system's is laid out
// for that screen at once.

#include <windows.h>

#include <functional>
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

struct Dpi {
  int x = 96;
  int y = 96;
};

// The screen's resolution; throws PlatformError when there is no screen.
Dpi screenDpi();

// The program's icon of a description's name, at width x height pixels;
// PlatformError for a name that has no icon in this program.
HICON loadIcon(HINSTANCE instance, const std::string& name, int width, int height);

// When a window's controls (labels, buttons, boxes, images) are made. Its timers always count
// from its creation.
enum class Controls {
  AtBuild,
  // At the first show: a window kept hidden, such as the tray's, never loads the common
  // controls for them. Until then their texts and visibility are kept and given to them.
  AtFirstShow,
};

class NativeForm {
 public:
  NativeForm(const forms::FormDesc& desc, WindowSystem& windows, HWND owner = nullptr,
             Controls controls = Controls::AtBuild);
  NativeForm(const NativeForm&) = delete;
  NativeForm& operator=(const NativeForm&) = delete;
  ~NativeForm();

  // Runs the Load binding, then shows the window with the focus on the
  // control with the lowest tab index, unless Load made it invisible.
  void loadAndShow();
  // The two halves of loadAndShow: Load, then the show (with the focus).
  void load();
  void show();
  // Destroys the window as its close box would, without its Unload; window() is null afterwards.
  void close();
  // Runs just before the window is destroyed, by close() or its close box: while it still exists,
  // so that the windows a modal show disabled take the activation back rather than another program.
  void setBeforeDestroy(std::function<void()> beforeDestroy) { beforeDestroy_ = std::move(beforeDestroy); }
  HWND window() const { return window_; }
  const std::string& name() const { return desc_.name; }
  // The menu shortcuts, for the message loop to translate; null without any.
  HACCEL accelerators() const { return accelerators_; }
  // The text of a label, button or text box; PlatformError for another name.
  Text controlText(const std::string& name) const;
  void setControlText(const std::string& name, const Text& text);
  // No binding runs any more: for the last message before the end.
  void silence();

  // Borders, caption and a shown menu bar included, in pixels.
  SIZE outerSize() const;
  void moveTo(int left, int top);
  // The window itself (empty name), a control or a menu; hiding every
  // top-level menu removes the menu bar.
  void setVisible(const std::string& name, bool visible);
  // A top-level menu's items at the pointer, owned by `owner`; a chosen
  // item's Click runs before this returns.
  void popUp(const std::string& menu, HWND owner);
  // An event from outside the window (the notification icon's), to its binding.
  void deliver(const std::string& source, forms::EventKind kind, const forms::EventArgs& args);
  int dpi() const { return dpi_; }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void fire(const std::string& source, forms::EventKind kind, const forms::EventArgs& args = {});
  // Shows the visible top-level menus in the bar, and no bar without any.
  void arrangeMenuBar();
  void build();
  // Destroys the window and frees what it drew with: from the destructor, and
  // when building fails halfway.
  void release() noexcept;
  // Numbers every control and starts the timers; the other controls are made by createChildren.
  void createControls();
  // The controls' windows, once; a failure leaves none of them, for the next show to try again.
  void createChildren();
  // The controls' windows, before a show. A failure reaches the caller.
  void showChildren();
  // A label's, button's or text box's description by name, or null.
  const forms::ControlDesc* textControl(const std::string& name) const;
  void createMenus();
  // Each control's font at dpi_, and its place there unless it was just made in it (`made`);
  // the fonts it replaces are freed. Controls just made must get their fonts: a refusal throws.
  void placeControls(bool made);
  // The frame's width and height (caption, borders, a one-line bar) at `dpi`.
  SIZE frameAt(int dpi, bool menuBar) const;
  // The window's outer size at `dpi` for the client size of the description;
  // PlatformError for a DPI no screen has or a size no window can have.
  SIZE outerSizeAt(int dpi) const;
  // Gives the window the client size of the description at dpi_ where the
  // frame took more or less than asked (a wrapping menu bar, a frame drawn
  // at another DPI).
  void fitClient();
  // The caption's and the taskbar's icons at dpi_.
  void loadWindowIcons();
  // The layout at the DPI of the screen the window opened on, where that is not the system's.
  void adoptWindowDpi();
  // `suggested` is the system's place for the window, null where it is not to be trusted.
  void changeDpi(int dpi, const RECT* suggested);
  // A system metric at dpi_.
  int systemMetric(int index) const;
  HWND controlWindow(const std::string& name) const;
  static LRESULT CALLBACK textBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
  HFONT fontFor(const forms::ControlDesc& control);
  RECT pixels(const forms::TwipRect& rect) const;

  const forms::FormDesc& desc_;
  WindowSystem& windows_;
  std::function<void()> beforeDestroy_;
  HWND owner_ = nullptr;
  HWND window_ = nullptr;
  int defaultButtonId_ = 0;
  std::vector<HICON> images_;
  HWND focus_ = nullptr;
  bool silent_ = false;
  bool unloading_ = false;  // from the first close on
  bool building_ = true;    // until the constructor's build() has returned
  HBRUSH background_ = nullptr;
  bool ownBackground_ = false;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  int dpi_ = 96;
  int systemDpi_ = 96;  // the screen's, which the system's own metrics and fonts follow
  WindowStyle style_;
  bool menuAtBuild_ = false;
  bool fitWhenRestored_ = false;  // a change of DPI came while it was minimized
  std::vector<HFONT> fonts_;
  HBITMAP picture_ = nullptr;
  HMENU menuBar_ = nullptr;
  // Each top-level menu's pop-up, ours whether or not the bar shows it.
  std::vector<std::pair<const forms::MenuDesc*, HMENU>> topMenus_;
  std::map<const forms::MenuDesc*, bool> topMenuVisible_;
  bool visible_ = true;  // as Load leaves it
  HACCEL accelerators_ = nullptr;
  WNDPROC textBoxOriginal_ = nullptr;  // the EDIT class's own procedure
  bool dropLowSurrogate_ = false;  // the first half of a pair was refused
  int nextCommandId_ = 0;
  std::map<int, const forms::MenuDesc*> byMenuId_;
  std::map<int, const forms::ControlDesc*> byCommandId_;
  std::map<UINT_PTR, const forms::ControlDesc*> byTimerId_;
  std::map<HWND, const forms::ControlDesc*> byWindow_;
  std::vector<HWND> children_;  // in the order they were made
  // The controls still to be made (Controls::AtFirstShow), in tab order with their numbers.
  std::vector<std::pair<int, const forms::ControlDesc*>> unmade_;
  bool childrenMade_ = false;
  // What the controls not made yet were given: texts, and those hidden.
  std::map<const forms::ControlDesc*, Text> unmadeText_;
  std::map<const forms::ControlDesc*, bool> unmadeHidden_;
  Controls controlsAt_;
};

}  // namespace tamsel::win32
