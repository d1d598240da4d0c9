// The window builder refuses what it cannot build yet, before any window
// exists, instead of showing a window that silently lacks it; a build that
// fails halfway leaves nothing behind; a change of DPI lays a built window
// out again.

#include "platform/win32/win32_form.h"

#include <gtest/gtest.h>
#include <imm.h>
#include <windows.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "copier/form1.h"
#include "forms/failure.h"
#include "forms/twips.h"
#include "limited_box.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "program_menus.h"
#include "settings/about.h"
#include "settings/mform.h"
#include "tray/form1.h"
#include "tray_fakes.h"

namespace tamsel::win32 {
namespace {

forms::FormDesc plainForm() {
  forms::FormDesc form;
  form.name = "FormT";
  form.clientWidth = 1500;
  form.clientHeight = 750;
  form.border = forms::Border::FixedDialog;
  form.controlBox = false;
  form.showInTaskbar = false;
  forms::ControlDesc button;
  button.name = "Command1";
  button.kind = forms::ControlKind::Button;
  button.rect = {15, 15, 600, 300};
  button.caption = u"中止";
  button.tabIndex = 0;
  form.controls.push_back(button);
  return form;
}

// A resource the description names and the program lacks fails the build,
// leaving no window; what every builder refuses is the contract's table.
TEST(Win32FormBuilder, MissingResourcesFailAtBuildTimeLeavingNoWindow) {
  struct Case {
    const char* what;
    std::function<void(forms::FormDesc&)> change;
  };
  const Case cases[] = {
      {"an image whose picture is not a resource", [](auto& f) {
         f.controls[0].kind = forms::ControlKind::Image;
         f.controls[0].caption.clear();
         f.controls[0].tabIndex = -1;
         f.controls[0].picture = "no_such_icon";
       }},
      {"a window picture that is not a resource", [](auto& f) { f.picture = "no_such_picture"; }},
      {"an icon that is not a resource", [](auto& f) { f.icon = "no_such_icon"; }},
  };
  fake::FakeWindowSystem windows;
  for (const Case& c : cases) {
    forms::FormDesc form = plainForm();
    c.change(form);
    try {
      NativeForm built(form, windows);
      ADD_FAILURE() << c.what << " was built";
    } catch (const PlatformError& failure) {
      EXPECT_EQ(std::string(failure.what()).rfind("win32: ", 0), 0u) << c.what << ": " << failure.what();
    }
  }
  EXPECT_EQ(FindWindowW(L"TamselForm", nullptr), nullptr) << "a refused form left a window";
}

bool isFormWindow(HWND window) {
  wchar_t name[32] = {};
  return GetClassNameW(window, name, 32) > 0 && std::wstring(name) == L"TamselForm";
}

BOOL CALLBACK collectFormWindow(HWND window, LPARAM found) {
  if (isFormWindow(window)) reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
  return TRUE;
}

std::vector<HWND> formWindowsOfThisThread() {
  std::vector<HWND> found;
  EnumThreadWindows(GetCurrentThreadId(), &collectFormWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

HFONT anyFont() {
  return CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
}

// Holds every GDI handle the process can still get, as fonts, so that the
// system really refuses the next font anybody asks for.
class FontHoard {
 public:
  FontHoard() { takeWhatIsLeft(); }
  FontHoard(const FontHoard&) = delete;
  FontHoard& operator=(const FontHoard&) = delete;
  ~FontHoard() { giveBack(fonts_.size()); }
  // How many it got; bounded, in case a system never says no.
  std::size_t takeWhatIsLeft() {
    std::size_t taken = 0;
    while (fonts_.size() < kBound) {
      HFONT font = anyFont();
      if (!font) break;
      fonts_.push_back(font);
      ++taken;
    }
    return taken;
  }
  void giveBack(std::size_t count) {
    for (; count > 0 && !fonts_.empty(); --count) {
      DeleteObject(fonts_.back());
      fonts_.pop_back();
    }
  }
  bool exhausted() const { return fonts_.size() < kBound; }

  static constexpr std::size_t kBound = 1'000'000;

 private:
  std::vector<HFONT> fonts_;
};

// Labels that each need a font of their own, so that a hoard that leaves
// fewer fonts than labels makes the build fail partway.
void addFontedLabels(forms::FormDesc& form, std::size_t count) {
  for (std::size_t i = 1; i <= count; ++i) {
    forms::ControlDesc label;
    label.name = "Label" + std::to_string(i);
    label.rect = {0, static_cast<int>(i) * 150, 1500, 150};
    label.caption = u"あ";
    label.font = forms::Font{u"Tahoma", 9, 400, 1};
    form.controls.push_back(label);
  }
}

// The system refuses a font halfway through the build: the window, its 1 ms
// timer, and the first labels with their fonts already exist.
TEST(Win32FormBuilder, AFormThatFailsHalfwayLeavesNoWindowNoFontAndNoMessage) {
  forms::FormDesc form = plainForm();
  form.controls.clear();
  forms::ControlDesc timer;
  timer.name = "Timer1";
  timer.kind = forms::ControlKind::Timer;
  timer.intervalMs = 1;
  form.controls.push_back(timer);
  constexpr std::size_t kFontsLeft = 3;
  addFontedLabels(form, kFontsLeft + 1);
  bool ticked = false;
  form.bindings.push_back(
      {"Timer1", forms::EventKind::Timer, [&](const forms::EventArgs&) { ticked = true; }});
  fake::FakeWindowSystem windows;
  // Built whole once first: what else the build takes from the system (the
  // screen's DC, the class) is then there, whatever ran before in this
  // process, and only the fonts run out.
  { const NativeForm warm(form, windows); }

  {
    FontHoard hoard;
    ASSERT_TRUE(hoard.exhausted()) << "the system gave out " << FontHoard::kBound << " fonts";
    hoard.giveBack(kFontsLeft);
    try {
      NativeForm built(form, windows);
      FAIL() << "the form was built with no font left for " << form.controls.back().name;
    } catch (const PlatformError& failure) {
      EXPECT_EQ(std::string(failure.what()), "win32: cannot create the font of Label4");
    }
    EXPECT_EQ(FindWindowW(L"TamselForm", nullptr), nullptr);
    EXPECT_TRUE(formWindowsOfThisThread().empty());
    // The fonts the form made came back.
    EXPECT_EQ(hoard.takeWhatIsLeft(), kFontsLeft);
  }

  // As in the failure report's message box: messages keep being handled. A
  // thread timer ticks alongside the form's, had it survived.
  const UINT_PTR ours = SetTimer(nullptr, 0, 1, nullptr);
  ASSERT_NE(ours, 0u);
  int ticks = 0;
  int toTheForm = 0;
  MSG message{};
  while (ticks < 20 && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == WM_TIMER && message.wParam == ours) ++ticks;
    if (message.hwnd && isFormWindow(message.hwnd)) ++toTheForm;
    DispatchMessageW(&message);
  }
  KillTimer(nullptr, ours);
  EXPECT_EQ(ticks, 20);
  EXPECT_EQ(toTheForm, 0);
  EXPECT_FALSE(ticked);
}

// The same refusal at the first show of a window whose controls wait for it: the show fails to
// its caller and leaves the window hidden, without a control or a font, and the next show tries
// again, with the text Load gave.
TEST(Win32FormBuilder, AFirstShowThatCannotMakeTheControlsLeavesTheWindowHiddenAndTriesAgain) {
  forms::FormDesc form = plainForm();
  form.controls.clear();
  constexpr std::size_t kFontsLeft = 3;
  addFontedLabels(form, kFontsLeft + 1);
  fake::FakeWindowSystem windows;
  // Made whole once first, as above: the first controls' system libraries then hold what they keep.
  { const NativeForm warm(form, windows); }
  NativeForm built(form, windows, nullptr, Controls::AtFirstShow);
  built.setControlText("Label1", u"Loaded");
  {
    FontHoard hoard;
    ASSERT_TRUE(hoard.exhausted()) << "the system gave out " << FontHoard::kBound << " fonts";
    hoard.giveBack(kFontsLeft);
    EXPECT_THROW(built.setVisible("", true), PlatformError);
    EXPECT_FALSE(IsWindowVisible(built.window()));
    EXPECT_EQ(GetWindow(built.window(), GW_CHILD), nullptr) << "a half of the controls stayed";
    EXPECT_EQ(hoard.takeWhatIsLeft(), kFontsLeft) << "the fonts of the failed show stayed taken";
  }
  built.setVisible("", true);
  EXPECT_TRUE(IsWindowVisible(built.window()));
  EXPECT_EQ(built.controlText("Label1"), u"Loaded");
  int children = 0;
  for (HWND child = GetWindow(built.window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++children;
  EXPECT_EQ(children, static_cast<int>(form.controls.size()));
}

LRESULT CALLBACK destroyFormOnCreate(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && call->message == WM_CREATE && isFormWindow(call->hwnd)) DestroyWindow(call->hwnd);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A window can die inside CreateWindowExW after it has had WM_NCCREATE (the
// system failing it, a hook): its WM_DESTROY must not end the program, or
// the quit message would close the failure report's message box at once.
TEST(Win32FormBuilder, AWindowDestroyedWhileBuiltPostsNoQuit) {
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &destroyFormOnCreate, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  fake::FakeWindowSystem windows;
  const forms::FormDesc form = plainForm();
  bool failed = false;
  try {
    NativeForm built(form, windows);
  } catch (const PlatformError&) {
    failed = true;
  }
  UnhookWindowsHookEx(hook);
  EXPECT_TRUE(failed) << "the form was built on a destroyed window";
  EXPECT_TRUE(formWindowsOfThisThread().empty());
  MSG message{};
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a quit message was posted";
}

// Unload waits on others (the tray's on the shell), and meanwhile the window takes what other
// programs send it: a second close, or the end of the session. Sent to itself from inside Unload
// here, which reaches the window the same way. The window unloads once.
TEST(Win32FormBuilder, ACloseOrTheEndOfTheSessionDuringUnloadUnloadsNoSecondTime) {
  const UINT kinds[] = {WM_CLOSE, WM_ENDSESSION};
  for (const UINT first : kinds) {
    for (const UINT during : kinds) {
      SCOPED_TRACE(testing::Message() << std::hex << "first 0x" << first << ", during Unload 0x" << during);
      fake::FakeWindowSystem windows;
      forms::FormDesc form = plainForm();
      int unloads = 0;
      HWND window = nullptr;
      form.bindings.push_back({form.name, forms::EventKind::Unload, [&](const forms::EventArgs&) {
                                 if (++unloads == 1) SendMessageW(window, during, TRUE, 0);
                               }});
      NativeForm built(form, windows);
      window = built.window();
      SendMessageW(window, first, TRUE, 0);
      EXPECT_EQ(unloads, 1);
      EXPECT_FALSE(IsWindow(window));
      MSG message{};
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      }
    }
  }
}

// Another program refused WM_QUERYENDSESSION: the system tells each window that agreed that the
// session goes on (wParam FALSE), and the program, its tray icon with it, stays as it was.
TEST(Win32FormBuilder, AnEndOfTheSessionThatWasCancelledUnloadsNothing) {
  fake::FakeWindowSystem windows;
  forms::FormDesc form = plainForm();
  int unloads = 0;
  form.bindings.push_back({form.name, forms::EventKind::Unload, [&](const forms::EventArgs&) { ++unloads; }});
  NativeForm built(form, windows);
  SendMessageW(built.window(), WM_QUERYENDSESSION, 0, 0);
  SendMessageW(built.window(), WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(unloads, 0);
  EXPECT_TRUE(IsWindow(built.window()));
  MSG message{};
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a quit message was posted";
}

TEST(Win32FormBuilder, NoCaptionNoControlBoxGivesAPopupWithoutTitleBarOrTaskbarEntry) {
  fake::FakeWindowSystem windows;
  const forms::FormDesc form = plainForm();
  NativeForm built(form, windows);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(built.window(), GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(built.window(), GWL_EXSTYLE));
  EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_DLGFRAME));
  EXPECT_EQ(style & WS_SYSMENU, 0u);
  EXPECT_NE(style & WS_POPUP, 0u);
  EXPECT_NE(exStyle & WS_EX_TOOLWINDOW, 0u);
  RECT client{};
  GetClientRect(built.window(), &client);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(client.right, (1500 * dpi + 720) / 1440);
  EXPECT_EQ(client.bottom, (750 * dpi + 720) / 1440);
}

// The tray's information window: hiding its only menu takes the bar away and
// gives its height to the client area; the window keeps its outer size.
TEST(Win32FormBuilder, HidingEveryMenuRemovesTheBarAndKeepsTheOuterSize) {
  fake::FakeWindowSystem windows;
  forms::FormDesc form = plainForm();
  form.caption = u"M";
  form.border = forms::Border::Sizable;
  form.controlBox = true;
  form.showInTaskbar = true;
  form.controls[0].kind = forms::ControlKind::Label;
  form.controls[0].tabIndex = -1;
  form.controls[0].bordered = true;
  form.controls[0].align = forms::Align::Center;
  form.menus.push_back(forms::MenuDesc{"mnuTray", u"右クリック", forms::Key::None, true,
                                       {forms::MenuDesc{"mnuEnd", u"終了", forms::Key::None, true, {}}}});
  NativeForm built(form, windows);
  ASSERT_NE(GetMenu(built.window()), nullptr);
  const SIZE before = built.outerSize();
  RECT clientBefore{};
  GetClientRect(built.window(), &clientBefore);

  built.setVisible("mnuTray", false);
  EXPECT_EQ(GetMenu(built.window()), nullptr);
  const SIZE after = built.outerSize();
  EXPECT_EQ(after.cx, before.cx);
  EXPECT_EQ(after.cy, before.cy);
  RECT clientAfter{};
  GetClientRect(built.window(), &clientAfter);
  EXPECT_GT(clientAfter.bottom, clientBefore.bottom);

  built.setVisible("mnuTray", true);
  EXPECT_NE(GetMenu(built.window()), nullptr);
  EXPECT_THROW(built.setVisible("mnuNone", false), PlatformError);

  HWND label = FindWindowExW(built.window(), nullptr, L"STATIC", nullptr);
  ASSERT_NE(label, nullptr);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(label, GWL_STYLE));
  EXPECT_NE(style & WS_BORDER, 0u);
  EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(SS_CENTER));
}

// The box of a built form, at the end of `start`, with the focus.
HWND textBoxHolding(const NativeForm& built, const std::wstring& start) {
  HWND box = FindWindowExW(built.window(), nullptr, L"Edit", nullptr);
  if (!box) return nullptr;
  SetWindowTextW(box, start.c_str());
  SetFocus(box);
  SendMessageW(box, EM_SETSEL, start.size(), start.size());
  return box;
}

std::wstring textOf(HWND box) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(box)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(box, text.data(), static_cast<int>(text.size()))));
  return text;
}

