#pragma once

// The icon's mouse message travels as the window's MouseMove X: the shell
// reports it as a horizontal position in pixels, the window system gives it
// in twips, and the handler divides it back.

#include <cstdint>
#include <optional>

#include "forms/form.h"

namespace tamsel::tray {

inline constexpr int kLeftDoubleClick = 0x203;
inline constexpr int kRightButtonDown = 0x204;
inline constexpr int kRightDoubleClick = 0x206;

// Nearest 32-bit integer, halves to the even neighbour; nullopt outside
// -2147483648.5 <= value < 2147483647.5 (and for NaN).
std::optional<std::int32_t> toInt32(double value);

// X and the twips per pixel each rounded to 32 bits, then divided as integers,
// truncating. nullopt where the conversion or the division fails.
std::optional<std::int32_t> iconMessageNumber(float x, float twipsPerPixel);

// The MouseMove event by which the window system reports the icon's message,
// in a way that decodes back to it at any resolution.
forms::EventArgs iconNotification(int mouseMessage, float twipsPerPixel);

}  // namespace tamsel::tray
