#pragma once

// The channel between the program and its clipboard holder (one Unix stream
// socket). Request: a RequestHeader, then `units` UTF-16 units. Reply: a
// ReplyHeader, then `length` bytes of UTF-8 message (empty when done).
//
// The program gives up on a request at its deadline and leaves the channel
// open: the holder answers in time or not at all for that request (it skips a
// request whose deadline has passed before it takes the selection), and the
// program drops any answer whose serial is not the one it waits for.

#include <chrono>
#include <cstdint>

namespace tamsel::x11 {

inline constexpr std::uint32_t kReplyDone = 'K';
inline constexpr std::uint32_t kReplyFailed = 'E';

struct RequestHeader {
  std::uint32_t serial;
  std::uint32_t units;
  std::int64_t deadline;  // when the program gives up: steady_clock ticks, one clock for both processes
};

struct ReplyHeader {
  std::uint32_t serial;  // of the request answered
  std::uint32_t status;
  std::uint32_t length;
};

// The holder answers by the deadline less this margin, so that the answer
// reaches the program before it gives up.
inline constexpr std::chrono::milliseconds kAnswerMargin{500};

// The holder's whole life, in the forked child; never returns.
[[noreturn]] void runHolder(int channel);

}  // namespace tamsel::x11
