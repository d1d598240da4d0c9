/*
 * Converts twips to pixels: 100 at 96 DPI is 6.67, hence 7.
 */
#include "forms/twips.h"

#include <cmath>

namespace tamsel::forms {

int twipsToPixels(int twips, double dotsPerInch) {
  return static_cast<int>(std::lround(twips * dotsPerInch / kTwipsPerInch));
}

}  // namespace tamsel::forms
