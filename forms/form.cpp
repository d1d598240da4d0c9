#include "forms/form.h"

#include <algorithm>

namespace tamsel::forms {

const Binding* FormDesc::find(const std::string& source, EventKind kind) const {
  auto it = std::find_if(bindings.begin(), bindings.end(),
                         [&](const Binding& b) { return b.kind == kind && b.source == source; });
  return it == bindings.end() ? nullptr : &*it;
}

}  // namespace tamsel::forms