forms::FormDesc formWithTextBox() {
  forms::FormDesc form = plainForm();
  form.controls.push_back(contract::limitedBox({15, 330, 1200, 300}, 1));
  return form;
}

// An input method hands over a character outside the BMP as two WM_IME_CHAR
// units, or its whole result at once in WM_IME_COMPOSITION: at the limit,
// both halves of a pair go in or neither, and a result takes what fits.
TEST(Win32FormBuilder, InputMethodTextIsHeldToTheLimitWithoutCuttingAPair) {
  const std::wstring a49(49, L'a');
  const std::wstring a48(48, L'a');
  const std::wstring pair = L"\U0001F600";
  struct Case {
    const char* what;
    std::wstring start;
    bool asComposition;
    std::wstring sent;
    std::wstring expected;
  } cases[] = {
      {"WM_IME_CHAR pair, one unit left", a49, false, pair, a49},
      {"WM_IME_CHAR pair that fits", a48, false, pair, a48 + pair},
      {"WM_IME_CHAR pair, then a character", a49, false, pair + L"x", a49 + L"x"},
      {"result of three where one fits", a49, true, L"日本語", a49 + L"日"},
      {"result with a pair, one unit left", a48, true, L"日" + pair, a48 + L"日"},
      {"result that fits", L"", true, L"日本語" + pair, L"日本語" + pair},
  };
  fake::FakeWindowSystem windows;
  const forms::FormDesc form = formWithTextBox();
  NativeForm built(form, windows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND box = textBoxHolding(built, c.start);
    ASSERT_NE(box, nullptr);
    if (!c.asComposition) {
      for (wchar_t unit : c.sent) SendMessageW(box, WM_IME_CHAR, unit, 1);
    } else {
      HIMC context = ImmGetContext(box);
      ASSERT_NE(context, nullptr);
      ImmSetOpenStatus(context, TRUE);
      // The input method's own way to a result: a composition, then completed.
      ASSERT_TRUE(ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(c.sent.c_str()),
                                           static_cast<DWORD>(c.sent.size() * sizeof(wchar_t)), nullptr, 0));
      ASSERT_TRUE(ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
      ImmReleaseContext(box, context);
    }
    // The box may turn what it is sent into posted messages (WM_IME_CHAR
    // into WM_CHAR): handle them all.
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    EXPECT_EQ(textOf(box), c.expected);
  }
}

