#pragma once

// One suite for every window builder, run on the fake and on the real ones:
// the same description, the same user input as each platform hands it over,
// the same texts and refusals afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/desktop.h"
#include "forms/failure.h"
#include "forms/form.h"
#include "forms/platform.h"
#include "limited_box.h"

namespace tamsel::contract {

class WindowBuilderEnvironment {
 public:
  virtual ~WindowBuilderEnvironment() = default;
  // Runs the window as a program does (built, Load run, shown, the event
  // loop going) and calls `whileShown` from inside that loop; the window is
  // gone when this returns. A description the builder refuses throws
  // PlatformError and `whileShown` never runs.
  virtual void run(const forms::FormDesc& form, const std::function<void()>& whileShown) = 0;
  virtual WindowSystem& windows() = 0;
  virtual WindowOperations& operations() = 0;
  // Whether any window of this builder exists now.
  virtual bool anyWindow() = 0;
  // Where the user puts typed or pasted text: at the end of the box, or over
  // its whole text, selected first (Ctrl+A).
  enum class At { End, OverAll };
  // The user puts the caret at the end of the text box (or selects all of
  // it), then types the text there one character at a time as keys would.
  virtual void type(const std::string& box, const Text& text, At at) = 0;
  // Another program copies the text; the user pastes it at the end of the box
  // (or over all of it).
  virtual void paste(const std::string& box, const Text& text, At at) = 0;
  // An input method commits the text at the end of the box (or over all of it).
  virtual void commit(const std::string& box, const Text& text, At at) = 0;
  // The user presses the key while the focus is in the text box (the one
  // with the lowest tab index); returns once the window has handled it.
  virtual void press(forms::Key key) = 0;
  // The captions of the top-level menus the menu bar shows, in order; none
  // without a bar.
  virtual std::vector<Text> menuBar() = 0;
};

using WindowBuilderEnvironmentFactory = std::unique_ptr<WindowBuilderEnvironment> (*)();

// A settings-like window: a limited text box holding the focus, a button,
// a label, a timer that never ticks during a test, two menus with F-key
// shortcuts. Every item's Click is logged in `clicks`.
inline forms::FormDesc builderTestForm(std::vector<std::string>& clicks) {
  forms::FormDesc form;
  form.name = "FormB";
  form.caption = u"契約";
  form.clientWidth = 4500;
  form.clientHeight = 1800;
  form.border = forms::Border::FixedSingle;
  forms::ControlDesc label;
  label.name = "Label1";
  label.rect = {120, 120, 4000, 255};
  label.caption = u"最大５０文字";
  forms::ControlDesc box = limitedBox({120, 480, 4200, 300}, 0);
  forms::ControlDesc button;
  button.name = "Command1";
  button.kind = forms::ControlKind::Button;
  button.rect = {120, 960, 1200, 360};
  button.caption = u"設定更新";
  button.tabIndex = 1;
  forms::ControlDesc timer;
  timer.name = "Timer1";
  timer.kind = forms::ControlKind::Timer;
  timer.intervalMs = 3'600'000;
  form.controls = {label, box, button, timer};
  const auto item = [](std::string name, Text caption, forms::Key key) {
    return forms::MenuDesc{std::move(name), std::move(caption), key, true, {}};
  };
  form.menus = {
      forms::MenuDesc{
          "mnuFile",
          u"ファイル(&F)",
          forms::Key::None,
          true,
          {item("mnuFileSave", u"設定保存(&S)", forms::Key::F4), item("Sen0", u"-", forms::Key::None),
           item("mnuFileEnd", u"終了(&E)", forms::Key::F6)}},
      forms::MenuDesc{"mnuHelp",
                      u"ヘルプ(&H)",
                      forms::Key::None,
                      true,
                      {item("mnuHelpVer", u"バージョン(&A)", forms::Key::F2)}},
  };
  for (const char* name : {"mnuFileSave", "mnuFileEnd", "mnuHelpVer"})
    form.bindings.push_back({name, forms::EventKind::Click,
                             [&clicks, name](const forms::EventArgs&) { clicks.push_back(name); }});
  return form;
}

class WindowBuilderContract : public ::testing::TestWithParam<WindowBuilderEnvironmentFactory> {
 protected:
  void SetUp() override { env = GetParam()(); }
  // Runs the test form; whether `whileShown` ran.
  bool runTestForm(const std::function<void()>& whileShown) {
    bool ran = false;
    const forms::FormDesc form = builderTestForm(clicks);
    env->run(form, [&] {
      ran = true;
      whileShown();
    });
    return ran;
  }
  std::unique_ptr<WindowBuilderEnvironment> env;
  std::vector<std::string> clicks;
};

// The program may set any text, an 80-unit one too, and reads it back whole;
// typing, pasting and an input method's text take only what fits below 50
// units, never half of a pair, and a paste only its first line. What replaces
// a selection has the selection's room as well.
TEST_P(WindowBuilderContract, TextBoxKeepsASetTextWholeAndTakesInputOnlyUpToItsLimit) {
  enum class Way { Type, Paste, Commit };
  using At = WindowBuilderEnvironment::At;
  const Text a(45, u'a');
  const Text a48(48, u'a');
  const Text a49(49, u'a');
  const Text full = Text(25, u'a') + Text(25, u'あ');
  const Text over = u"日本語" + Text(75, u'x') + u"😀";
  ASSERT_EQ(over.size(), 80u);
  struct Case {
    const char* what;
    Text start;
    Way way;
    Text input;
    Text expected;
    At at = At::End;
  };
  const Case cases[] = {
      // The pair first: a native box's own limit may let single characters
      // replace the selection, whatever room the builder counted; a pair is
      // the builder's alone to let in.
      {"typed over the whole of a full box", full, Way::Type, u"😀短い", u"😀短い", At::OverAll},
      {"pasted over the whole of a full box", full, Way::Paste, u"短い文", u"短い文", At::OverAll},
      {"committed over the whole of a full box", full, Way::Commit, u"日本語", u"日本語", At::OverAll},
      {"typed, one of two fits", a49, Way::Type, u"日本", a49 + u"日"},
      {"typed pair, one unit left", a49, Way::Type, u"😀", a49},
      {"typed pair refused, the next character fits", a49, Way::Type, u"😀x", a49 + u"x"},
      {"typed pair that fits", a48, Way::Type, u"😀", a48 + u"😀"},
      {"typed into a set text over the limit", over, Way::Type, u"x", over},
      {"pasted, cut to fit", a, Way::Paste, u"日本語テキスト", a + u"日本語テキ"},
      {"pasted, a pair at the limit", a48, Way::Paste, u"b😀c", a48 + u"b"},
      {"pasted into a set text over the limit", over, Way::Paste, u"y", over},
      {"pasted CRLF lines: the first", u"ab", Way::Paste, u"one\r\ntwo", u"abone"},
      {"pasted LF lines: the first", u"", Way::Paste, u"one\ntwo\nthree", u"one"},
      {"pasted lines, the first cut to fit", a49, Way::Paste, u"xy\r\nz", a49 + u"x"},
      {"committed, cut to fit", a48, Way::Commit, u"日本語", a48 + u"日本"},
      {"committed pair, one unit left", a49, Way::Commit, u"😀", a49},
  };
  ASSERT_TRUE(runTestForm([&] {
    WindowSystem& windows = env->windows();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      windows.setControlText("Text1", c.start);
      ASSERT_EQ(windows.controlText("Text1"), c.start);
      switch (c.way) {
        case Way::Type:
          env->type("Text1", c.input, c.at);
          break;
        case Way::Paste:
          env->paste("Text1", c.input, c.at);
          break;
        case Way::Commit:
          env->commit("Text1", c.input, c.at);
          break;
      }
      EXPECT_EQ(windows.controlText("Text1"), c.expected);
    }
  }));
}

