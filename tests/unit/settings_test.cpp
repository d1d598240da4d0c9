/*
 * Drives the settings window MForm and its about dialog through fakes of the store, the window
 * system, the program's version and the help viewer. A test runs the form, edits the text of
 * Text1, fires clicks by control name, and then looks at the record, the count of writes, the
 * messages and whether the window ended. Two channels of failure are kept apart: messages holds
 * what a command shows while the window stays open, failureReports what reached the default
 * report. Tests that loop over cases build their own fakes, so counts start afresh each time.
 */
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
  // Reads the store directly, so an absent record (nullopt) stays distinct from one saved as empty
  // text.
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
  // Absent and empty differ: only a missing record brings up the default, while a saved empty text
  // is shown as empty.
  for (const Case& c : {Case{"absent", std::nullopt, u"Tamsel"}, Case{"empty", Text{}, Text{}},
                        Case{"longer than the box takes", longer, longer}}) {
    fake::FakeSettingsStore s;
    fake::FakeWindowSystem w;
    fake::FakeProgram p;
    fake::FakeHelp h;
    SettingsServices local{s, w, p, h};
    if (c.stored) stored_text::writeRecord(s, *c.stored);
    // Preparing the record counts as a write too, so the load is measured against the count after
    // it.
    const int writesBefore = s.writes;
    w.run(MForm(local));
    EXPECT_EQ(w.texts.at("Text1"), c.shown) << c.what;
    EXPECT_EQ(s.writes, writesBefore) << c.what;
    // In the absent case this must still be nullopt: the default is shown but not stored.
    EXPECT_EQ(s.read(stored_text::kRecord), c.stored) << c.what;
    EXPECT_FALSE(w.ended) << c.what;
    EXPECT_TRUE(w.messages.empty() && w.failureReports.empty()) << c.what;
  }
}

TEST_F(SettingsTest, EverySaveCommandWritesExactlyTheBoxTextAndKeepsTheWindow) {
  for (const char* source : {"Command1", "mnuFileSetti"}) {
    // The samples cover a character outside the BMP with quotes and separators, an empty text, and
    // the default itself, which must be stored even though the box already shows it.
    for (const Text& typed : {Text{u"日本語 text 😀 ,;=\"\\"}, Text{}, Text{u"Tamsel"}}) {
      fake::FakeSettingsStore s;
      fake::FakeWindowSystem w;
      fake::FakeProgram p;
      fake::FakeHelp h;
      SettingsServices local{s, w, p, h};
      w.run(MForm(local));
      w.texts.at("Text1") = typed;
      w.fire(source, forms::EventKind::Click);
      // The second click finds the text unchanged and must write again, which makes the two writes
      // expected below.
      w.fire(source, forms::EventKind::Click);
      EXPECT_EQ(s.read(stored_text::kRecord), typed) << source;
      EXPECT_EQ(s.writes, 2) << source;
      EXPECT_EQ(w.texts.at("Text1"), typed) << source;
      EXPECT_FALSE(w.ended) << source;
      EXPECT_TRUE(w.messages.empty()) << source;
    }
  }
}

