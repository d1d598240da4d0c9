// The window builder suite on the Win32 window system under Wine: the real
// run() and its message loop, input as the EDIT control receives it
// (WM_CHAR per UTF-16 unit, WM_PASTE from the system clipboard, an input
// method's result through IMM), keys posted to the focused box.

// clang-format off
#include <windows.h>
#include <imm.h>
// clang-format on

#include <cstring>
#include <memory>

#include "platform/win32/win32_text.h"
#include "platform/win32/win32_window_system.h"
#include "ticking_form.h"
#include "window_builder_contract.h"

namespace tamsel::contract {
namespace {

class Win32WindowBuilderEnvironment : public WindowBuilderEnvironment {
 public:
  Win32WindowBuilderEnvironment()
      : clipboardOwner_(CreateWindowExW(0, L"STATIC", L"tamsel contract", WS_POPUP, 0, 0, 1, 1, nullptr,
                                        nullptr, GetModuleHandleW(nullptr), nullptr)) {}
  ~Win32WindowBuilderEnvironment() override {
    if (clipboardOwner_) DestroyWindow(clipboardOwner_);
  }

  void run(const forms::FormDesc& form, const std::function<void()>& whileShown) override {
    windows_ = std::make_unique<win32::Win32WindowSystem>("contract");
    // A thread timer's callback is dispatched by run()'s own loop once the
    // window is up; it ends the loop when the test is done.
    current_ = &whileShown;
    running_ = this;
    const UINT_PTR timer = SetTimer(nullptr, 0, 1, &Win32WindowBuilderEnvironment::whileRunning);
    ASSERT_NE(timer, 0u);
    timer_ = timer;
    try {
      windows_->run(form);
    } catch (...) {
      KillTimer(nullptr, timer_);
      windows_.reset();
      throw;
    }
    // The window goes with its window system.
    windows_.reset();
  }

  WindowSystem& windows() override { return *windows_; }
  WindowOperations& operations() override { return *windows_; }

  bool anyWindow() override { return FindWindowW(L"TamselForm", nullptr) != nullptr; }

  void type(const std::string& box, const Text& text, At at) override {
    const HWND edit = placeCaret(box, at);
    for (char16_t unit : text) PostMessageW(edit, WM_CHAR, unit, 1);
    windows_->letEventsRun();
  }

  void paste(const std::string& box, const Text& text, At at) override {
    ASSERT_TRUE(OpenClipboard(clipboardOwner_));
    EmptyClipboard();
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    EXPECT_TRUE(SetClipboardData(CF_UNICODETEXT, memory));
    CloseClipboard();
    SendMessageW(placeCaret(box, at), WM_PASTE, 0, 0);
    windows_->letEventsRun();
  }

  void commit(const std::string& box, const Text& text, At at) override {
    const HWND edit = placeCaret(box, at);
    HIMC context = ImmGetContext(edit);
    ASSERT_NE(context, nullptr);
    ImmSetOpenStatus(context, TRUE);
    // The input method's own way to a result: a composition, then completed.
    std::wstring units = win32::toWide(text);
    EXPECT_TRUE(ImmSetCompositionStringW(context, SCS_SETSTR, units.data(),
                                         static_cast<DWORD>(units.size() * sizeof(wchar_t)), nullptr, 0));
    EXPECT_TRUE(ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
    ImmReleaseContext(edit, context);
    windows_->letEventsRun();
  }

  void press(forms::Key key) override {
    const HWND focus = GetFocus();
    wchar_t name[16] = {};
    GetClassNameW(focus, name, 16);
    EXPECT_EQ(std::wstring(name), L"Edit") << "the focus is not in the text box";
    const auto vk = static_cast<WPARAM>(virtualKey(key));
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC)) << 16;
    // As the keyboard queues it for the focused window.
    PostMessageW(focus, WM_KEYDOWN, vk, scan | 1);
    PostMessageW(focus, WM_KEYUP, vk, scan | 1 | (LPARAM{3} << 30));
    windows_->letEventsRun();
  }

  std::vector<Text> menuBar() override {
    std::vector<Text> shown;
    HMENU bar = GetMenu(windows_->startupWindow());
    if (!bar) return shown;
    for (int i = 0; i < GetMenuItemCount(bar); ++i) {
      wchar_t caption[64] = {};
      const int length = GetMenuStringW(bar, static_cast<UINT>(i), caption, 64, MF_BYPOSITION);
      shown.push_back(win32::fromWide(caption, static_cast<std::size_t>(length)));
    }
    return shown;
  }

