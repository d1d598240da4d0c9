#pragma once

namespace tamsel::forms {

constexpr double kTwipsPerInch = 1440.0;

constexpr double twipsPerPixel(double dotsPerInch) { return kTwipsPerInch / dotsPerInch; }

// Nearest whole pixel, so 96 DPI (15 twips per pixel) gives exact layouts.
int twipsToPixels(int twips, double twipsPerPixel);

}  // namespace tamsel::forms