TEST_F(SettingsTest, EveryWayOfEndingWritesNothing) {
  for (const char* source : {"Command2", "mnuFileEnd"}) {
    fake::FakeSettingsStore s;
    fake::FakeWindowSystem w;
    fake::FakeProgram p;
    fake::FakeHelp h;
    SettingsServices local{s, w, p, h};
    // This is the single write counted at the end of the loop.
    stored_text::writeRecord(s, u"before");
    w.run(MForm(local));
    w.texts.at("Text1") = u"edited, never saved";
    w.fire(source, forms::EventKind::Click);
    EXPECT_TRUE(w.ended) << source;
    // A save fired after the end must have no effect; otherwise the count would be 2 and the
    // edited text would replace the record.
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
    // Broken only after the form is running, so the failure belongs to the help command and not to
    // the start.
    c.breakIt(w, h);
    w.fire("mnuHelpView", forms::EventKind::Click);
    // Both cases fail before the viewer is asked for, the first because there is no window handle
    // to pass on.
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
  // Of the three commands only the first fails, so one message and two showings are expected; an
  // error left over from it would add a message.
  EXPECT_EQ(windows.messages.size(), 1u) << "an earlier failure was shown again";
  EXPECT_EQ(help.shownFor.size(), 2u);
}

TEST(VersionCaption, PlainDecimalNumbers) {
  struct Case {
    ProgramVersion version;
    const char16_t* caption;
  };
  // The numbers are joined without padding or cutting: 5 stays "5", zeros are kept, and 65535
  // appears in full.
  for (const Case& c : {Case{{1, 20, 7}, u"Ver 1.20.7"}, Case{{1, 5, 7}, u"Ver 1.5.7"}, Case{{0, 0, 0}, u"Ver 0.0.0"},
                        Case{{65535, 10, 100}, u"Ver 65535.10.100"}})
    EXPECT_EQ(versionCaption(c.version), c.caption);
}

TEST_F(SettingsTest, AboutCommandShowsANewDialogModallyUntilItsButtonUnloadsIt) {
  start();
  std::vector<Text> seen;
  // Plays the user while the dialog is modal: notes the version it displays, then presses its
  // button, which has to unload it for the modal call to return.
  windows.whileModal = [&](const std::string& form) {
    seen.push_back(windows.loaded.at(form).texts.at("Ver"));
    windows.fireOn(form, "Command1", forms::EventKind::Click);
  };
  windows.fire("mnuHelpVer", forms::EventKind::Click);
  // Changed between the two openings, so a caption kept from the first dialog would be caught.
  program.numbers = {2, 5, 10};
  windows.fire("mnuHelpVer", forms::EventKind::Click);
  EXPECT_EQ(seen, (std::vector<Text>{u"Ver 1.20.7", u"Ver 2.5.10"})) << "Ver is composed at each Load";
  const std::vector<std::string> once = {"load frmAbout", "showModal frmAbout", "unload frmAbout", "returned frmAbout"};
  // Both openings must log the same full cycle, with the unload before the modal call returns; a
  // dialog kept and reused would lack the second load.
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(windows.windowLog, twice);
  EXPECT_TRUE(windows.loaded.empty());
  EXPECT_TRUE(windows.messages.empty() && windows.failureReports.empty());
  EXPECT_FALSE(windows.ended);
}

// Each notice keeps clear of the version above it and the button below, inside
// the window; what the dialog looks like is measured on the real one.
TEST_F(SettingsTest, AboutNoticesLieBetweenTheVersionAndTheButton) {
  const forms::FormDesc form = frmAbout(services);
  std::map<std::string, forms::ControlDesc> controls;
  // Indexed by name, so the checks below don't depend on the order in which the form lists its
  // controls.
  for (const auto& control : form.controls) controls[control.name] = control;
  const forms::TwipRect ver = controls.at("Ver").rect;
  const forms::TwipRect button = controls.at("Command1").rect;
  for (const char* notice : {"Label2", "Label3"}) {
    const auto& n = controls.at(notice);
    EXPECT_GE(n.rect.top, ver.top + ver.height) << notice;
    EXPECT_LE(n.rect.top + n.rect.height, button.top) << notice;
    EXPECT_LE(n.rect.left + n.rect.width, form.clientWidth) << notice;
    EXPECT_FALSE(n.caption.empty()) << notice;
  }
  // Label3 must start at or below the bottom edge of Label2; touching is allowed.
  EXPECT_GE(controls.at("Label3").rect.top, controls.at("Label2").rect.top + controls.at("Label2").rect.height)
      << "the notices overlap";
}

TEST_F(SettingsTest, FailedSaveReportsOnceAndKeepsTheTextAndTheWindow) {
  stored_text::writeRecord(store, u"before");
  start();
  text1() = u"the user's edit";
  // Set after the start, so the load succeeds and only the save fails.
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
  // Still the one message from the failed save: the successful one adds none and the old one isn't
  // repeated.
  EXPECT_EQ(windows.messages.size(), 1u);
}

TEST_F(SettingsTest, UnreadableRecordAtLoadReachesTheDefaultReport) {
  stored_text::writeRecord(store, u"stored");
  // Set after the record is written and before the start, so the failure strikes while the form
  // loads.
  store.unreadable = true;
  start();
  // Unlike a failed save, which shows a message and keeps the window, a failed load goes to the
  // default report and ends the program.
  EXPECT_EQ(windows.failureReports, std::vector<std::string>{"fake: the record cannot be read"});
  EXPECT_TRUE(windows.ended);
  EXPECT_TRUE(windows.messages.empty());
}

}  // namespace
}  // namespace tamsel::settings
