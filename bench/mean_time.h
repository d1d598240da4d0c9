#pragma once

// The mean cost of each step, in microseconds, after a short warm-up: the steps are measured in
// alternating rounds and each reported as the median of its rounds' means, so drift on a shared
// machine hits the steps and their floor alike.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

inline std::vector<double> meanMicroseconds(int runs, const std::vector<std::function<void()>>& steps,
                                            int rounds = 10) {
  using Clock = std::chrono::steady_clock;
  const int perRound = std::max(1, runs / rounds);
  for (const auto& step : steps) {
    for (int i = 0; i < perRound / 10 + 1; ++i) step();  // warm-up
  }
  std::vector<std::vector<double>> means(steps.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
      const auto start = Clock::now();
      for (int i = 0; i < perRound; ++i) steps[s]();
      means[s].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perRound);
    }
  }
  std::vector<double> medians;
  for (auto& values : means) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    medians.push_back(values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2);
  }
  return medians;
}
