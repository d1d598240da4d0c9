#pragma once

namespace tamsel::forms {

constexpr double kTwipsPerInch = 1440.0;

// The nearest whole pixel at this resolution, rounded once: 96 DPI (15 twips
// per pixel) gives exact layouts, and no other resolution gains a pixel from
// rounding twice.
int twipsToPixels(int twips, double dotsPerInch);

// Twips in one pixel of a screen at this resolution (15 at 96 DPI).
constexpr double twipsPerPixel(double dotsPerInch) { return kTwipsPerInch / dotsPerInch; }

}  // namespace tamsel::forms
