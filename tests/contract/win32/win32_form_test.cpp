// The window builder refuses what it cannot build yet, before any window
// exists, instead of showing a window that silently lacks it.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "forms/failure.h"
#include "platform/fake/fake_platform.h"
#include "platform/win32/win32_form.h"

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

TEST(Win32FormBuilder, UnsupportedKindsAndOptionsFailAtBuildTime) {
  struct Case {
    const char* what;
    std::function<void(forms::FormDesc&)> change;
  };
  const Case cases[] = {
      {"an image", [](auto& f) { f.controls[0].kind = forms::ControlKind::Image; }},
      {"a hidden menu", [](auto& f) { f.menus.push_back(forms::MenuDesc{"mnuFile", u"ファイル(&F)", forms::Key::None, false, {}}); }},
      {"a submenu", [](auto& f) {
         forms::MenuDesc inner{"mnuInner", u"内", forms::Key::None, true, {}};
         forms::MenuDesc item{"mnuItem", u"項目", forms::Key::None, true, {inner}};
         f.menus.push_back(forms::MenuDesc{"mnuFile", u"ファイル(&F)", forms::Key::None, true, {item}});
       }},
      {"a click on a separator", [](auto& f) {
         f.menus.push_back(forms::MenuDesc{"mnuFile", u"ファイル(&F)", forms::Key::None, true,
                                           {forms::MenuDesc{"Sen0", u"-", forms::Key::None, true, {}}}});
         f.bindings.push_back({"Sen0", forms::EventKind::Click, {}});
       }},
      {"a window picture that is not a resource", [](auto& f) { f.picture = "no_such_picture"; }},
      {"a default button", [](auto& f) { f.controls[0].isDefault = true; }},
      {"a bordered label", [](auto& f) {
         f.controls[0].kind = forms::ControlKind::Label;
         f.controls[0].tabIndex = -1;
         f.controls[0].bordered = true;
       }},
      {"a length limit on a button", [](auto& f) { f.controls[0].maxLength = 50; }},
      {"an Unload handler", [](auto& f) { f.bindings.push_back({"FormT", forms::EventKind::Unload, {}}); }},
      {"a mouse-move handler", [](auto& f) { f.bindings.push_back({"FormT", forms::EventKind::MouseMove, {}}); }},
      {"a timer event on a button", [](auto& f) { f.bindings.push_back({"Command1", forms::EventKind::Timer, {}}); }},
      {"a handler bound to nothing", [](auto& f) { f.bindings.push_back({"Command9", forms::EventKind::Click, {}}); }},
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

}  // namespace
}  // namespace tamsel::win32
