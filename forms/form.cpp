/*
 * Builds the plain data that describes a window and looks up its event handlers. The helpers take
 * strings by value and move them into the result, and label and button both go through control, so
 * fields they don't set keep the struct's defaults.
 */
#include "forms/form.h"

#include <algorithm>
#include <utility>

namespace tamsel::forms {

std::string eventName(EventKind kind) {
  switch (kind) {
    case EventKind::Load: return "Load";
    case EventKind::Unload: return "Unload";
    case EventKind::Click: return "Click";
    case EventKind::Timer: return "Timer";
    case EventKind::MouseMove: return "MouseMove";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "?";
}

std::string kindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label: return "label";
    case ControlKind::Button: return "button";
    case ControlKind::TextBox: return "text box";
    case ControlKind::Image: return "image";
    case ControlKind::Timer: return "timer";
  }
  return "control";
}

ControlDesc control(std::string name, ControlKind kind, TwipRect rect, Text caption) {
  ControlDesc desc;
  desc.name = std::move(name);
  desc.kind = kind;
  desc.rect = rect;
  desc.caption = std::move(caption);
  return desc;
}

ControlDesc label(std::string name, TwipRect rect, Text caption) {
  return control(std::move(name), ControlKind::Label, rect, std::move(caption));
}

ControlDesc button(std::string name, TwipRect rect, Text caption, int tabIndex) {
  ControlDesc desc = control(std::move(name), ControlKind::Button, rect, std::move(caption));
  desc.tabIndex = tabIndex;
  return desc;
}

MenuDesc menu(std::string name, Text caption, std::vector<MenuDesc> items) {
  // Filled by position, so the order must match MenuDesc's fields: no shortcut, then visible.
  return MenuDesc{std::move(name), std::move(caption), Key::None, true, std::move(items)};
}

MenuDesc item(std::string name, Text caption, Key shortcut) {
  return MenuDesc{std::move(name), std::move(caption), shortcut, true, {}};
}

const Binding* FormDesc::find(const std::string& source, EventKind kind) const {
  // The first match in list order wins; a later duplicate is never returned. The pointer refers
  // into bindings, so changing that vector can invalidate it.
  auto it = std::find_if(bindings.begin(), bindings.end(),
                         [&](const Binding& b) { return b.kind == kind && b.source == source; });
  return it == bindings.end() ? nullptr : &*it;
}

}  // namespace tamsel::forms
