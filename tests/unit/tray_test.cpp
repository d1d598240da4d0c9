/*
 * Drives the tray window from start-up to exit against fakes, after direct checks of the helpers
 * for message decoding, the notify record's bytes, the information text and centring. In the
 * fixture a mouse message passes from icon.notify to the listener, which encodes it as a MouseMove
 * position and fires it at Form1, whose handler decodes it and calls the services. The fakes built
 * on the shared CallLog write to it in order, so whole sequences can be compared. Events come
 * after start(), which hands over the window's bindings and runs Form_Load.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "forms/failure.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "stored_text/record.h"
#include "tray/form1.h"
#include "tray/icon_message.h"
#include "tray/notify_record.h"

namespace tamsel::tray {
namespace {

using fake::CallLog;

// Both inputs are first rounded to 32-bit integers, halves to even, and then divided as integers.
// 7725 / 14.5 thus becomes 7725 / 14 = 551, where a plain division would give 532.
TEST(IconMessageNumber, RoundsHalvesToEvenThenTruncates) {
  struct Case {
    float x;
    float twipsPerPixel;
    // Empty when a rounded input leaves the 32-bit range, the divisor rounds to zero or the
    // quotient overflows.
    std::optional<std::int32_t> number;
  };
  // Its negative is exactly the lowest 32-bit value and still converts. The row below the range
  // subtracts 512 because floats there are 256 apart: taking away 1 would round back to the same
  // value.
  const float tooBig = 2147483648.0f;  // the next float above the 32-bit range's end
  for (const Case& c : {
           Case{515 * 15, 15, 515},
           Case{515 * 15 + 14.4f, 15, 515},  // 7739.4 -> 7739, remainder dropped
           Case{515 * 15 + 14.5f, 15, 516},  // 7739.5 -> 7740, the even neighbour
           Case{515 * 15 - 0.5f, 15, 514},   // 7724.5 -> 7724, not 7725 = 515 pixels
           Case{0.5f, 1, 0},                 // 0.5 -> 0
           Case{1.5f, 1, 2},
           Case{2.5f, 1, 2},
           Case{-2.5f, 1, -2},
           Case{-7739, 15, -515},  // truncation towards zero
           Case{515 * 12, 12, 515},
           Case{7725, 14.5f, 551},          // divisor 14.5 -> 14
           Case{7725, 15.5f, 482},          // divisor 15.5 -> 16
           Case{7725, 0, std::nullopt},     // zero divisor
           Case{7725, 0.4f, std::nullopt},  // rounds to a zero divisor
           Case{tooBig, 15, std::nullopt},  // X beyond the 32-bit range
           Case{-tooBig - 512, 15, std::nullopt},
           Case{-tooBig, 15, -143165576},  // -2147483648 is still in range
           Case{7725, tooBig, std::nullopt},
           Case{-tooBig, -1, std::nullopt},  // the one quotient beyond 32 bits
           Case{std::numeric_limits<float>::quiet_NaN(), 15, std::nullopt},
           Case{std::numeric_limits<float>::infinity(), 15, std::nullopt},
       }) {
    EXPECT_EQ(iconMessageNumber(c.x, c.twipsPerPixel), c.number) << c.x << " / " << c.twipsPerPixel;
  }
}

// The encoder has to allow for the decoder's rounding. At 110 DPI a pixel is 13.09 twips, which
// the decoder rounds to 13. Encoding 512 plainly as 512 * 13.09 gives about 6702.5, and that would
// decode as 6703 / 13 = 515, a different message.
TEST(IconNotification, DecodesBackToItsMessageAtEveryResolution) {
  for (const float dpi : {96.0f, 110.0f, 120.0f, 144.0f, 168.0f, 192.0f, 240.0f}) {
    const float twipsPerPixel = 1440.0f / dpi;
    for (const int message : {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206}) {
      const forms::EventArgs args = iconNotification(message, twipsPerPixel);
      EXPECT_TRUE(args.fromNotifyIcon);
      EXPECT_EQ(iconMessageNumber(args.x, twipsPerPixel), std::optional<std::int32_t>(message))
          << "message " << message << " at " << dpi << " DPI";
    }
  }
}

// Ties decide both ends: -2147483648.5 rounds to the even -2147483648, which fits, while
// 2147483647.5 rounds to the even 2147483648, one past the maximum.
TEST(IconMessageNumber, RangeEndsOfTheConversion) {
  EXPECT_EQ(toInt32(-2147483648.5), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(toInt32(-2147483648.6), std::nullopt);
  EXPECT_EQ(toInt32(2147483647.49), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(toInt32(2147483647.5), std::nullopt);
}

TEST(NotifyRecord, BytesAreTheShellsFirstAnsiLayout) {
  NotifyIconRecord record{};
  fillRecord(record, 0x12345678, 0x0A0B0C0D);
  fillTip(record, "Tamsel - ViruZiva" + std::string(1, '\0'));
  NotifyIconRecord expected{};
  // Six 32-bit values, low byte first, fill bytes 0 to 23, beginning with the record's own size of
  // 88. The window and icon handles have four different bytes each, so a swapped order or a
  // shifted field shows up.
  const std::uint8_t head[] = {88, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 1,    0,    0,    0,
                               7,  0, 0, 0, 0x00, 0x02, 0,    0,    0x0D, 0x0C, 0x0B, 0x0A};
  std::copy(std::begin(head), std::end(head), expected.begin());
  const std::string tip = "Tamsel - ViruZiva";
  // The tip field takes the remaining 64 bytes, from 24 to 87. The comparison also requires the
  // bytes after the text to be zero.
  std::copy(tip.begin(), tip.end(), expected.begin() + 24);
  EXPECT_EQ(record, expected);
  EXPECT_EQ(record.size(), 88u);
}

TEST(NotifyRecord, TipThatLeavesNoNulInItsFieldFailsAndLeavesTheRecord) {
  NotifyIconRecord record{};
  fillRecord(record, 1, 2);
  // 63 characters are the most that fit, since the 64th byte must hold the NUL. It makes no
  // difference whether the caller's string brings its own terminator.
  EXPECT_NO_THROW(fillTip(record, std::string(63, 'x')));
  EXPECT_NO_THROW(fillTip(record, std::string(63, 'y') + '\0'));
  // Taken after the two good calls, so a failing fillTip must keep the earlier tip as well as the
  // header fields.
  const NotifyIconRecord before = record;
  for (const std::string& tip : {std::string(64, 'x'), std::string(65, 'x'), std::string(64, 'z') + '\0'}) {
    EXPECT_THROW(fillTip(record, tip), PlatformError) << tip.size();
    EXPECT_EQ(record, before) << tip.size();
  }
}

TEST(InformationText, FivePiecesWithSixSingleCarriageReturns) {
  const Text text = informationText();
  EXPECT_EQ(std::count(text.begin(), text.end(), u'\r'), 6);
  EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 0);
  const Text head = u"tamseltray Ver 1.00\r";
  // The first of the two leading returns ends the contact line and the second ends an empty piece,
  // which shows as a blank line.
  const Text tail = u"\r\rTamselアプリケーションの\rシステム常駐部分です。\r";
  // Stops the test here if the text is too short, because the unsigned subtractions below would
  // wrap around.
  ASSERT_GT(text.size(), head.size() + tail.size());
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The maker's two lines, one copyright and one contact, each naming ViruZiva.
  const Text middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  const auto cr = middle.find(u'\r');
  ASSERT_NE(cr, Text::npos);
  EXPECT_NE(middle.substr(0, cr).find(u"Copyright"), Text::npos);
  EXPECT_NE(middle.substr(0, cr).find(u"ViruZiva"), Text::npos);
  EXPECT_NE(middle.substr(cr + 1).find(u"ViruZiva"), Text::npos);
}

// The second row works out as 9600 - 1607.5 = 7992.5, which a single holds exactly.
TEST(Centring, HalvesInDoubleKeptAsSingle) {
  EXPECT_EQ(centredEdge(15360, 2700), 6330.0f);
  EXPECT_EQ(centredEdge(19200, 3215), 7992.5f) << "no rounding to whole twips";
  EXPECT_EQ(centredEdge(1000, 3000), -1000.0f) << "a window larger than the screen";
  // The double difference 16777217.5 has no single-precision value: it is rounded.
  EXPECT_EQ(centredEdge(33554436.0f, 1.0f), 16777218.0f);
}

struct TrayTest : ::testing::Test {
  // Declared first because members are built in order and the fakes below are constructed from it.
  // Likewise services comes after all the fakes it is made of.
  CallLog calls;
  fake::FakeSettingsStore store;
  fake::FakeClipboard clipboard;
  fake::FakeWindowSystem windows;
  fake::FakeWindowOperations forms{calls};
  fake::FakeNotifyIcon icon{calls};
  fake::FakeSingleInstance instance{calls};
  fake::FakeSounds sounds{calls};
  fake::FakeScreen screen{calls};
  Services services{store, clipboard, windows, forms, icon, instance, sounds, screen};
  Form1Data data;

  void SetUp() override {
    clipboard.content = u"before";
    forms.build(Form1(services, data));
    // Does the job of routeIconToForm1, but reads the screen's value directly instead of calling
    // metrics(). The encoding therefore leaves no entry in the log and still works when the screen
    // is set to fail.
    icon.listen([this](int message) {
      windows.fire("Form1", forms::EventKind::MouseMove,
                   iconNotification(message, screen.value.twipsPerPixelX));
    });
  }
  // The bindings hold pointers to services and data, so both must outlive the run; as fixture
  // members they do.
  void start() { windows.run(Form1(services, data)); }
  // The calls since the last look.
  CallLog take() {
    CallLog result;
    // Swapping empties the log, so the next look starts from this point.
    result.swap(calls);
    return result;
  }
};

// Return in the information window presses neither OK nor 終了.
TEST_F(TrayTest, NeitherButtonIsTheDefault) {
  for (const auto& control : Form1(services, data).controls) EXPECT_FALSE(control.isDefault) << control.name;
}

TEST_F(TrayTest, StartUpCentresWithTheMenuBarRegistersTheIconAndHides) {
  forms.frameWidth = 125;  // an outer width of 3215: a half twip in the left edge
  start();
  // Outer height with the menu bar: 1935 + 465 + 300.
  EXPECT_EQ(forms.top["Form1"], 15360 / 2.0f - 2700 / 2.0f);
  EXPECT_EQ(forms.left["Form1"], 7992.5f);
  // An assertion that stops the test, since added[0] is read below.
  ASSERT_EQ(icon.added.size(), 1u);
  NotifyIconRecord expected{};
  fillRecord(expected, icon.window, icon.iconHandle("tamseltray"));
  fillTip(expected, "Tamsel - ViruZiva" + std::string(1, '\0'));
  EXPECT_EQ(icon.added[0], expected);
  EXPECT_EQ(icon.shown.size(), 1u);
  EXPECT_EQ(forms.captions["Form1.Label1"], informationText());
  EXPECT_FALSE(forms.visible("Form1"));
  EXPECT_FALSE(forms.visible("Form1", "mnuTray"));
  EXPECT_FALSE(forms.visible("Form1", "mnuDbl"));
  EXPECT_FALSE(windows.ended);
  EXPECT_TRUE(windows.failureReports.empty());
  // The size is taken before anything is hidden.
  const CallLog log = take();
  const auto size = std::find(log.begin(), log.end(), "forms.outerSize Form1");
  const auto hide = std::find(log.begin(), log.end(), "forms.hide Form1.mnuTray");
  // Hiding the menu first would measure a shorter window and place it too low.
  EXPECT_LT(size, hide);
}

TEST_F(TrayTest, SecondInstanceEndsAtOnceWithNothingShown) {
  instance.othersRunning = true;
  start();
  EXPECT_TRUE(windows.ended);
  // Comparing the whole log also rules out that the second instance measured the window, moved it
  // or touched the icon.
  EXPECT_EQ(take(), (CallLog{"instance.anotherRuns", "instance.askRunningToShowIcon"}));
  EXPECT_TRUE(icon.added.empty());
}

TEST_F(TrayTest, SecondStartBringsBackTheIconTheShellLostAndChangesNothingElse) {
  // The shared session is what lets the second instance find the first and pass its request on.
  fake::FakeSession session;
  fake::FakeSingleInstance first{calls, &session};
  Services firstServices{store, clipboard, windows, forms, icon, first, sounds, screen};
  Form1Data firstData;
  session.showIconRequest = [&] { icon.askedToShow(); };
  windows.run(Form1(firstServices, firstData));
  ASSERT_EQ(icon.shown.size(), 1u);

  // The first round asks for an icon that is gone, the second for one still showing, which must
  // not produce a duplicate.
  for (const bool lost : {true, false}) {
    if (lost) icon.shellLoses();
    ASSERT_EQ(icon.shown.size(), lost ? 0u : 1u);
    // The second start gets its own log, window system and icon, so what it does itself can be
    // told from what it causes in the first.
    fake::CallLog secondCalls;
    fake::FakeWindowSystem secondWindows;
    fake::FakeNotifyIcon secondIcon{secondCalls};
    fake::FakeSingleInstance second{secondCalls, &session};
    Services secondServices{store, clipboard, secondWindows, forms, secondIcon, second, sounds, screen};
    Form1Data secondData;
    secondWindows.run(Form1(secondServices, secondData));
    EXPECT_TRUE(secondWindows.ended);
    EXPECT_TRUE(secondIcon.added.empty());
    EXPECT_EQ(icon.shown.size(), 1u) << "one icon again, the first one's";
    EXPECT_EQ(icon.added.size(), 1u) << "no second add: shown again from the record";
    EXPECT_FALSE(icon.dueRetry());
  }
  EXPECT_EQ(session.showIconRequests, 2);
  EXPECT_FALSE(windows.ended);
}

TEST_F(TrayTest, RefusedIconAtStartRunsOnAndComesBackWithTheShell) {
  // The add is refused here rather than failing with an exception, so Form_Load carries on to the
  // end and the program keeps running.
  icon.shellRunning = false;
  start();
  EXPECT_FALSE(windows.ended);
  EXPECT_TRUE(windows.failureReports.empty());
  EXPECT_TRUE(icon.shown.empty());
  icon.shellStarts();
  EXPECT_EQ(icon.shown.size(), 1u);
}

TEST_F(TrayTest, RefusedIconIsRetriedOnTheBackoffAndNothingWakesOnceItShows) {
  // A busy shell at sign-in refuses twice; no broadcast follows.
  icon.refusals = 2;
  start();
  EXPECT_TRUE(icon.shown.empty());
  std::vector<Backoff::Wait> waits;
  while (const auto wait = icon.dueRetry()) {
    waits.push_back(*wait);
    icon.runDueRetry();
  }
  EXPECT_EQ(waits, (std::vector<Backoff::Wait>{Backoff::kFirst, Backoff::kFirst * 2}));
  EXPECT_EQ(icon.shown.size(), 1u);
  EXPECT_FALSE(windows.ended);
}

TEST_F(TrayTest, ShellThatNeverTakesTheIconCostsABoundedNumberOfTries) {
  // Far more refusals than there are tries, so it is the backoff running out that ends the loop.
  icon.refusals = 1000;
  start();
  int tries = 0;
  while (icon.dueRetry()) {
    icon.runDueRetry();
    ++tries;
  }
  EXPECT_EQ(tries, Backoff::kTries);
  EXPECT_TRUE(icon.shown.empty());
  // The shell's broadcast (or a second start) begins the tries again.
  icon.refusals = 0;
  icon.shellStarts();
  EXPECT_EQ(icon.shown.size(), 1u);
  EXPECT_FALSE(icon.dueRetry());
}

TEST_F(TrayTest, UnboundShellAtStartReachesTheDefaultReport) {
  // Unlike a refusal, this makes add throw. Form_Load does not wrap the call in resumeNext, so the
  // failure leaves the handler, is reported and ends the program.
  icon.unbound = true;
  start();
  ASSERT_EQ(windows.failureReports.size(), 1u);
  EXPECT_TRUE(windows.ended);
}

TEST_F(TrayTest, EachIconMessageNumberDoesItsOwnSteps) {
  struct Case {
    int message;
    CallLog steps;
  };
  stored_text::writeRecord(store, u"保存した文字");
  for (const Case& c : {
           Case{0x200, {}},
           Case{0x201, {}},
           Case{0x202, {}},
           Case{0x203, {"sound.beep"}},
           Case{0x204, {"icon.bringToForeground", "forms.letEventsRun", "forms.popUpMenu Form1.mnuTray"}},
           Case{0x205, {}},
           Case{0x206, {"forms.hide Form1.mnuTray", "forms.show Form1"}},
           Case{0x207, {}},
           Case{0x209, {}},
       }) {
    fake::FakeWindowSystem fresh;
    // Assigning a fresh value clears what the last round left behind, while the object that
    // services refers to stays the same.
    windows = fresh;
    start();
    // Drops the start-up calls, so the steps below belong to the message alone.
    take();
    clipboard.content = u"before";
    icon.notify(c.message);
    CallLog steps;
    for (const std::string& call : take())
      if (call != "screen.metrics") steps.push_back(call);
    EXPECT_EQ(steps, c.steps) << std::hex << c.message;
    EXPECT_EQ(clipboard.content, c.message == 0x203 ? Text(u"保存した文字") : Text(u"before")) << c.message;
    EXPECT_TRUE(windows.failureReports.empty());
  }
}

TEST_F(TrayTest, PointerOverTheShownWindowIsNoCommand) {
  stored_text::writeRecord(store, u"stored");
  start();
  windows.fire("mnuAbout", forms::EventKind::Click);
  take();
  // At 15 twips per pixel these positions decode to 0x203, 0x204 and 0x206, the three numbers that
  // carry commands. Just the unset fromNotifyIcon flag keeps them from acting.
  for (int pixel : {515, 516, 518}) {
    forms::EventArgs pointer;
    pointer.x = static_cast<float>(pixel) * 15;
    pointer.y = 0;
    windows.fire("Form1", forms::EventKind::MouseMove, pointer);
  }
  // The empty log shows that the handler returns before it even asks for the screen metrics.
  EXPECT_EQ(take(), CallLog{});
  EXPECT_EQ(clipboard.content, u"before");
  EXPECT_TRUE(sounds.played.empty());
}

TEST_F(TrayTest, DecodingFailureEndsTheHandlerSilently) {
  stored_text::writeRecord(store, u"stored");
  start();
  take();
  // With a zero divisor the decoder returns no number; with the broken screen below, metrics()
  // throws and resumeNext swallows it. Either way the number stays empty and the handler returns.
  screen.value.twipsPerPixelX = 0;
  icon.notify(0x203);
  screen.value.twipsPerPixelX = 15;
  screen.broken = true;
  icon.notify(0x203);
  // One metrics call per message and nothing more: not even the error sound is played.
  EXPECT_EQ(take(), (CallLog{"screen.metrics", "screen.metrics"}));
  EXPECT_EQ(clipboard.content, u"before");
  EXPECT_TRUE(windows.failureReports.empty());
}

TEST_F(TrayTest, LeftDoubleClickReadsTheRecordAfreshEachTime) {
  stored_text::writeRecord(store, u"first");
  start();
  icon.notify(0x203);
  EXPECT_EQ(clipboard.content, u"first");
  stored_text::writeRecord(store, u"saved meanwhile");
  icon.notify(0x203);
  EXPECT_EQ(clipboard.content, u"saved meanwhile");
  EXPECT_EQ(sounds.played, (std::vector<Sounds::Sound>{Sounds::Sound::Beep, Sounds::Sound::Beep}));
}

TEST_F(TrayTest, BeepSaysWhetherTheStampWorked) {
  struct Case {
    const char* what;
    bool record;
    bool unreadable;
    int busyAttempts;
    bool broken;
    Sounds::Sound sound;
    // Starting from "before", the empty text in the row without a record proves that a put took
    // place, so it earns the normal beep.
    Text clipboardAfter;
  };
  for (const Case& c : {
           Case{"stored text", true, false, 0, false, Sounds::Sound::Beep, u"stored"},
           Case{"no record: the empty text", false, false, 0, false, Sounds::Sound::Beep, u""},
           Case{"busy a while, then free", true, false, 3, false, Sounds::Sound::Beep, u"stored"},
           Case{"unreadable record", true, true, 0, false, Sounds::Sound::Error, u"before"},
           Case{"clipboard never free", true, false, -1, false, Sounds::Sound::Error, u"before"},
           Case{"clipboard fails", true, false, 0, true, Sounds::Sound::Error, u"before"},
       }) {
    // Each row has its own store, clipboard and sounds, so content and played sounds do not carry
    // over to the next.
    fake::FakeSettingsStore s;
    fake::FakeClipboard clip;
    fake::FakeSounds snd{calls};
    Services local{s, clip, windows, forms, icon, instance, snd, screen};
    if (c.record) stored_text::writeRecord(s, u"stored");
    s.unreadable = c.unreadable;
    clip.content = u"before";
    clip.busyAttempts = c.busyAttempts;
    clip.broken = c.broken;
    // Called directly, without the detour through an encoded message, since just the stamp and its
    // sound matter here.
    mnuDbl_Click(local);
    EXPECT_EQ(snd.played, std::vector<Sounds::Sound>{c.sound}) << c.what;
    EXPECT_EQ(clip.content, c.clipboardAfter) << c.what;
  }
}

TEST_F(TrayTest, FailingSoundIsSilentToo) {
  // The sound is a separate resumeNext step after the stamp, so its failure neither undoes the
  // text nor reaches the report.
  sounds.broken = true;
  stored_text::writeRecord(store, u"stored");
  start();
  icon.notify(0x203);
  EXPECT_EQ(clipboard.content, u"stored");
  EXPECT_TRUE(windows.failureReports.empty());
}

TEST_F(TrayTest, RightPressStepsEachRunWhenAnEarlierFails) {
  start();
  take();
  // Set after start(), because Form_Load's add would otherwise fail and end the program.
  icon.unbound = true;  // SetForegroundWindow cannot be bound
  // Fires the menu choice while popUpMenu is still running, so mnuAbout_Click runs nested inside
  // the MouseMove handler.
  forms.onPopUp = [this] { windows.fire("mnuAbout", forms::EventKind::Click); };
  icon.notify(0x204);
  const CallLog steps = take();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "forms.letEventsRun"), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "forms.popUpMenu Form1.mnuTray"), steps.end());
  EXPECT_TRUE(forms.visible("Form1")) << "バージョン情報... chosen from the menu";
  EXPECT_FALSE(forms.visible("Form1", "mnuTray"));
  EXPECT_TRUE(windows.failureReports.empty());
}

TEST_F(TrayTest, AboutShowsTheWindowEvenWhenHidingTheMenuFails) {
  start();
  // Makes calls that name this menu fail. It has to follow start(), since Form_Load hides the same
  // menu without resumeNext.
  forms.unknown.insert("Form1.mnuTray");
  windows.fire("mnuAbout", forms::EventKind::Click);
  EXPECT_TRUE(forms.visible("Form1"));
  EXPECT_TRUE(windows.failureReports.empty());
}

TEST_F(TrayTest, OkHidesTheWindowAndTheIconStays) {
  start();
  icon.notify(0x206);
  EXPECT_TRUE(forms.visible("Form1"));
  // Command1_Click just hides the window; it runs no unload steps, so the icon remains the way
  // back in.
  windows.fire("Command1", forms::EventKind::Click);
  EXPECT_FALSE(forms.visible("Form1"));
  EXPECT_EQ(icon.shown.size(), 1u);
  EXPECT_FALSE(windows.ended);
}

TEST_F(TrayTest, ExitCommandsRunTheUnloadStepsOnceAndEnd) {
  for (const char* source : {"Command2", "mnuEnd"}) {
    fake::FakeWindowSystem fresh;
    windows = fresh;
    // The icon fake lives through both rounds, so its count has to start again from zero.
    icon.removes = 0;
    start();
    ASSERT_EQ(icon.shown.size(), 1u);
    windows.fire(source, forms::EventKind::Click);
    // The window going away with the program would be a second Unload.
    windows.fire("Form1", forms::EventKind::Unload);
    EXPECT_TRUE(windows.ended) << source;
    EXPECT_EQ(icon.removes, 1) << source;
    EXPECT_TRUE(icon.shown.empty()) << source;
    EXPECT_EQ(windows.delivered.back(), std::string(source) + ".Click");
  }
}

TEST_F(TrayTest, CloseBoxRemovesTheIcon) {
  start();
  // Here Unload arrives as an event of its own, with no exit command before it, and the same
  // handler removes the icon.
  windows.fire("Form1", forms::EventKind::Unload);
  EXPECT_EQ(icon.removes, 1);
  EXPECT_TRUE(icon.shown.empty());
}

TEST_F(TrayTest, ExitCommandReportsAnIconThatCannotBeRemoved) {
  start();
  icon.unbound = true;
  windows.fire("Command2", forms::EventKind::Click);
  // The failing remove leaves exitCommand before it reaches endNow, so the program ends by way of
  // the failure report instead.
  EXPECT_EQ(windows.failureReports.size(), 1u);
  EXPECT_TRUE(windows.ended);
}

}  // namespace
}  // namespace tamsel::tray