 private:
  static int virtualKey(forms::Key key) {
    switch (key) {
      case forms::Key::None:
        break;
      case forms::Key::F1:
        return VK_F1;
      case forms::Key::F2:
        return VK_F2;
      case forms::Key::F4:
        return VK_F4;
      case forms::Key::F6:
        return VK_F6;
    }
    return 0;
  }

  // The running window's text box (it has one), the caret at the end of its text.
  HWND placeCaret(const std::string& box, At at) {
    const Text text = windows_->controlText(box);  // throws for a name without a box
    HWND edit = FindWindowExW(windows_->startupWindow(), nullptr, L"Edit", nullptr);
    EXPECT_NE(edit, nullptr) << box;
    // The whole text selected, as Ctrl+A selects it, or the caret at the end.
    SendMessageW(edit, EM_SETSEL, at == At::OverAll ? 0 : text.size(), text.size());
    return edit;
  }

  static void CALLBACK whileRunning(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    Win32WindowBuilderEnvironment* self = running_;
    try {
      (*self->current_)();
    } catch (const std::exception& failure) {
      ADD_FAILURE() << "while the window ran: " << failure.what();
    }
    PostQuitMessage(0);
  }

  // One environment runs at a time, on the test's thread.
  static Win32WindowBuilderEnvironment* running_;
  HWND clipboardOwner_;
  std::unique_ptr<win32::Win32WindowSystem> windows_;
  const std::function<void()>* current_ = nullptr;
  UINT_PTR timer_ = 0;
};

Win32WindowBuilderEnvironment* Win32WindowBuilderEnvironment::running_ = nullptr;

std::unique_ptr<WindowBuilderEnvironment> makeWin32Builder() {
  return std::make_unique<Win32WindowBuilderEnvironment>();
}

INSTANTIATE_TEST_SUITE_P(Win32, WindowBuilderContract, ::testing::Values(&makeWin32Builder));

// Handles messages until the condition holds or 10 s pass; whether it held.
template <typename Condition>
bool letEventsRunUntil(WindowOperations& operations, Condition condition) {
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (!condition() && GetTickCount64() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    operations.letEventsRun();
  }
  return condition();
}

int ownTicks = 0;
void CALLBACK countOwnTick(HWND, UINT, UINT_PTR, DWORD) {
  ++ownTicks;
}

// The failure report's message box runs its own loop, and a loaded window
// (a dialog) stays enabled beside it: silenced, it too runs no binding.
TEST(Win32WindowSystem, SilenceReachesALoadedWindowsTimersAndButtons) {
  forms::FormDesc startup;
  startup.name = "FormS";
  startup.caption = u"S";
  startup.clientWidth = 1500;
  startup.clientHeight = 750;
  int ticks = 0;
  int clicks = 0;
  const forms::FormDesc dialog = tickingForm("FormD", ticks, clicks);

  Win32WindowBuilderEnvironment env;
  env.run(startup, [&] {
    auto& windows = static_cast<win32::Win32WindowSystem&>(env.windows());
    windows.load(dialog);
    const auto window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(windows.windowHandle("FormD")));
    const HWND command1 = FindWindowExW(window, nullptr, L"Button", nullptr);
    ASSERT_NE(command1, nullptr);
    ASSERT_TRUE(letEventsRunUntil(env.operations(), [&] { return ticks >= 2; }))
        << "the 1 ms timer did not tick";
    SendMessageW(command1, BM_CLICK, 0, 0);
    ASSERT_EQ(clicks, 1);

    windows.silence();
    const int ticksBefore = ticks;
    // A 1 ms thread timer of the test's own ticks where the window's would.
    ownTicks = 0;
    const UINT_PTR alongside = SetTimer(nullptr, 0, 1, &countOwnTick);
    ASSERT_NE(alongside, 0u);
    EXPECT_TRUE(letEventsRunUntil(env.operations(), [&] { return ownTicks >= 20; }));
    KillTimer(nullptr, alongside);
    SendMessageW(command1, BM_CLICK, 0, 0);
    EXPECT_EQ(ticks, ticksBefore);
    EXPECT_EQ(clicks, 1);
  });
}

}  // namespace
}  // namespace tamsel::contract
