#include "forms/twips.h"

#include <cmath>

namespace tamsel::forms {

int twipsToPixels(int twips, double twipsPerPixel) {
  return static_cast<int>(std::lround(twips / twipsPerPixel));
}

}  // namespace tamsel::forms
