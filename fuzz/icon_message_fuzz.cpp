// The icon's message decoded from any pair of floating values: never a fault
// (UBSan aborts on a float-to-int overflow or a division by zero), the same
// quotient as the rule computed in 64 bits, and every message sent by
// iconNotification comes back whole at any resolution that can carry it.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tray/icon_message.h"

namespace {

[[noreturn]] void fail(const char* what, double a, double b) {
  std::fprintf(stderr, "icon_message_fuzz: %s (%.17g, %.17g)\n", what, a, b);
  std::abort();
}

// Rounding to the nearest, halves to even, done by hand: the rule, not the library.
std::optional<std::int64_t> nearestEven(double v) {
  if (!(v >= -2147483648.5 && v < 2147483647.5)) return std::nullopt;
  const double down = std::floor(v);
  const double rest = v - down;
  auto n = static_cast<std::int64_t>(down);
  if (rest > 0.5 || (rest == 0.5 && n % 2 != 0)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  float x, tpp;
  std::memcpy(&x, data, 4);
  std::memcpy(&tpp, data + 4, 4);

  const std::optional<std::int32_t> got = tamsel::tray::iconMessageNumber(x, tpp);
  const std::optional<std::int64_t> dividend = nearestEven(x), divisor = nearestEven(tpp);
  std::optional<std::int64_t> want;
  if (dividend && divisor && *divisor != 0) {
    const std::int64_t q = *dividend / *divisor;  // C++ truncates toward zero
    if (q >= INT32_MIN && q <= INT32_MAX) want = q;
  }
  if (got.has_value() != want.has_value() || (got && *got != *want)) fail("decoded another number", x, tpp);

  // A mouse message (any 16-bit value) sent at this resolution.
  if (size >= 10) {
    std::int16_t message;
    std::memcpy(&message, data + 8, 2);
    const float r = std::nearbyint(tpp);
    const tamsel::forms::EventArgs args = tamsel::tray::iconNotification(message, tpp);
    if (!args.fromNotifyIcon) fail("a notification not marked as the icon's", message, tpp);
    // Carried exactly while the product fits a float's 24 bits.
    if (std::isfinite(r) && r != 0 && std::fabs(r) < 2147483647.0 &&
        std::fabs(static_cast<double>(message) * r) <= 16777216.0) {
      const std::optional<std::int32_t> back = tamsel::tray::iconMessageNumber(args.x, tpp);
      if (!back || *back != message) fail("a message did not come back", message, tpp);
    }
  }
  return 0;
}
