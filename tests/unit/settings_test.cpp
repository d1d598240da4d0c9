#include "settings/mform.h"

#include <gtest/gtest.h>

#include "settings/about.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/fake/fake_platform.h"
#include "stored_text/record.h"

namespace tamsel::settings {
namespace {

struct SettingsTest : ::testing::Test {
  fake::FakeSettingsStore store;
  fake::FakeWindowSystem windows;
  fake::FakeProgram program;
  fake::FakeHelp help;
  SettingsServices services{store, windows, program, help};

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
    fake::FakeProgram p;
    fake::FakeHelp h;
    SettingsServices local{s, w, p, h};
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
      fake::FakeProgram p;
      fake::FakeHelp h;
      SettingsServices local{s, w, p, h};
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
    fake::FakeProgram p;
    fake::FakeHelp h;
    SettingsServices local{s, w, p, h};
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

TEST_F(SettingsTest, HelpCommandAsksForTheContentsForTheSettingsWindowAndShowsNothing) {
  start();
  windows.fire("mnuHelpView", forms::EventKind::Click);
  windows.fire("mnuHelpView", forms::EventKind::Click);
  EXPECT_EQ(help.shownFor, (std::vector<std::uint32_t>{windows.startupHandle, windows.startupHandle}));
  EXPECT_TRUE(windows.messages.empty() && windows.failureReports.empty());
  EXPECT_FALSE(windows.ended);
  EXPECT_EQ(store.writes, 0);
}

TEST_F(SettingsTest, AFailedPartShowsItsOwnDescriptionAsTheOnlyMessageAndSkipsTheViewer) {
  struct Case {
    const char* what;
    std::function<void(fake::FakeWindowSystem&, fake::FakeHelp&)> breakIt;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no window handle", [](auto& w, auto&) { w.handleFailure = "fake: MForm has no handle"; },
       "fake: MForm has no handle"},
      {"the help cannot be attempted", [](auto&, auto& h) { h.failure = "fake: WinHelpA cannot be bound"; },
       "fake: WinHelpA cannot be bound"},
  };
  for (const Case& c : cases) {
    fake::FakeSettingsStore s;
    fake::FakeWindowSystem w;
    fake::FakeProgram p;
    fake::FakeHelp h;
    SettingsServices local{s, w, p, h};
    w.run(MForm(local));
    c.breakIt(w, h);
    w.fire("mnuHelpView", forms::EventKind::Click);
    EXPECT_TRUE(h.shownFor.empty()) << c.what;
    ASSERT_EQ(w.messages.size(), 1u) << c.what;
    EXPECT_EQ(w.messages[0].text, c.message);
    EXPECT_EQ(w.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(w.failureReports.empty()) << c.what;
    EXPECT_FALSE(w.ended) << c.what;
  }
}

TEST_F(SettingsTest, EachHelpCommandStartsWithAClearErrorState) {
  start();
  help.failure = "fake: WinHelpA cannot be bound";
  windows.fire("mnuHelpView", forms::EventKind::Click);
  help.failure.clear();
  windows.fire("mnuHelpView", forms::EventKind::Click);
  windows.fire("mnuHelpView", forms::EventKind::Click);
  EXPECT_EQ(windows.messages.size(), 1u) << "an earlier failure was shown again";
  EXPECT_EQ(help.shownFor.size(), 2u);
}

TEST(VersionCaption, PlainDecimalNumbers) {
  struct Case {
    ProgramVersion version;
    const char16_t* caption;
  };
  for (const Case& c : {Case{{1, 20, 7}, u"Ver 1.20.7"}, Case{{1, 5, 7}, u"Ver 1.5.7"}, Case{{0, 0, 0}, u"Ver 0.0.0"},
                        Case{{65535, 10, 100}, u"Ver 65535.10.100"}})
    EXPECT_EQ(versionCaption(c.version), c.caption);
}

TEST_F(SettingsTest, AboutCommandShowsANewDialogModallyUntilItsButtonUnloadsIt) {
  start();
  std::vector<Text> seen;
  windows.whileModal = [&](const std::string& form) {
    seen.push_back(windows.loaded.at(form).texts.at("Ver"));
    windows.fireOn(form, "Command1", forms::EventKind::Click);
  };
  windows.fire("mnuHelpVer", forms::EventKind::Click);
  program.numbers = {2, 5, 10};
  windows.fire("mnuHelpVer", forms::EventKind::Click);
  EXPECT_EQ(seen, (std::vector<Text>{u"Ver 1.20.7", u"Ver 2.5.10"})) << "Ver is composed at each Load";
  const std::vector<std::string> once = {"load frmAbout", "showModal frmAbout", "unload frmAbout", "returned frmAbout"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(windows.windowLog, twice);
  EXPECT_TRUE(windows.loaded.empty());
  EXPECT_TRUE(windows.messages.empty() && windows.failureReports.empty());
  EXPECT_FALSE(windows.ended);
}

TEST_F(SettingsTest, AboutDialogLayout) {
  const forms::FormDesc form = frmAbout(services);
  EXPECT_EQ(form.name, "frmAbout");
  EXPECT_EQ(form.caption, u"About");
  EXPECT_EQ(form.clientWidth, 2520);
  EXPECT_EQ(form.clientHeight, 2385);
  EXPECT_EQ(form.border, forms::Border::FixedDialog);
  EXPECT_TRUE(form.controlBox);
  EXPECT_FALSE(form.minButton || form.maxButton || form.showInTaskbar);
  EXPECT_TRUE(form.centred);
  EXPECT_FALSE(form.background);
  EXPECT_EQ(form.icon, "about");
  EXPECT_TRUE(form.menus.empty());
  std::map<std::string, forms::ControlDesc> controls;
  for (const auto& control : form.controls) controls[control.name] = control;
  ASSERT_EQ(controls.size(), 6u);
  const auto& image = controls.at("Image1");
  EXPECT_EQ(image.kind, forms::ControlKind::Image);
  EXPECT_EQ(image.picture, "tamsel");
  EXPECT_EQ((std::vector<int>{image.rect.left, image.rect.top, image.rect.width, image.rect.height}),
            (std::vector<int>{120, 240, 480, 480}));
  const auto& label1 = controls.at("Label1");
  EXPECT_EQ(label1.caption, u"Tamsel");
  EXPECT_EQ(label1.align, forms::Align::Center);
  ASSERT_TRUE(label1.font);
  EXPECT_EQ(label1.font->face, u"ＭＳ Ｐゴシック");
  EXPECT_DOUBLE_EQ(label1.font->points, 12.75);
  EXPECT_EQ(label1.font->weight, 700);
  EXPECT_EQ(label1.font->charset, 128);
  EXPECT_EQ(controls.at("Ver").align, forms::Align::Center);
  EXPECT_FALSE(controls.at("Ver").font);
  const auto& command1 = controls.at("Command1");
  EXPECT_EQ(command1.caption, u"閉じる");
  EXPECT_TRUE(command1.isDefault);
  EXPECT_EQ(command1.tabIndex, 0);
  for (const auto& [name, control] : controls) {
    if (name == "Command1") continue;
    EXPECT_LT(control.tabIndex, 0) << name << " takes the focus";
    EXPECT_TRUE(control.transparent || control.kind == forms::ControlKind::Image) << name;
  }
  // The notices lie between Ver and the button.
  const int verBottom = controls.at("Ver").rect.top + controls.at("Ver").rect.height;
  for (const char* notice : {"Label2", "Label3"}) {
    const auto& n = controls.at(notice);
    EXPECT_GE(n.rect.top, verBottom) << notice;
    EXPECT_LE(n.rect.top + n.rect.height, command1.rect.top) << notice;
    EXPECT_LE(n.rect.left + n.rect.width, form.clientWidth) << notice;
    EXPECT_FALSE(n.caption.empty()) << notice;
  }
  EXPECT_NE(controls.at("Label2").caption.find(u"ViruZiva"), Text::npos);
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
