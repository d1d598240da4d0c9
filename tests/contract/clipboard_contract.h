#pragma once

// One suite for every Clipboard, instantiated by the fake and the real ones.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "forms/platform.h"
#include "settings_store_contract.h"

namespace tamsel::contract {

class ClipboardEnvironment {
 public:
  virtual ~ClipboardEnvironment() = default;
  virtual Clipboard& clipboard() = 0;
  // What another program pasting plain text now gets: nullopt when the
  // clipboard holds no text at all, u"" when it holds the empty text.
  virtual std::optional<Text> paste() = 0;
  // Puts content on the clipboard as another program would.
  virtual void copyFromOutside(const Text& text) = 0;
  // Leaves the clipboard holding nothing, as another program can.
  virtual void clearFromOutside() = 0;
  // Another program holds the clipboard open until releaseHold(); false
  // where the platform has no such state (an X11 selection is never held).
  virtual bool holdFromOutside() = 0;
  virtual void releaseHold() = 0;
};

using ClipboardEnvironmentFactory = std::unique_ptr<ClipboardEnvironment> (*)();

class ClipboardContract : public ::testing::TestWithParam<ClipboardEnvironmentFactory> {
 protected:
  void SetUp() override { env = GetParam()(); }
  std::unique_ptr<ClipboardEnvironment> env;
};

TEST_P(ClipboardContract, ReplacedTextIsWhatOthersPaste) {
  const Text texts[] = {u"Tamsel", u"  blanks  ", u"クリップボード全角ＡＢＣ", u"100% @ ; \"q\" \\",
                        u"\U0001F4CE", u"line one\nline two"};
  for (const Text& text : texts) {
    ASSERT_EQ(env->clipboard().replaceText(text), Clipboard::Result::Done);
    EXPECT_EQ(env->paste(), std::optional<Text>(text));
  }
}

TEST_P(ClipboardContract, EmptyTextReplacesEarlierContent) {
  env->copyFromOutside(u"earlier");
  ASSERT_EQ(env->clipboard().replaceText(u""), Clipboard::Result::Done);
  EXPECT_EQ(env->paste(), std::optional<Text>(u""));
}

// The empty text is a text on the clipboard, not a clipboard with nothing.
TEST_P(ClipboardContract, EmptyTextOnAnEmptyClipboardIsPastable) {
  env->clearFromOutside();
  ASSERT_EQ(env->paste(), std::nullopt) << "the clipboard still holds a text";
  ASSERT_EQ(env->clipboard().replaceText(u""), Clipboard::Result::Done);
  EXPECT_EQ(env->paste(), std::optional<Text>(u""));
}

TEST_P(ClipboardContract, LargeTextArrivesWhole) {
  const Text text = megabyteText();
  ASSERT_EQ(env->clipboard().replaceText(text), Clipboard::Result::Done);
  const std::optional<Text> back = env->paste();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), text.size());
  EXPECT_TRUE(*back == text);
}

TEST_P(ClipboardContract, HeldClipboardIsBusyAndKeepsItsContent) {
  env->copyFromOutside(u"earlier");
  if (!env->holdFromOutside()) GTEST_SKIP() << "this clipboard cannot be held by another program";
  const Clipboard::Result result = env->clipboard().replaceText(u"new");
  env->releaseHold();
  EXPECT_EQ(result, Clipboard::Result::Busy);
  EXPECT_EQ(env->paste(), std::optional<Text>(u"earlier"));
  EXPECT_EQ(env->clipboard().replaceText(u"new"), Clipboard::Result::Done);
  EXPECT_EQ(env->paste(), std::optional<Text>(u"new"));
}

}  // namespace tamsel::contract
