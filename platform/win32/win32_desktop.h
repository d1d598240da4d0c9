#pragma once

// The Win32 desktop of the tray resident:
// - Win32NotifyIcon: Shell_NotifyIconA on a hidden top-level window of its own, which receives the
//   icon's callback messages (and nothing else: it is never shown, so no pointer moves over it) and
//   the shell's "TaskbarCreated" broadcast, on which it adds the icon again; another program's WM_CLOSE
//   does not close it. Shell_NotifyIconA and SetForegroundWindow are bound by name at first use.
// - Win32SingleInstance: a named mutex in the session's Local\ namespace.
// - Win32Sounds: MessageBeep(MB_OK) and MessageBeep(MB_ICONHAND).
// - Win32Screen: the screen in twips from its size in pixels and its DPI.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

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
  bool shell(DWORD message, const NotifyIconRecord& record);

  HWND window_ = nullptr;
  UINT taskbarCreated_ = 0;
  std::optional<NotifyIconRecord> wanted_;
  Listener listener_;
  std::vector<HICON> icons_;
};

class Win32SingleInstance : public SingleInstance {
 public:
  // `program` names the mutex: one per program and session.
  explicit Win32SingleInstance(std::string program) : program_(std::move(program)) {}
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;
  ~Win32SingleInstance() override;
  bool anotherRuns() override;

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
