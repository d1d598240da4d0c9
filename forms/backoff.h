#pragma once

// The waits between tries of something the desktop refused (a notification
// icon the shell or the panel did not take): doubling from the first wait up
// to a ceiling, for a bounded number of tries, so a desktop that never takes
// it costs a few wakeups and then none.

#include <chrono>
#include <optional>

namespace tamsel {

class Backoff {
 public:
  using Wait = std::chrono::milliseconds;
  static constexpr Wait kFirst{250};
  static constexpr Wait kCeiling{30000};
  static constexpr int kTries = 16;

  constexpr Backoff(Wait first = kFirst, Wait ceiling = kCeiling, int tries = kTries)
      : first_(first), ceiling_(ceiling), tries_(tries), next_(first) {}

  // The wait before the next try, or none once the tries are spent.
  std::optional<Wait> next();
  // Starts the schedule over (the thing succeeded, or the desktop came back).
  void reset();
  int triesLeft() const { return tries_ - done_; }

 private:
  Wait first_;
  Wait ceiling_;
  int tries_;
  int done_ = 0;
  Wait next_;
};

}  // namespace tamsel
