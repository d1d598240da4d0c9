#pragma once

// The mean cost of one step, in microseconds, after a short warm-up.

#include <chrono>
#include <functional>

inline double meanMicroseconds(int runs, const std::function<void()>& step) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < runs / 10 + 1; ++i) step();  // warm-up
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) step();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}
