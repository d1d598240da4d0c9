#include "settings/mform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fake/fake_platform.h"
#include "stored_text/record.h"

namespace tamsel::settings {
namespace {

struct SettingsTest : ::testing::Test {
  fake::FakeSettingsStore store;
  fake::FakeClipboard clipboard;
  fake::FakeWindowSystem windows;
  Services services{store, clipboard, windows};

  void start() { windows.run(MForm(services)); }
  std::optional<Text> record() { return store.read(stored_text::kRecord); }
  Text& text1() { return windows.texts.at("Text1"); }
};

TEST_F(SettingsTest, LoadShowsTheRecordWholeOrTheDefaultWithoutWriting) {
  const Text longer(60, u'長');
  struct Case {
    const char* what;
    std::optional<Text> stored;
    Text shown;
  };
  for (const Case& c : {Case{"absent", std::nullopt, u"Tamsel"}, Case{"empty", Text{}, Text{}},
                        Case{"longer than the box takes", longer, longer}}) {
    fake::FakeSettingsStore s;
    fake::FakeWindowSystem w;
    Services local{s, clipboard, w};
    if (c.stored) stored_text::writeRecord(s, *c.stored);
    const int writesBefore = s.writes;
    w.run(MForm(local));
    EXPECT_EQ(w.texts.at("Text1"), c.shown) << c.what;
    EXPECT_EQ(s.writes, writesBefore) << c.what;
    EXPECT_EQ(s.read(stored_text::kRecord), c.stored) << c.what;
    EXPECT_FALSE(w.ended) << c.what;
    EXPECT_TRUE(w.messages.empty() && w.failureReports.empty()) << c.what;
  }
}

TEST_F(SettingsTest, EverySaveCommandWritesExactlyTheBoxTextAndKeepsTheWindow) {
  for (const char* source : {"Command1", "mnuFileSetti"}) {
    for (const Text& typed : {Text{u"日本語 text 😀 ,;=\"\\"}, Text{}, Text{u"Tamsel"}}) {
      fake::FakeSettingsStore s;
      fake::FakeWindowSystem w;
      Services local{s, clipboard, w};
      w.run(MForm(local));
      w.texts.at("Text1") = typed;
      w.fire(source, forms::EventKind::Click);
      w.fire(source, forms::EventKind::Click);
      EXPECT_EQ(s.read(stored_text::kRecord), typed) << source;
      EXPECT_EQ(s.writes, 2) << source;
      EXPECT_EQ(w.texts.at("Text1"), typed) << source;
      EXPECT_FALSE(w.ended) << source;
      EXPECT_TRUE(w.messages.empty()) << source;
    }
  }
}

TEST_F(SettingsTest, MenuItemsCarryTheirShortcutsAndTheSaveItemRunsTheSaveCommand) {
  start();
  const forms::FormDesc& form = *windows.shown;
  ASSERT_EQ(form.menus.size(), 2u);
  struct Item {
    std::size_t menu, index;
    const char* name;
    forms::Key key;
  };
  for (const Item& i : {Item{0, 0, "mnuFileSetti", forms::Key::F4}, Item{0, 1, "Sen0", forms::Key::None},
                        Item{0, 2, "mnuFileEnd", forms::Key::F6}, Item{1, 0, "mnuHelpView", forms::Key::F1},
                        Item{1, 1, "Sen1", forms::Key::None}, Item{1, 2, "mnuHelpVer", forms::Key::F2}}) {
    const forms::MenuDesc& item = form.menus[i.menu].items.at(i.index);
    EXPECT_EQ(item.name, i.name);
    EXPECT_EQ(item.shortcut, i.key) << i.name;
  }
  EXPECT_EQ(form.menus[0].items[1].caption, u"-");
}

TEST_F(SettingsTest, EveryWayOfEndingWritesNothing) {
  for (const char* source : {"Command2", "mnuFileEnd"}) {
    fake::FakeSettingsStore s;
    fake::FakeWindowSystem w;
    Services local{s, clipboard, w};
    stored_text::writeRecord(s, u"before");
    w.run(MForm(local));
    w.texts.at("Text1") = u"edited, never saved";
    w.fire(source, forms::EventKind::Click);
    EXPECT_TRUE(w.ended) << source;
    w.fire("Command1", forms::EventKind::Click);
    EXPECT_EQ(s.writes, 1) << source;
    EXPECT_EQ(s.read(stored_text::kRecord), u"before") << source;
  }
}

TEST_F(SettingsTest, HelpItemsDoNothingYet) {
  stored_text::writeRecord(store, u"before");
  start();
  for (const char* source : {"mnuHelpView", "mnuHelpVer"}) windows.fire(source, forms::EventKind::Click);
  EXPECT_EQ(windows.delivered, (std::vector<std::string>{"MForm.Load", "mnuHelpView.Click", "mnuHelpVer.Click"}));
  EXPECT_EQ(store.writes, 1);
  EXPECT_FALSE(windows.ended);
  EXPECT_TRUE(windows.messages.empty());
}

TEST_F(SettingsTest, FailedSaveReportsOnceAndKeepsTheTextAndTheWindow) {
  stored_text::writeRecord(store, u"before");
  start();
  text1() = u"the user's edit";
  store.unwritable = true;
  windows.fire("Command1", forms::EventKind::Click);
  ASSERT_EQ(windows.messages.size(), 1u);
  EXPECT_EQ(windows.messages[0].text, "fake: the record cannot be written");
  EXPECT_EQ(windows.messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(windows.failureReports.empty());
  EXPECT_FALSE(windows.ended);
  EXPECT_EQ(text1(), u"the user's edit");
  // The user tries again once the store takes writes.
  store.unwritable = false;
  windows.fire("mnuFileSetti", forms::EventKind::Click);
  EXPECT_EQ(record(), u"the user's edit");
  EXPECT_EQ(windows.messages.size(), 1u);
}

TEST_F(SettingsTest, UnreadableRecordAtLoadReachesTheDefaultReport) {
  stored_text::writeRecord(store, u"stored");
  store.unreadable = true;
  start();
  EXPECT_EQ(windows.failureReports, std::vector<std::string>{"fake: the record cannot be read"});
  EXPECT_TRUE(windows.ended);
  EXPECT_TRUE(windows.messages.empty());
}

}  // namespace
}  // namespace tamsel::settings
