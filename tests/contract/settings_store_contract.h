#pragma once

// One suite for every SettingsStore: each implementation instantiates it with
// a factory for its environment, so the fake cannot drift from the real ones.

#include <gtest/gtest.h>

#include <memory>

#include "forms/failure.h"
#include "forms/platform.h"

namespace tamsel::contract {

// A private place for one implementation under test; destroyed afterwards.
class StoreEnvironment {
 public:
  virtual ~StoreEnvironment() = default;
  // A store as a freshly started program would open it.
  virtual std::unique_ptr<SettingsStore> open() = 0;
  // Writes the entry the way a program other than ours would.
  virtual void writeFromOutside(const RecordName& name, const Text& value) = 0;
  // Leaves an entry that exists but cannot be read.
  virtual void makeUnreadable(const RecordName& name) = 0;
};

using StoreEnvironmentFactory = std::unique_ptr<StoreEnvironment> (*)();

class SettingsStoreContract : public ::testing::TestWithParam<StoreEnvironmentFactory> {
 protected:
  void SetUp() override { env = GetParam()(); }
  std::unique_ptr<StoreEnvironment> env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
};

inline Text megabyteText() {
  Text text;
  const Text pattern = u"日本語 text; 100% @ \"q\" \\ ,=\n";
  while (text.size() < 1024 * 1024) text += pattern;
  return text;
}

TEST_P(SettingsStoreContract, AbsentRecordReadsAsAbsent) {
  EXPECT_EQ(env->open()->read(name), std::nullopt);
  EXPECT_EQ(env->open()->read(RecordName{u"tamsel_contract", u"Text", u"Other"}), std::nullopt);
}

TEST_P(SettingsStoreContract, TextsComeBackUnchangedInALaterProgram) {
  const Text texts[] = {
      u"",           u"Tamsel",        u"  leading and trailing  ", u"全角ＡＢＣ１２３",
      u"日本語のテキスト", u"100%",          u"@at the start",            u"a;b;c",
      u"a,b",        u"key=value",     u"\"double\" and 'single'",   u"back\\slash\\",
      u"[Text]",     u"#not a comment", u"tab\there",                u"\U0001F4CE paper clip",
      u"\tleading tab",  u"two\r\nlines\n", u"\vleading vertical tab", u"form\ffeed\f",
      // Marks that read as a byte order elsewhere are characters of the text here.
      u"\uFEFFzero-width no-break space first", u"\uFFFEnoncharacter first",
  };
  for (const Text& text : texts) {
    env->open()->write(name, text);
    const std::optional<Text> back = env->open()->read(name);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
  }
}

TEST_P(SettingsStoreContract, EmptyTextIsPresentNotAbsent) {
  env->open()->write(name, u"");
  EXPECT_EQ(env->open()->read(name), std::optional<Text>(u""));
}

TEST_P(SettingsStoreContract, WriteReplacesTheWholeValue) {
  auto store = env->open();
  store->write(name, u"a much longer first value");
  store->write(name, u"short");
  EXPECT_EQ(store->read(name), std::optional<Text>(u"short"));
  EXPECT_EQ(env->open()->read(name), std::optional<Text>(u"short"));
}

TEST_P(SettingsStoreContract, LargeTextFromAnOutsideWriterReadsWhole) {
  const Text text = megabyteText();
  env->writeFromOutside(name, text);
  const std::optional<Text> back = env->open()->read(name);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), text.size());
  EXPECT_TRUE(*back == text);
}

TEST_P(SettingsStoreContract, UnreadableRecordFailsInsteadOfReadingAsAbsent) {
  env->makeUnreadable(name);
  EXPECT_THROW(env->open()->read(name), PlatformError);
}

}  // namespace tamsel::contract
