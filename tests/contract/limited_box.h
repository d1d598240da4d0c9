#pragma once

// The one-line box held to 50 UTF-16 units, as the settings window's Text1 is,
// for the builder tests that type, paste and commit into it.

#include "forms/form.h"

namespace tamsel::contract {

inline forms::ControlDesc limitedBox(forms::TwipRect rect, int tabIndex) {
  forms::ControlDesc box = forms::control("Text1", forms::ControlKind::TextBox, rect);
  box.maxLength = 50;
  box.tabIndex = tabIndex;
  return box;
}

}  // namespace tamsel::contract
