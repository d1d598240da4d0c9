#pragma once

#include "forms/text.h"

namespace tamsel::forms {

// What a one-line text box takes of an insertion (typed or pasted) when
// `room` units are left below its limit: only the first line of a pasted
// text, as the Windows single-line box keeps it (a line feed ends it, with
// the carriage return before it), then as many units as fit, never the first
// half of a surrogate pair. A negative room takes nothing.
Text fitInsertion(const Text& inserted, int room);

}  // namespace tamsel::forms
