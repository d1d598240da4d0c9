/*
 * Runs the copier's Form1 against fakes of the settings store, the clipboard and the window
 * system, with elapse() moving the clock in place of real waiting. A test saves a record, starts
 * the form, advances the time or fires a click, then checks the clipboard, the number of reads and
 * whether the program ended. The stamp is due 5000 ms after the start, and both the tick and the
 * cancel button end the program.
 */
#include "copier/form1.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_platform.h"
#include "stored_text/record.h"

namespace tamsel::copier {
namespace {

struct CopierTest : ::testing::Test {
  fake::FakeSettingsStore store;
  fake::FakeClipboard clipboard;
  fake::FakeWindowSystem windows;
  Services services{store, clipboard, windows};

  void SetUp() override { clipboard.content = u"before"; }
  void start() { windows.run(Form1(services)); }
};

TEST_F(CopierTest, StampsOnceAtFiveSecondsThenEnds) {
  stored_text::writeRecord(store, u"保存した文字");
  start();
  // One millisecond short of the tick; the elapse(1) below completes the 5000.
  windows.elapse(4999);
  EXPECT_EQ(clipboard.content, u"before");
  EXPECT_EQ(store.reads, 0) << "the record is read at the tick, not at start";
  windows.elapse(1);
  EXPECT_EQ(clipboard.content, u"保存した文字");
  EXPECT_TRUE(windows.ended);
  // A timer left running would tick twelve more times in this minute, so one delivery and one read
  // show that it stopped.
  windows.elapse(60000);
  EXPECT_EQ(windows.delivered, std::vector<std::string>{"Timer1.Timer"});
  EXPECT_EQ(store.reads, 1);
}

TEST_F(CopierTest, TextSavedWhileWaitingIsTheOneStamped) {
  stored_text::writeRecord(store, u"old");
  start();
  windows.elapse(3000);
  stored_text::writeRecord(store, u"new");
  // 3000 + 2000 reaches the tick after the second save, so the record must be read then.
  windows.elapse(2000);
  EXPECT_EQ(clipboard.content, u"new");
}

TEST_F(CopierTest, CancelEndsAtOnceWithoutReadingOrTouchingTheClipboard) {
  stored_text::writeRecord(store, u"stored");
  start();
  windows.elapse(1000);
  windows.fire("Command1", forms::EventKind::Click);
  EXPECT_TRUE(windows.ended);
  windows.elapse(10000);
  EXPECT_EQ(clipboard.content, u"before");
  EXPECT_EQ(clipboard.attempts, 0);
  EXPECT_EQ(store.reads, 0);
  EXPECT_EQ(windows.delivered, std::vector<std::string>{"Command1.Click"});
}

TEST_F(CopierTest, FailedStampIsSilentAndStillEnds) {
  struct Case {
    const char* what;
    bool unreadable;
    int busyAttempts;
    bool broken;
  };
  for (const Case& c : {Case{"unreadable record", true, 0, false}, Case{"clipboard never free", false, -1, false},
                        Case{"clipboard fails", false, 0, true}}) {
    // New fakes for each case, so that one case's end or failure cannot show up in the next.
    fake::FakeSettingsStore failingStore;
    fake::FakeClipboard failingClipboard;
    fake::FakeWindowSystem failingWindows;
    Services failing{failingStore, failingClipboard, failingWindows};
    stored_text::writeRecord(failingStore, u"stored");
    failingStore.unreadable = c.unreadable;
    failingClipboard.busyAttempts = c.busyAttempts;
    failingClipboard.broken = c.broken;
    failingClipboard.content = u"before";
    failingWindows.run(Form1(failing));
    failingWindows.elapse(5000);
    EXPECT_TRUE(failingWindows.ended) << c.what;
    EXPECT_TRUE(failingWindows.failureReports.empty()) << c.what;
    EXPECT_EQ(failingClipboard.content, u"before") << c.what;
  }
}

}  // namespace
}  // namespace tamsel::copier
