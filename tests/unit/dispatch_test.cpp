/*
 * Checks where exceptions stop: dispatch() around an event handler, runStartup() around the
 * building of a form, resumeNext() around each step it is given. The first two turn a
 * PlatformError into a single failure report, while resumeNext() drops the exception and goes on
 * to the next step.
 */
#include <gtest/gtest.h>

#include "forms/failure.h"
#include "forms/platform.h"
#include "platform/fake/fake_platform.h"

namespace tamsel::forms {
namespace {

TEST(Dispatch, AnUncaughtFailureReachesTheDefaultReportOnce) {
  fake::FakeWindowSystem windows;
  dispatch(windows, [](const EventArgs&) { throw PlatformError("registry: cannot write the setting"); });
  EXPECT_EQ(windows.failureReports, std::vector<std::string>{"registry: cannot write the setting"});
  EXPECT_TRUE(windows.ended);
}

TEST(Dispatch, AWindowThatCannotBeBuiltIsReportedNotRun) {
  fake::FakeWindowSystem windows;
  const int status = runStartup(windows, []() -> FormDesc { throw PlatformError("builder: a menu is not supported"); });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(windows.shown.has_value());
  EXPECT_EQ(windows.failureReports, std::vector<std::string>{"builder: a menu is not supported"});
}

TEST(ResumeNext, EveryStepRunsWhateverFailsBefore) {
  std::vector<int> ran;
  // The second step throws an int, so catching PlatformError alone would not be enough.
  resumeNext([&] { ran.push_back(1); throw PlatformError("first"); },
             [&] { ran.push_back(2); throw 42; },
             [&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tamsel::forms