// A result message with no result behind it, which any program can send the
// box, changes nothing: the selection stays.
TEST(Win32FormBuilder, AnInputMethodResultWithNoTextKeepsTheSelection) {
  fake::FakeWindowSystem windows;
  const forms::FormDesc form = formWithTextBox();
  NativeForm built(form, windows);
  HWND box = textBoxHolding(built, L"abc");
  ASSERT_NE(box, nullptr);
  // The thread's input context keeps the last result of an earlier test.
  HIMC context = ImmGetContext(box);
  ASSERT_NE(context, nullptr);
  ImmSetOpenStatus(context, TRUE);
  ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(L""), 0, nullptr, 0);
  ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
  ASSERT_LE(ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0), 0);
  ImmReleaseContext(box, context);
  SendMessageW(box, EM_SETSEL, 0, -1);
  SendMessageW(box, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  EXPECT_EQ(textOf(box), L"abc");
}

constexpr UINT kGetDpiScaledSize = 0x02E4;  // WM_GETDPISCALEDSIZE, Windows 10 1703

// The child of `form` made for `control`: a window of its class with its caption.
HWND childFor(HWND form, const forms::ControlDesc& control) {
  const wchar_t* windowClass = control.kind == forms::ControlKind::Button    ? L"Button"
                               : control.kind == forms::ControlKind::TextBox ? L"Edit"
                                                                             : L"Static";
  const bool image = control.kind == forms::ControlKind::Image;
  const std::wstring caption(control.caption.begin(), control.caption.end());
  HWND found = nullptr;
  for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    const bool isImage = (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
    if (_wcsicmp(name, windowClass) != 0 || (windowClass == std::wstring(L"Static") && isImage != image)) continue;
    if (!image && textOf(child) != caption) continue;
    if (found) return nullptr;  // two would fit: none is the one
    found = child;
  }
  return found;
}

