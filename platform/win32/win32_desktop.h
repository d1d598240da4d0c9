#pragma once

// The Win32 desktop of the tray resident:
// - Win32NotifyIcon: Shell_NotifyIconA on a hidden top-level window of its own, which receives the
//   icon's callback messages (and nothing else: it is never shown, so no pointer moves over it), the
//   shell's "TaskbarCreated" broadcast and a second start's request, on each of which it shows the
//   icon again; a refused icon is tried again on a timer (forms/backoff.h). A second right press on
//   the icon while its pop-up menu is open closes the menu and is reported as the right double-click
//   the menu took. Another program's WM_CLOSE does not close it. Shell_NotifyIconA and
//   SetForegroundWindow are bound by name at first use.
// - Win32SingleInstance: a named mutex in the session's Local\ namespace; a second start asks the
//   running one's icon window, found on this desktop, to show its icon.
// - Win32Sounds: MessageBeep(MB_OK) and MessageBeep(MB_ICONHAND).
// - Win32Screen: the screen in twips from its size in pixels and its DPI.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "forms/backoff.h"
#include "forms/desktop.h"

namespace tamsel::win32 {

class Win32NotifyIcon : public NotifyIcon {
 public:
  Win32NotifyIcon() = default;
  Win32NotifyIcon(const Win32NotifyIcon&) = delete;
  Win32NotifyIcon& operator=(const Win32NotifyIcon&) = delete;
  ~Win32NotifyIcon() override;

  std::uint32_t windowHandle() override;
  std::uint32_t iconHandle(const std::string& resource) override;
  std::string toSystemCodePage(const Text& text) override;
  bool add(const NotifyIconRecord& record) override;
  bool remove(const NotifyIconRecord& record) override;
  bool bringToForeground() override;
  void listen(Listener listener) override;

  // The hidden window, created at first use; pop-up menus of the icon are owned by it.
  HWND window();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK menuFilter(int code, WPARAM wParam, LPARAM lParam);
  bool shell(DWORD message, const NotifyIconRecord& record);
  // The wanted icon where the shell shows it, unchanged when it is there already; tried again
  // later when refused. Failures stay inside: it runs from the window procedure.
  void showAgain();
  void retryLater();
  void stopRetrying();
  // Whether a message the pop-up menu's loop is about to handle is a second right press on the icon.
  bool secondRightPress(const MSG& message) const;
  // A message time (tick count) at most the system's double-click time after the opening press.
  bool withinDoubleClickTime(DWORD time) const;

  HWND window_ = nullptr;
  UINT taskbarCreated_ = 0;
  UINT showRequest_ = 0;
  std::optional<NotifyIconRecord> wanted_;
  Listener listener_;
  std::vector<HICON> icons_;
  Backoff retries_;
  bool retrying_ = false;
  // The right press that opened the pop-up menu: where and when the shell saw it.
  POINT pressAt_{};
  DWORD pressTime_ = 0;
  bool inRightPress_ = false;
  HHOOK menuHook_ = nullptr;
  bool doubleClicked_ = false;
  bool endMenuNow_ = false;
};

class Win32SingleInstance : public SingleInstance {
 public:
  // `program` names the mutex: one per program and session.
  explicit Win32SingleInstance(std::string program) : program_(std::move(program)) {}
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;
  ~Win32SingleInstance() override;
  bool anotherRuns() override;
  void askRunningToShowIcon() override;

 private:
  std::string program_;
  HANDLE mutex_ = nullptr;
};

class Win32Sounds : public Sounds {
 public:
  void play(Sound sound) override;
};

class Win32Screen : public Screen {
 public:
  ScreenMetrics metrics() override;
};

}  // namespace tamsel::win32
