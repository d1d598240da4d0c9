/*
 * Checks the schedule of waits handed out by Backoff::next(): a call yields the next wait while
 * tries remain, then an empty result, which is what ends the while loops in these tests.
 */
#include "forms/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamsel {
namespace {

using std::chrono::milliseconds;

TEST(BackoffTest, DoublesUpToTheCeilingAndStopsAfterItsTries) {
  Backoff backoff(milliseconds(100), milliseconds(500), 5);
  std::vector<long long> waits;
  while (auto wait = backoff.next()) waits.push_back(wait->count());
  // 100 doubles to 200 and 400; the next doubling, 800, would pass the ceiling, so the last two
  // waits are 500.
  EXPECT_EQ(waits, (std::vector<long long>{100, 200, 400, 500, 500}));
  EXPECT_EQ(backoff.triesLeft(), 0);
  EXPECT_FALSE(backoff.next());
}

TEST(BackoffTest, ResetStartsTheScheduleOver) {
  Backoff backoff(milliseconds(100), milliseconds(1000), 3);
  backoff.next();
  backoff.next();
  backoff.reset();
  EXPECT_EQ(backoff.triesLeft(), 3);
  EXPECT_EQ(backoff.next(), milliseconds(100));
}

TEST(BackoffTest, TheDefaultScheduleEndsWithinAFewMinutes) {
  Backoff backoff;
  milliseconds total{0};
  int tries = 0;
  while (auto wait = backoff.next()) {
    total += *wait;
    ++tries;
  }
  EXPECT_EQ(tries, Backoff::kTries);
  EXPECT_LT(total, std::chrono::minutes(10));
}

}  // namespace
}  // namespace tamsel