using contract::TrayFakes;

// The programs' menus as the system holds them (program_menus.h).
std::vector<std::u16string> menuLines(HMENU menu, const std::u16string& indent = u"") {
  std::vector<std::u16string> lines;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_SUBMENU;
    EXPECT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
    wchar_t caption[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), caption, 64, MF_BYPOSITION);
    const std::u16string shown =
        (info.fType & MFT_SEPARATOR) ? u"-" : std::u16string(caption, caption + wcslen(caption));
    lines.push_back(indent + shown);
    if (info.hSubMenu) {
      const std::vector<std::u16string> items = menuLines(info.hSubMenu, indent + u"  ");
      lines.insert(lines.end(), items.begin(), items.end());
    }
  }
  return lines;
}

TEST(Win32FormBuilder, TheProgramsMenusShowTheirItemsInOrder) {
  contract::ProgramMenus menus;
  for (const auto& c : menus.cases()) {
    SCOPED_TRACE(c.program);
    NativeForm built(c.desc, menus.fakes.windows);
    const HMENU bar = GetMenu(built.window());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(menuLines(bar), c.lines);
  }
}

// The forms of the three programs, told as the system tells them when they
// move to a screen of another DPI: first asked for their size there
// (WM_GETDPISCALEDSIZE, which they leave to the system: it writes where the
// sender points), then moved with WM_DPICHANGED to the place the system
// suggests with the size scaled linearly. Each time the client area, every control's
// place and font and the pointer's position in twips are those of the
// description at the new DPI, and twenty round trips free every font and
// icon they replace.
TEST(Win32FormBuilder, AChangeOfDpiLaysEachFormOutAgainAtTheNewDpiAndLeaksNothing) {
  TrayFakes fakes;
  fake::FakeProgram program;
  fake::FakeHelp help;
  fake::FakeWindowSystem& windows = fakes.windows;
  Services services{fakes.store, fakes.clipboard, windows};
  SettingsServices settingsServices{fakes.store, windows, program, help};
  tray::Services& trayServices = fakes.services;
  tray::Form1Data trayData;
  HWND owner = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);

  struct Case {
    const char* program;
    forms::FormDesc desc;
    HWND owner;
  };
  std::vector<Case> cases;
  cases.push_back({"tamsel MForm", settings::MForm(settingsServices), nullptr});
  cases.push_back({"tamsel frmAbout", settings::frmAbout(settingsServices), owner});
  cases.push_back({"tamseltray Form1", tray::Form1(trayServices, trayData), nullptr});
  cases.push_back({"copy Form1", copier::Form1(services), nullptr});
  forms::EventArgs pointer;
  for (Case& c : cases) {
    // The pointer over the window, wherever a form has it (the tray's handler
    // takes only the icon's messages, whose twips follow the screen).
    std::erase_if(c.desc.bindings, [&](const forms::Binding& b) { return b.kind == forms::EventKind::MouseMove; });
    c.desc.bindings.push_back({c.desc.name, forms::EventKind::MouseMove, [&](const forms::EventArgs& a) { pointer = a; }});
  }
  std::vector<std::unique_ptr<NativeForm>> built;
  for (const Case& c : cases) built.push_back(std::make_unique<NativeForm>(c.desc, windows, c.owner));
  const int startDpi = built.front()->dpi();
  ASSERT_NE(startDpi, 144) << "the tests' display is not at 144 DPI";
  LOGFONTW stock{};
  ASSERT_NE(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof stock, &stock), 0);
  std::vector<RECT> startOuter;
  for (const auto& form : built) {
    RECT outer{};
    GetWindowRect(form->window(), &outer);
    startOuter.push_back(outer);
  }

  // Every change is checked with no font to spare but these: a change that
  // kept one font it replaced would run out within the round trips.
  constexpr std::size_t kSpare = 40;
  constexpr int kRoundTrips = 20;
  FontHoard hoard;
  ASSERT_TRUE(hoard.exhausted()) << "the system gave out " << FontHoard::kBound << " fonts";
  hoard.giveBack(kSpare);

  for (int trip = 0; trip < kRoundTrips && !HasFailure(); ++trip) {
    for (const int dpi : {144, startDpi}) {
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const forms::FormDesc& desc = cases[i].desc;
        HWND window = built[i]->window();
        const std::string where = std::string(cases[i].program) + " at " + std::to_string(dpi) + " DPI";
        RECT outer{};
        GetWindowRect(window, &outer);
        SIZE size{outer.right - outer.left, outer.bottom - outer.top};
        SIZE systems = size;
        EXPECT_EQ(SendMessageW(window, kGetDpiScaledSize, static_cast<WPARAM>(dpi), reinterpret_cast<LPARAM>(&size)),
                  DefWindowProcW(window, kGetDpiScaledSize, static_cast<WPARAM>(dpi),
                                 reinterpret_cast<LPARAM>(&systems)))
            << where;
        EXPECT_EQ(size.cx, systems.cx) << where;
        EXPECT_EQ(size.cy, systems.cy) << where;
        size = SIZE{MulDiv(size.cx, dpi, built[i]->dpi()), MulDiv(size.cy, dpi, built[i]->dpi())};
        RECT suggested{outer.left + 7, outer.top + 5, outer.left + 7 + size.cx, outer.top + 5 + size.cy};
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));

        EXPECT_EQ(built[i]->dpi(), dpi) << where;
        RECT now{};
        GetWindowRect(window, &now);
        EXPECT_EQ(now.left, suggested.left) << where;
        EXPECT_EQ(now.top, suggested.top) << where;
        RECT client{};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, forms::twipsToPixels(desc.clientWidth, dpi)) << where;
        EXPECT_EQ(client.bottom, forms::twipsToPixels(desc.clientHeight, dpi)) << where;
        if (dpi == startDpi) {
          EXPECT_EQ(now.right - now.left, startOuter[i].right - startOuter[i].left) << where;
          EXPECT_EQ(now.bottom - now.top, startOuter[i].bottom - startOuter[i].top) << where;
        }
        for (const forms::ControlDesc& control : desc.controls) {
          if (control.kind == forms::ControlKind::Timer) continue;
          HWND child = childFor(window, control);
          ASSERT_NE(child, nullptr) << where << ": " << control.name;
          RECT place{};
          GetWindowRect(child, &place);
          MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
          const bool image = control.kind == forms::ControlKind::Image;
          EXPECT_EQ(place.left, forms::twipsToPixels(control.rect.left, dpi)) << where << ": " << control.name;
          EXPECT_EQ(place.top, forms::twipsToPixels(control.rect.top, dpi)) << where << ": " << control.name;
          EXPECT_EQ(place.right - place.left, image ? 32 : forms::twipsToPixels(control.rect.width, dpi))
              << where << ": " << control.name;
          EXPECT_EQ(place.bottom - place.top, image ? 32 : forms::twipsToPixels(control.rect.height, dpi))
              << where << ": " << control.name;
          if (image) continue;  // no text, no font
          LOGFONTW font{};
          ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)), sizeof font, &font), 0)
              << where << ": " << control.name;
          const LONG height = control.font ? -std::lround(control.font->points * dpi / 72.0)
                                           : MulDiv(stock.lfHeight, dpi, startDpi);
          EXPECT_EQ(font.lfHeight, height) << where << ": " << control.name;
        }
        // Cleared first: the form before at this DPI left the same values.
        pointer = forms::EventArgs{};
        SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(30, 60));
        EXPECT_FLOAT_EQ(pointer.x, static_cast<float>(30 * 1440.0 / dpi)) << where;
        EXPECT_FLOAT_EQ(pointer.y, static_cast<float>(60 * 1440.0 / dpi)) << where;
      }
    }
  }
  // Back at the start DPI, the forms hold what they held before the hoard.
  EXPECT_EQ(hoard.takeWhatIsLeft(), kSpare);
  built.clear();
  DestroyWindow(owner);
}

