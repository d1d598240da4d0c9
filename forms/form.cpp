#include "forms/form.h"

#include <algorithm>

namespace tamsel::forms {

std::string eventName(EventKind kind) {
  switch (kind) {
    case EventKind::Load: return "Load";
    case EventKind::Unload: return "Unload";
    case EventKind::Click: return "Click";
    case EventKind::Timer: return "Timer";
    case EventKind::MouseMove: return "MouseMove";
  }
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

const Binding* FormDesc::find(const std::string& source, EventKind kind) const {
  auto it = std::find_if(bindings.begin(), bindings.end(),
                         [&](const Binding& b) { return b.kind == kind && b.source == source; });
  return it == bindings.end() ? nullptr : &*it;
}

}  // namespace tamsel::forms
