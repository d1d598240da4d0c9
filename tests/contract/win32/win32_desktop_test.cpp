// The notification-icon and single-instance suites against the real shell
// (Wine's explorer in the tests' session) and the session's Local\ namespace.

#include "platform/win32/win32_desktop.h"

#include <shellapi.h>
#include <windows.h>

#include "desktop_contract.h"

namespace tamsel::contract {
namespace {

using ShellNotifyIconA = BOOL(WINAPI*)(DWORD, void*);

// The shell, called as any other program calls it.
BOOL callShell(DWORD message, const NotifyIconRecord& record) {
  static const auto notify = reinterpret_cast<ShellNotifyIconA>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"shell32.dll"), "Shell_NotifyIconA")));
  NotifyIconRecord copy = record;
  return notify(message, copy.data());
}

class ShellEnvironment : public NotifyIconEnvironment {
 public:
  NotifyIcon& icon() override { return icon_; }
  std::uint32_t someIcon() override {
    return static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(LoadIconW(nullptr, IDI_APPLICATION)));
  }
  // Only an icon the shell has can be modified.
  bool shown(const NotifyIconRecord& record) override { return callShell(NIM_MODIFY, record) != FALSE; }
  void restartShell(const NotifyIconRecord& record) override {
    callShell(NIM_DELETE, record);
    // As Explorer announces itself: to every top-level window.
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  }
  void sendFromShell(const NotifyIconRecord& record, int mouseMessage) override {
    PostMessageW(icon_.window(), notify_icon::read32(record, notify_icon::kCallbackMessage),
                 notify_icon::read32(record, notify_icon::kId), static_cast<LPARAM>(mouseMessage));
  }
  // What the shell and the broadcast posted is already in this thread's queue: handling the queue
  // until it is empty handles it all.
  bool settle(const std::function<bool()>& done) override {
    MSG message;
    for (int handled = 0; !done() && handled < 10000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
         ++handled)
      DispatchMessageW(&message);
    return done();
  }
  // The shell takes one icon of a window and id: one the test adds first makes it refuse ours.
  void refuseNextAdd(const NotifyIconRecord& record) override { callShell(NIM_ADD, record); }
  void stopRefusing(const NotifyIconRecord& record) override { callShell(NIM_DELETE, record); }
  bool waitFor(const std::function<bool()>& done) override {
    // The first retry waits a quarter of a second; a loaded machine gets ample time.
    const DWORD start = GetTickCount();
    while (!settle(done) && GetTickCount() - start < 20000)
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT);
    return done();
  }

 private:
  win32::Win32NotifyIcon icon_;
};

class MutexEnvironment : public SingleInstanceEnvironment {
 public:
  std::unique_ptr<SingleInstance> open() override {
    return std::make_unique<win32::Win32SingleInstance>("tamsel_contract");
  }
};

std::unique_ptr<NotifyIconEnvironment> makeShell() {
  return std::make_unique<ShellEnvironment>();
}
std::unique_ptr<SingleInstanceEnvironment> makeMutex() {
  return std::make_unique<MutexEnvironment>();
}

INSTANTIATE_TEST_SUITE_P(Win32, NotifyIconContract, ::testing::Values(&makeShell));
INSTANTIATE_TEST_SUITE_P(Win32, SingleInstanceContract, ::testing::Values(&makeMutex));

TEST(Win32NotifyIcon, WindowIsATopLevelWindowNeverShown) {
  win32::Win32NotifyIcon icon;
  const HWND window = icon.window();
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow()) << "message-only windows miss broadcasts";
  EXPECT_FALSE(IsWindowVisible(window));
}

TEST(Win32NotifyIcon, CloseFromAnotherProgramKeepsTheWindowAndTheIcon) {
  // No user can close the never-shown window; a program that does must not leave a resident
  // without its icon and the shell's broadcast, which nobody could reach or end.
  ShellEnvironment env;
  NotifyIconRecord nid{};
  tray::fillRecord(nid, env.icon().windowHandle(), env.someIcon());
  ASSERT_TRUE(env.icon().add(nid));
  const HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(env.icon().windowHandle()));
  PostMessageW(window, WM_CLOSE, 0, 0);
  env.settle([] { return false; });
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(env.shown(nid));
  env.restartShell(nid);
  EXPECT_TRUE(env.settle([&] { return env.shown(nid); })) << "the broadcast still reaches it";
  EXPECT_TRUE(env.icon().remove(nid));
}

TEST(Win32NotifyIcon, ShellStartAnnouncedWhileTheIconIsRemovedLeavesNoIcon) {
  // The removal waits on the shell, and meanwhile this thread takes the messages other threads
  // send it: a restarted shell's "TaskbarCreated" (sent, not posted), here queued by another
  // thread before the removal begins.
  ShellEnvironment env;
  NotifyIconRecord nid{};
  tray::fillRecord(nid, env.icon().windowHandle(), env.someIcon());
  ASSERT_TRUE(env.icon().add(nid));
  const HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(env.icon().windowHandle()));
  struct Send {
    HWND window;
    static DWORD WINAPI run(void* data) {
      const HWND to = static_cast<Send*>(data)->window;
      return SendNotifyMessageW(to, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0) ? 0 : 1;
    }
  } send{window};
  HANDLE thread = CreateThread(nullptr, 0, &Send::run, &send, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD sent = 1;
  GetExitCodeThread(thread, &sent);
  CloseHandle(thread);
  ASSERT_EQ(sent, 0u);
  EXPECT_TRUE(env.icon().remove(nid));
  env.settle([] { return false; });
  EXPECT_FALSE(env.shown(nid)) << "the icon came back after its removal";
  callShell(NIM_DELETE, nid);
}

TEST(Win32NotifyIcon, TipInTheJapaneseCodePage) {
  win32::Win32NotifyIcon icon;
  ASSERT_EQ(GetACP(), 932u) << "the tests' session runs in the Japanese locale";
  EXPECT_EQ(icon.toSystemCodePage(u"日本"), "\x93\xfa\x96\x7b");
}

TEST(Win32Screen, TwipsFromPixelsAndDpi) {
  const ScreenMetrics metrics = win32::Win32Screen().metrics();
  EXPECT_EQ(metrics.twipsPerPixelX, 15.0f) << "the tests' display is at 96 DPI";
  EXPECT_EQ(metrics.width, static_cast<float>(GetSystemMetrics(SM_CXSCREEN)) * 15.0f);
  EXPECT_EQ(metrics.height, static_cast<float>(GetSystemMetrics(SM_CYSCREEN)) * 15.0f);
}

}  // namespace
}  // namespace tamsel::contract
