#include "tray/icon_message.h"

#include <cmath>
#include <limits>

namespace tamsel::tray {

std::optional<std::int32_t> toInt32(double value) {
  // Written so that NaN fails too.
  if (!(value >= -2147483648.5 && value < 2147483647.5)) return std::nullopt;
  // The default rounding mode rounds halves to even; lround and casts do not.
  return static_cast<std::int32_t>(std::nearbyint(value));
}

std::optional<std::int32_t> iconMessageNumber(float x, float twipsPerPixel) {
  const std::optional<std::int32_t> dividend = toInt32(x);
  const std::optional<std::int32_t> divisor = toInt32(twipsPerPixel);
  if (!dividend || !divisor || *divisor == 0) return std::nullopt;
  // The one quotient beyond 32 bits.
  if (*dividend == std::numeric_limits<std::int32_t>::min() && *divisor == -1) return std::nullopt;
  return *dividend / *divisor;
}

forms::EventArgs iconNotification(int mouseMessage, float twipsPerPixel) {
  forms::EventArgs args;
  // In whole twips per pixel, the divisor the handler rounds to: at 110 or
  // 192 DPI (13.09 and 7.5 twips per pixel) the exact product would come back
  // as another message, a click read as the menu, a double-click as nothing.
  args.x = static_cast<float>(mouseMessage) * std::nearbyint(twipsPerPixel);
  args.fromNotifyIcon = true;
  return args;
}

}  // namespace tamsel::tray
