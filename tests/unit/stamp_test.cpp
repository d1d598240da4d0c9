/*
 * Runs stamp against a fake store and clipboard to pin down what reaches the clipboard, which
 * failures surface as PlatformError and how busy attempts are spaced. The fixture's pause adds up
 * the waits it is asked for instead of sleeping, so retry time can be checked exactly. Tests
 * arrange the fakes, call stamp, then read the clipboard's content, the counters or the summed
 * wait.
 */
#include "stored_text/stamp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "forms/failure.h"
#include "platform/fake/fake_platform.h"
#include "stored_text/record.h"

namespace tamsel::stored_text {
namespace {

using namespace std::chrono_literals;

struct StampTest : ::testing::Test {
  fake::FakeSettingsStore store;
  fake::FakeClipboard clipboard;
  std::chrono::milliseconds paused{0};
  Pause pause = [this](std::chrono::milliseconds d) { paused += d; };

  // A known earlier content tells a stamp that failed from one that put the empty text.
  void SetUp() override { clipboard.content = u"what the user copied before"; }
};

TEST_F(StampTest, PutsTheStoredTextExactlyAsStored) {
  for (const Text& text : {Text(u"Tamsel"), Text(u"  blanks around  "), Text(u"全角ＡＢＣ 日本語"),
                           Text(u"a text longer than the fifty characters the settings box allows")}) {
    writeRecord(store, text);
    stamp(store, clipboard, pause);
    EXPECT_EQ(clipboard.content, text);
  }
}

TEST_F(StampTest, AbsentRecordGivesTheEmptyTextNeverTheSettingsDefault) {
  stamp(store, clipboard, pause);
  EXPECT_EQ(clipboard.content, Text());
  EXPECT_EQ(store.writes, 0) << "a stamp never creates the record";
}

TEST_F(StampTest, EmptyStoredTextIsPut) {
  writeRecord(store, u"");
  stamp(store, clipboard, pause);
  EXPECT_EQ(clipboard.content, Text());
}

TEST_F(StampTest, UnreadableRecordLeavesTheClipboardAsItWas) {
  writeRecord(store, u"stored");
  store.unreadable = true;
  EXPECT_THROW(stamp(store, clipboard, pause), PlatformError);
  EXPECT_EQ(clipboard.attempts, 0);
  EXPECT_EQ(clipboard.content, u"what the user copied before");
}

TEST_F(StampTest, ReadsTheRecordAfreshEachTime) {
  writeRecord(store, u"first");
  stamp(store, clipboard, pause);
  writeRecord(store, u"second");
  stamp(store, clipboard, pause);
  EXPECT_EQ(clipboard.content, u"second");
  EXPECT_EQ(store.reads, 2);
}

TEST_F(StampTest, BusyClipboardIsTriedAgainUntilFree) {
  writeRecord(store, u"stored");
  // Three busy attempts and the successful fourth make 4 attempts but 3 waits: none follows the
  // success.
  clipboard.busyAttempts = 3;
  stamp(store, clipboard, pause);
  EXPECT_EQ(clipboard.content, u"stored");
  EXPECT_EQ(clipboard.attempts, 4);
  EXPECT_EQ(paused, 3 * kClipboardRetryDelay);
}

TEST_F(StampTest, ClipboardNeverFreeGivesUpWithinAQuarterSecond) {
  writeRecord(store, u"stored");
  // Here -1 keeps the clipboard busy for good, so the limit on tries is what ends the loop.
  clipboard.busyAttempts = -1;
  EXPECT_THROW(stamp(store, clipboard, pause), PlatformError);
  EXPECT_EQ(clipboard.attempts, kClipboardTries);
  EXPECT_LE(paused, 250ms);
  EXPECT_EQ(clipboard.content, u"what the user copied before");
}

TEST_F(StampTest, BrokenClipboardFailsWithoutRetrying) {
  // No record is needed: an absent one gives the empty text, so the clipboard is still reached
  // once.
  clipboard.broken = true;
  EXPECT_THROW(stamp(store, clipboard, pause), PlatformError);
  EXPECT_EQ(clipboard.attempts, 1);
  EXPECT_EQ(paused, 0ms);
}

}  // namespace
}  // namespace tamsel::stored_text