// Tells `window` of a change to `dpi` as the system does: the size asked
// first, then the place at the window's top left with that size.
void changeDpiOf(HWND window, int dpi) {
  RECT outer{};
  GetWindowRect(window, &outer);
  SIZE size{outer.right - outer.left, outer.bottom - outer.top};
  SendMessageW(window, kGetDpiScaledSize, static_cast<WPARAM>(dpi), reinterpret_cast<LPARAM>(&size));
  RECT suggested{outer.left, outer.top, outer.left + size.cx, outer.top + size.cy};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

// The tray's window as its Load leaves it: both menus hidden, so no bar. A
// change of DPI and back gives it the size it had.
TEST(Win32FormBuilder, TheTrayWindowWithItsMenusHiddenComesBackToItsSizeAfterAChangeOfDpi) {
  TrayFakes fakes;
  fake::FakeWindowSystem& windows = fakes.windows;
  tray::Services& trayServices = fakes.services;
  tray::Form1Data trayData;
  const forms::FormDesc desc = tray::Form1(trayServices, trayData);
  NativeForm built(desc, windows);
  built.setVisible("mnuTray", false);
  built.setVisible("mnuDbl", false);
  ASSERT_EQ(GetMenu(built.window()), nullptr);
  const int startDpi = built.dpi();
  RECT startOuter{};
  RECT startClient{};
  GetWindowRect(built.window(), &startOuter);
  GetClientRect(built.window(), &startClient);

  changeDpiOf(built.window(), 144);
  RECT client{};
  GetClientRect(built.window(), &client);
  // The bar's room is in the client area, as at the build.
  EXPECT_GE(client.bottom, forms::twipsToPixels(desc.clientHeight, 144));
  EXPECT_EQ(client.right, forms::twipsToPixels(desc.clientWidth, 144));

  changeDpiOf(built.window(), startDpi);
  RECT outer{};
  GetWindowRect(built.window(), &outer);
  GetClientRect(built.window(), &client);
  EXPECT_EQ(outer.right - outer.left, startOuter.right - startOuter.left);
  EXPECT_EQ(outer.bottom - outer.top, startOuter.bottom - startOuter.top);
  EXPECT_EQ(client.bottom, startClient.bottom);
}

// The tray's window made as the program makes it: its controls only at the first show, so a
// window that stays hidden never loads the common controls. What Load gave them before is what
// they show, laid out as the description says, at the DPI of a change that came before the show.
TEST(Win32FormBuilder, ControlsMadeAtTheFirstShowKeepWhatTheyWereGivenBefore) {
  TrayFakes fakes;
  tray::Form1Data trayData;
  forms::FormDesc desc = tray::Form1(fakes.services, trayData);
  NativeForm built(desc, fakes.windows, nullptr, Controls::AtFirstShow);
  EXPECT_EQ(GetWindow(built.window(), GW_CHILD), nullptr) << "controls were made before any show";
  const Text information = tray::informationText();
  built.setControlText("Label1", information);
  EXPECT_EQ(built.controlText("Label1"), information);
  EXPECT_EQ(built.controlText("Command1"), u"OK");
  built.setVisible("Command2", false);
  built.setVisible("", false);
  built.setVisible("mnuTray", false);
  built.setVisible("mnuDbl", false);
  EXPECT_THROW(built.setControlText("Timer9", u"x"), PlatformError);
  changeDpiOf(built.window(), 144);
  EXPECT_EQ(GetWindow(built.window(), GW_CHILD), nullptr) << "a change of DPI made the controls";

  built.setVisible("", true);
  for (forms::ControlDesc& control : desc.controls)
    if (control.name == "Label1") control.caption = information;
  for (const forms::ControlDesc& control : desc.controls) {
    HWND child = childFor(built.window(), control);
    ASSERT_NE(child, nullptr) << control.name;
    EXPECT_EQ(IsWindowVisible(child) != FALSE, control.name != "Command2") << control.name;
    RECT place{};
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, built.window(), reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, forms::twipsToPixels(control.rect.left, 144)) << control.name;
    EXPECT_EQ(place.bottom - place.top, forms::twipsToPixels(control.rect.height, 144)) << control.name;
  }
  EXPECT_EQ(built.controlText("Label1"), information);
  // Shown again, nothing is made twice.
  built.setVisible("", false);
  built.setVisible("", true);
  int children = 0;
  for (HWND child = GetWindow(built.window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++children;
  EXPECT_EQ(children, static_cast<int>(desc.controls.size()));
}

// A text Load gives a box before its first show is whole afterwards, however long: as when the
// box was made first, a megabyte record read at Load is saved back whole.
TEST(Win32FormBuilder, ALongTextGivenBeforeTheFirstShowIsWholeAfterIt) {
  forms::FormDesc form = formWithTextBox();
  fake::FakeWindowSystem windows;
  NativeForm built(form, windows, nullptr, Controls::AtFirstShow);
  const Text text(std::size_t{1} << 20, u'字');
  built.setControlText("Text1", text);
  built.setControlText("Command1", text);
  built.setVisible("", true);
  EXPECT_EQ(built.controlText("Text1").size(), text.size());
  EXPECT_TRUE(built.controlText("Text1") == text);
  EXPECT_TRUE(built.controlText("Command1") == text);
}

// Shown by another program rather than by a handler: the same controls, with what Load gave them.
TEST(Win32FormBuilder, AWindowShownFromOutsideBeforeItsFirstShowHasItsControls) {
  TrayFakes fakes;
  tray::Form1Data trayData;
  const forms::FormDesc desc = tray::Form1(fakes.services, trayData);
  NativeForm built(desc, fakes.windows, nullptr, Controls::AtFirstShow);
  const Text information = tray::informationText();
  built.setControlText("Label1", information);
  built.setVisible("", false);
  ShowWindow(built.window(), SW_SHOWNOACTIVATE);
  forms::FormDesc shown = desc;
  for (forms::ControlDesc& control : shown.controls)
    if (control.name == "Label1") control.caption = information;
  for (const forms::ControlDesc& control : shown.controls)
    EXPECT_NE(childFor(built.window(), control), nullptr) << control.name;
}

// A shown form with a minimize button, in the taskbar.
forms::FormDesc minimizableForm(const char16_t* caption) {
  forms::FormDesc desc = plainForm();
  desc.controlBox = true;
  desc.minButton = true;
  desc.caption = caption;
  desc.showInTaskbar = true;
  return desc;
}

// Minimized when its screen changes DPI: restored, the window has the client
// size its controls were laid out for.
TEST(Win32FormBuilder, AWindowMinimizedAtAChangeOfDpiIsRestoredAtTheNewSize) {
  fake::FakeWindowSystem windows;
  const forms::FormDesc desc = minimizableForm(u"FormT");
  NativeForm built(desc, windows);
  ShowWindow(built.window(), SW_SHOWNORMAL);
  ShowWindow(built.window(), SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(built.window()));
  const int dpi = built.dpi() == 144 ? 96 : 144;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(built.window(), &placement);
  // The system suggests the restored place, at the new DPI.
  SIZE size{placement.rcNormalPosition.right - placement.rcNormalPosition.left,
            placement.rcNormalPosition.bottom - placement.rcNormalPosition.top};
  SendMessageW(built.window(), kGetDpiScaledSize, static_cast<WPARAM>(dpi), reinterpret_cast<LPARAM>(&size));
  RECT suggested{placement.rcNormalPosition.left, placement.rcNormalPosition.top,
                 placement.rcNormalPosition.left + size.cx, placement.rcNormalPosition.top + size.cy};
  SendMessageW(built.window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  ShowWindow(built.window(), SW_RESTORE);
  RECT client{};
  GetClientRect(built.window(), &client);
  EXPECT_EQ(client.right, forms::twipsToPixels(desc.clientWidth, dpi));
  EXPECT_EQ(client.bottom, forms::twipsToPixels(desc.clientHeight, dpi));
}

// A DPI no screen has, from whoever sends it: the size is not offered and the
// window keeps its layout.
TEST(Win32FormBuilder, ADpiNoScreenHasIsRefused) {
  fake::FakeWindowSystem windows;
  const forms::FormDesc desc = plainForm();
  NativeForm built(desc, windows);
  const int startDpi = built.dpi();
  for (const WPARAM dpi : {WPARAM{1}, WPARAM{2}, WPARAM{65535}, WPARAM{0x7fffffff}, WPARAM{0x80000000},
                           WPARAM{0xffffffff}}) {
    SIZE size{-7, -7};
    EXPECT_NE(SendMessageW(built.window(), kGetDpiScaledSize, dpi, reinterpret_cast<LPARAM>(&size)), TRUE)
        << dpi << ": offered " << size.cx << " x " << size.cy;
  }
  for (const int dpi : {1, 2, 47, 961, 65535}) {
    changeDpiOf(built.window(), dpi);
    EXPECT_EQ(built.dpi(), startDpi) << dpi;
    RECT client{};
    GetClientRect(built.window(), &client);
    EXPECT_EQ(client.right, forms::twipsToPixels(desc.clientWidth, startDpi)) << dpi;
  }
  // Across and down apart: no screen's either.
  RECT outer{};
  GetWindowRect(built.window(), &outer);
  SendMessageW(built.window(), WM_DPICHANGED, MAKEWPARAM(144, 96), reinterpret_cast<LPARAM>(&outer));
  EXPECT_EQ(built.dpi(), startDpi);

  // A screen's DPI at which the window would be larger than any window can be.
  forms::FormDesc large = plainForm();
  large.clientWidth = 50000;  // 3333 pixels at 96 DPI, 33333 at 960
  NativeForm wide(large, windows);
  changeDpiOf(wide.window(), 960);
  EXPECT_EQ(wide.dpi(), startDpi);
  RECT client{};
  GetClientRect(wide.window(), &client);
  EXPECT_EQ(client.right, forms::twipsToPixels(large.clientWidth, startDpi));
}

struct DpiSend {
  HWND window;
  RECT place;
};

DWORD WINAPI sendDpiChange(void* parameter) {
  auto* send = static_cast<DpiSend*>(parameter);
  SendMessageW(send->window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&send->place));
  return 0;
}

// WM_DPICHANGED from another thread (the same as from another process, whose
// pointer points at nothing here): its place is not read. The window is laid
// out at the new DPI where it is.
TEST(Win32FormBuilder, AChangeOfDpiFromAnotherThreadKeepsTheWindowWhereItIs) {
  fake::FakeWindowSystem windows;
  const forms::FormDesc desc = plainForm();
  NativeForm built(desc, windows);
  RECT before{};
  GetWindowRect(built.window(), &before);
  DpiSend send{built.window(), RECT{before.left + 300, before.top + 200, before.left + 900, before.top + 700}};
  HANDLE sender = CreateThread(nullptr, 0, &sendDpiChange, &send, 0, nullptr);
  ASSERT_NE(sender, nullptr);
  // The sent message is handled here, while this thread waits for the sender to end.
  bool ended = false;
  for (const DWORD start = GetTickCount(); !ended && GetTickCount() - start < 10000;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &sender, FALSE, 1000, QS_ALLINPUT);
    ended = woke == WAIT_OBJECT_0;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  CloseHandle(sender);
  ASSERT_TRUE(ended) << "the sending thread did not end";
  EXPECT_EQ(built.dpi(), 144);
  RECT now{};
  GetWindowRect(built.window(), &now);
  EXPECT_EQ(now.left, before.left);
  EXPECT_EQ(now.top, before.top);
  RECT client{};
  GetClientRect(built.window(), &client);
  EXPECT_EQ(client.right, forms::twipsToPixels(desc.clientWidth, 144));
  EXPECT_EQ(client.bottom, forms::twipsToPixels(desc.clientHeight, 144));
}

// A window hidden while minimized stays hidden through a change of DPI.
TEST(Win32FormBuilder, AHiddenMinimizedWindowStaysHiddenAtAChangeOfDpi) {
  fake::FakeWindowSystem windows;
  const forms::FormDesc desc = minimizableForm(u"FormH");
  NativeForm built(desc, windows);
  ShowWindow(built.window(), SW_SHOWNORMAL);
  ShowWindow(built.window(), SW_MINIMIZE);
  ShowWindow(built.window(), SW_HIDE);
  ASSERT_TRUE(IsIconic(built.window()));
  ASSERT_FALSE(IsWindowVisible(built.window()));
  const int dpi = built.dpi() == 144 ? 96 : 144;
  RECT outer{};
  GetWindowRect(built.window(), &outer);
  SendMessageW(built.window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&outer));
  EXPECT_EQ(built.dpi(), dpi);
  EXPECT_FALSE(IsWindowVisible(built.window()));
  // Shown and restored later, at the new DPI's size.
  ShowWindow(built.window(), SW_RESTORE);
  EXPECT_FALSE(IsIconic(built.window()));
  RECT client{};
  GetClientRect(built.window(), &client);
  EXPECT_EQ(client.right, forms::twipsToPixels(desc.clientWidth, dpi));
  EXPECT_EQ(client.bottom, forms::twipsToPixels(desc.clientHeight, dpi));
}
}  // namespace
}  // namespace tamsel::win32
