#pragma once

#include <string>

namespace tamsel {

// UTF-16, the unit both window systems keep text in, so a value passes
// through store, read and clipboard without any conversion that could lose it.
using Text = std::u16string;

}  // namespace tamsel
