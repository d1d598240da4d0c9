#pragma once

// A window as data: style, client size, controls and menus in twips, plus the
// handlers bound to its events. Each platform has one builder that turns any
// such description into a native window and routes its events here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forms/text.h"

namespace tamsel::forms {

struct TwipRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct Font {
  Text face;
  double points = 9;
  int weight = 400;
  int charset = 1;  // DEFAULT_CHARSET; 128 is the Japanese one
};

inline constexpr int kJapaneseCharset = 128;

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

enum class Border { None, FixedSingle, Sizable, FixedDialog };
enum class ControlKind { Label, Button, TextBox, Image, Timer };
enum class Align { Left, Center };
enum class Key { None, F1, F2, F4, F6 };

struct ControlDesc {
  std::string name;
  ControlKind kind = ControlKind::Label;
  TwipRect rect;
  Text caption;
  std::optional<Font> font;  // none: the platform's default font for windows
  bool transparent = false;  // the window's background shows through
  bool bordered = false;     // single-line border (labels)
  Align align = Align::Left;
  int maxLength = 0;  // text boxes; 0 means no limit
  int tabIndex = -1;  // -1: takes no focus; the lowest index holds it at start
  int intervalMs = 0;  // timers
  bool enabled = true;  // timers: counting from creation
  bool isDefault = false;  // the button Enter presses
  std::string picture;  // images: a resource name
};

// A caption of "-" makes a separator.
struct MenuDesc {
  std::string name;
  Text caption;
  Key shortcut = Key::None;
  bool visible = true;
  std::vector<MenuDesc> items;
};

enum class EventKind { Load, Unload, Click, Timer, MouseMove };

struct EventArgs {
  float x = 0;  // mouse position in twips
  float y = 0;
  int button = 0;
  int shift = 0;
  // MouseMove: the notification icon's mouse message, reported the way the
  // shell reports it (X = the message in pixels), not the pointer over the window.
  bool fromNotifyIcon = false;
};

using Handler = std::function<void(const EventArgs&)>;

struct Binding {
  std::string source;  // a control or menu name, or the window's own
  EventKind kind = EventKind::Click;
  Handler handler;
};

// "Click", "Timer", ...: for messages and logs of calls.
std::string eventName(EventKind kind);
// "label", "button", ...
std::string kindName(ControlKind kind);

// The one set of constructors the forms' descriptions are written with: what
// every control or menu has; a form sets any other field afterwards.
ControlDesc control(std::string name, ControlKind kind, TwipRect rect, Text caption = {});
ControlDesc label(std::string name, TwipRect rect, Text caption);
ControlDesc button(std::string name, TwipRect rect, Text caption, int tabIndex);
// A menu of items, and an item with its shortcut key.
MenuDesc menu(std::string name, Text caption, std::vector<MenuDesc> items);
MenuDesc item(std::string name, Text caption, Key shortcut = Key::None);

struct FormDesc {
  std::string name;
  Text caption;  // empty with no control box: no title bar at all
  int clientWidth = 0;  // twips
  int clientHeight = 0;
  Border border = Border::Sizable;
  bool controlBox = true;
  bool minButton = false;
  bool maxButton = false;
  bool showInTaskbar = true;
  bool centred = true;  // placed at the centre of the screen when first shown
  std::optional<Rgb> background;  // none: the platform's default
  std::string icon;  // a resource name
  std::string picture;  // drawn once, unscaled, at the top left
  std::vector<ControlDesc> controls;
  std::vector<MenuDesc> menus;
  std::vector<Binding> bindings;

  const Binding* find(const std::string& source, EventKind kind) const;
};

}  // namespace tamsel::forms
