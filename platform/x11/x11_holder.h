#pragma once

// The channel between the program and its clipboard holder (one Unix stream
// socket). Request: a uint32 count of UTF-16 units, then the units. Reply: one
// status byte, a uint32 byte count, then a UTF-8 message (empty when done).

#include <cstdint>

namespace tamsel::x11 {

inline constexpr char kReplyDone = 'K';
inline constexpr char kReplyFailed = 'E';

// The holder's whole life, in the forked child; never returns.
[[noreturn]] void runHolder(int channel);

}  // namespace tamsel::x11
