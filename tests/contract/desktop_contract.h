#pragma once

// Suites for the notification icon and the single-instance test, run on the
// fake and on the real ones.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "forms/desktop.h"
#include "forms/failure.h"
#include "tray/notify_record.h"

namespace tamsel::contract {

class NotifyIconEnvironment {
 public:
  virtual ~NotifyIconEnvironment() = default;
  virtual NotifyIcon& icon() = 0;
  // An icon handle the shell can show.
  virtual std::uint32_t someIcon() = 0;
  // Whether the shell shows the icon now, asked as another program would.
  virtual bool shown(const NotifyIconRecord& record) = 0;
  // The shell loses its icons and announces that it is back, as after a restart.
  virtual void restartShell(const NotifyIconRecord& record) = 0;
  // The shell reports a mouse message of the icon to its window.
  virtual void sendFromShell(const NotifyIconRecord& record, int mouseMessage) = 0;
  // Handles pending events until `done` or a bound; returns done().
  virtual bool settle(const std::function<bool()>& done) = 0;
  // The shell refuses the next add of this icon; stopRefusing() ends that.
  virtual void refuseNextAdd(const NotifyIconRecord& record) = 0;
  virtual void stopRefusing(const NotifyIconRecord& record) = 0;
  // As settle(), letting the waits of the icon's retries pass too, within a bound.
  virtual bool waitFor(const std::function<bool()>& done) = 0;
};

using NotifyIconEnvironmentFactory = std::unique_ptr<NotifyIconEnvironment> (*)();

class NotifyIconContract : public ::testing::TestWithParam<NotifyIconEnvironmentFactory> {
 protected:
  void SetUp() override { env = GetParam()(); }
  NotifyIconRecord record() {
    NotifyIconRecord result{};
    tray::fillRecord(result, env->icon().windowHandle(), env->someIcon());
    tray::fillTip(result, env->icon().toSystemCodePage(tray::kTipText));
    return result;
  }
  std::unique_ptr<NotifyIconEnvironment> env;
};

TEST_P(NotifyIconContract, AddedIconIsShownUntilRemoved) {
  const NotifyIconRecord nid = record();
  EXPECT_NE(env->icon().windowHandle(), 0u);
  EXPECT_EQ(env->icon().windowHandle(), env->icon().windowHandle());
  ASSERT_TRUE(env->icon().add(nid));
  EXPECT_TRUE(env->shown(nid));
  EXPECT_TRUE(env->icon().remove(nid));
  EXPECT_FALSE(env->shown(nid));
  EXPECT_FALSE(env->icon().remove(nid)) << "the shell has no such icon any more";
}

TEST_P(NotifyIconContract, IconComesBackWhenTheShellRestartsButNotAfterRemoval) {
  const NotifyIconRecord nid = record();
  ASSERT_TRUE(env->icon().add(nid));
  env->restartShell(nid);
  EXPECT_TRUE(env->settle([&] { return env->shown(nid); }));
  EXPECT_TRUE(env->icon().remove(nid));
  env->restartShell(nid);
  env->settle([] { return false; });
  EXPECT_FALSE(env->shown(nid));
}

TEST_P(NotifyIconContract, RefusedIconIsTriedAgainUntilTheShellTakesIt) {
  // A shell that refuses at sign-in (busy) sends no "TaskbarCreated" afterwards.
  const NotifyIconRecord nid = record();
  env->refuseNextAdd(nid);
  EXPECT_FALSE(env->icon().add(nid));
  env->stopRefusing(nid);
  EXPECT_FALSE(env->shown(nid));
  EXPECT_TRUE(env->waitFor([&] { return env->shown(nid); }));
  EXPECT_TRUE(env->icon().remove(nid));
}

TEST_P(NotifyIconContract, ShellsMouseMessagesReachTheListener) {
  const NotifyIconRecord nid = record();
  std::vector<int> heard;
  env->icon().listen([&](int message) { heard.push_back(message); });
  ASSERT_TRUE(env->icon().add(nid));
  for (int message : {0x200, 0x203, 0x204, 0x206}) env->sendFromShell(nid, message);
  EXPECT_TRUE(env->settle([&] { return heard.size() == 4; }));
  EXPECT_EQ(heard, (std::vector<int>{0x200, 0x203, 0x204, 0x206}));
  env->icon().remove(nid);
}

TEST_P(NotifyIconContract, UnknownIconResourceFails) {
  EXPECT_THROW(env->icon().iconHandle("no such icon"), PlatformError);
}

TEST_P(NotifyIconContract, TipIsItsAsciiBytesWithTheNul) {
  EXPECT_EQ(env->icon().toSystemCodePage(tray::kTipText), std::string("Tamsel - ViruZiva") + '\0');
}

class SingleInstanceEnvironment {
 public:
  virtual ~SingleInstanceEnvironment() = default;
  // The test as a newly started instance of the same program in this session makes it.
  virtual std::unique_ptr<SingleInstance> open() = 0;
};

using SingleInstanceEnvironmentFactory = std::unique_ptr<SingleInstanceEnvironment> (*)();

class SingleInstanceContract : public ::testing::TestWithParam<SingleInstanceEnvironmentFactory> {
 protected:
  void SetUp() override { env = GetParam()(); }
  std::unique_ptr<SingleInstanceEnvironment> env;
};

TEST_P(SingleInstanceContract, FirstRunsSecondSeesItUntilItEnds) {
  auto first = env->open();
  EXPECT_FALSE(first->anotherRuns());
  EXPECT_FALSE(first->anotherRuns()) << "asking again does not find itself";
  auto second = env->open();
  EXPECT_TRUE(second->anotherRuns());
  // The second ends at once; then the first ends.
  second.reset();
  auto third = env->open();
  EXPECT_TRUE(third->anotherRuns()) << "the first still runs";
  third.reset();
  first.reset();
  auto fourth = env->open();
  EXPECT_FALSE(fourth->anotherRuns());
}

}  // namespace tamsel::contract