// An F-key acts through its menu item even with the focus in the text box,
// and types nothing there; a key no item has runs nothing.
TEST_P(WindowBuilderContract, ShortcutsRunTheirItemsClickWithTheFocusInTheTextBox) {
  const struct {
    forms::Key key;
    std::vector<std::string> clicked;
  } cases[] = {
      {forms::Key::F4, {"mnuFileSave"}},
      {forms::Key::F2, {"mnuHelpVer"}},
      {forms::Key::F1, {}},
      {forms::Key::F6, {"mnuFileEnd"}},
  };
  ASSERT_TRUE(runTestForm([&] {
    env->windows().setControlText("Text1", u"日本語");
    for (const auto& c : cases) {
      clicks.clear();
      env->press(c.key);
      EXPECT_EQ(clicks, c.clicked) << "key " << static_cast<int>(c.key);
      EXPECT_EQ(env->windows().controlText("Text1"), u"日本語");
    }
  }));
}

// A hidden top-level menu leaves the bar (with both hidden, no bar), comes
// back in its place, and the window keeps its other menus.
TEST_P(WindowBuilderContract, HiddenTopLevelMenusLeaveTheBarAndComeBackInOrder) {
  const Text file = u"ファイル(&F)";
  const Text help = u"ヘルプ(&H)";
  const struct {
    const char* menu;
    bool visible;
    std::vector<Text> bar;
  } steps[] = {
      // clang-format off
      {"mnuFile", false, {help}},
      {"mnuHelp", false, {}},
      {"mnuFile", true, {file}},
      {"mnuFile", true, {file}},
      {"mnuHelp", true, {file, help}},
      // clang-format on
  };
  ASSERT_TRUE(runTestForm([&] {
    EXPECT_EQ(env->menuBar(), (std::vector<Text>{file, help}));
    for (const auto& step : steps) {
      env->operations().setVisible("FormB", step.menu, step.visible);
      EXPECT_EQ(env->menuBar(), step.bar) << step.menu << (step.visible ? " shown" : " hidden");
    }
  }));
}

// A name the window does not have (or has, but not as that) is refused with
// PlatformError, and nothing changes.
TEST_P(WindowBuilderContract, NamesTheWindowLacksAreRefused) {
  ASSERT_TRUE(runTestForm([&] {
    WindowOperations& operations = env->operations();
    WindowSystem& windows = env->windows();
    for (const char* name : {"mnuNone", "mnuFileSave", "Sen0", "Timer1"}) {
      EXPECT_THROW(operations.setVisible("FormB", name, false), PlatformError) << name;
    }
    EXPECT_THROW(operations.setVisible("FormZ", "", false), PlatformError);
    EXPECT_THROW(operations.popUpMenu("FormB", "mnuNone"), PlatformError);
    EXPECT_THROW(operations.popUpMenu("FormB", "mnuFileSave"), PlatformError);
    for (const char* name : {"Text9", "Timer1", "mnuFile", "FormB"}) {
      EXPECT_THROW(windows.controlText(name), PlatformError) << name;
      EXPECT_THROW(windows.setControlText(name, u"x"), PlatformError) << name;
    }
    EXPECT_EQ(env->menuBar(), (std::vector<Text>{u"ファイル(&F)", u"ヘルプ(&H)"}));
    EXPECT_EQ(windows.controlText("Label1"), u"最大５０文字");
    EXPECT_TRUE(env->anyWindow());
  }));
}

// What no builder builds yet is refused before any window exists, instead
// of a window that silently lacks it.
TEST_P(WindowBuilderContract, WhatNoBuilderBuildsIsRefusedBeforeAnyWindowExists) {
  using Change = std::function<void(forms::FormDesc&)>;
  const auto control = [](forms::FormDesc& f, const char* name) -> forms::ControlDesc& {
    for (forms::ControlDesc& c : f.controls)
      if (c.name == name) return c;
    throw std::logic_error(name);
  };
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"a submenu",
       [](auto& f) {
         f.menus[1].items[0].items.push_back({"mnuInner", u"内", forms::Key::None, true, {}});
       }},
      {"a hidden menu item", [](auto& f) { f.menus[0].items[2].visible = false; }},
      {"a shortcut on a menu title", [](auto& f) { f.menus[1].shortcut = forms::Key::F1; }},
      {"a shortcut on a separator", [](auto& f) { f.menus[0].items[1].shortcut = forms::Key::F1; }},
      {"a click on a separator",
       [](auto& f) {
         f.bindings.push_back({"Sen0", forms::EventKind::Click, {}});
       }},
      {"a bordered button", [&](auto& f) { control(f, "Command1").bordered = true; }},
      {"a default label", [&](auto& f) { control(f, "Label1").isDefault = true; }},
      {"an image without a picture", [&](auto& f) { control(f, "Label1").kind = forms::ControlKind::Image; }},
      {"a centred text box", [&](auto& f) { control(f, "Text1").align = forms::Align::Center; }},
      {"a transparent button", [&](auto& f) { control(f, "Command1").transparent = true; }},
      {"a length limit on a label", [&](auto& f) { control(f, "Label1").maxLength = 50; }},
      {"focus on a label", [&](auto& f) { control(f, "Label1").tabIndex = 2; }},
      {"a picture on a button", [&](auto& f) { control(f, "Command1").picture = "banner"; }},
      {"a timer without interval", [&](auto& f) { control(f, "Timer1").intervalMs = 0; }},
      {"a click on the window",
       [](auto& f) {
         f.bindings.push_back({"FormB", forms::EventKind::Click, {}});
       }},
      {"a click on a label",
       [](auto& f) {
         f.bindings.push_back({"Label1", forms::EventKind::Click, {}});
       }},
      {"a timer event on a button",
       [](auto& f) {
         f.bindings.push_back({"Command1", forms::EventKind::Timer, {}});
       }},
      {"a handler bound to nothing",
       [](auto& f) {
         f.bindings.push_back({"Command9", forms::EventKind::Click, {}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forms::FormDesc form = builderTestForm(clicks);
    c.change(form);
    bool shown = false;
    EXPECT_THROW(env->run(form, [&] { shown = true; }), PlatformError);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(env->anyWindow());
  }
  // The description itself builds: each refusal is the change's.
  EXPECT_TRUE(runTestForm([&] { EXPECT_TRUE(env->anyWindow()); }));
  EXPECT_FALSE(env->anyWindow());
}

}  // namespace tamsel::contract
