#pragma once

// The Linux desktop of the tray resident:
// - QtNotifyIcon: a QSystemTrayIcon (XEmbed trays and StatusNotifierItem hosts alike) shown from the
//   record's tip and icon. Its activations become the mouse messages the handlers know:
//   left double-click 0x203, right press 0x204, middle click 0x206 (there is no right double-click);
//   two activations within the double-click interval count as one left double-click, for hosts that
//   report no double-click of their own.
// - LockFileInstance: an flock()ed file in $XDG_RUNTIME_DIR, one per program and X display.
// - QtSounds: the core bell for the beep; an XKB bell named "MajorError" at full volume for the error.
// - QtScreen: the primary screen in twips.

#include <QSystemTrayIcon>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "forms/desktop.h"

namespace tamsel::qt {

class QtWindowSystem;

// Activations of a tray icon as mouse messages; a pure state machine, so the
// host's order of reports can be tested without a host.
class ActivationDecoder {
 public:
  enum class Reason { Trigger, DoubleClick, Context, Middle, Other };
  std::optional<int> decode(Reason reason, std::chrono::milliseconds now, std::chrono::milliseconds interval);

 private:
  std::optional<std::chrono::milliseconds> lastTrigger_;
};

class QtNotifyIcon : public NotifyIcon {
 public:
  // After the QApplication exists.
  QtNotifyIcon();
  ~QtNotifyIcon() override;

  std::uint32_t windowHandle() override;
  std::uint32_t iconHandle(const std::string& resource) override;
  std::string toSystemCodePage(const Text& text) override;
  bool add(const NotifyIconRecord& record) override;
  bool remove(const NotifyIconRecord& record) override;
  // The pop-up menu grabs the pointer itself on X11: nothing to ask for.
  bool bringToForeground() override;
  void listen(Listener listener) override;

  QSystemTrayIcon& trayIcon() { return tray_; }

 private:
  QSystemTrayIcon tray_;
  std::map<std::uint32_t, QIcon> icons_;
  std::optional<NotifyIconRecord> shown_;
  ActivationDecoder decoder_;
  Listener listener_;
};

class LockFileInstance : public SingleInstance {
 public:
  explicit LockFileInstance(std::string program) : program_(std::move(program)) {}
  LockFileInstance(const LockFileInstance&) = delete;
  LockFileInstance& operator=(const LockFileInstance&) = delete;
  ~LockFileInstance() override;
  bool anotherRuns() override;
  // Not reached yet on this build: the lock's owner does not listen for a second start.
  void askRunningToShowIcon() override {}

  // The lock file for this program in this session; throws PlatformError when there is no private
  // folder for it.
  std::string lockPath() const;

 private:
  std::string program_;
  int fd_ = -1;
};

class QtSounds : public Sounds {
 public:
  void play(Sound sound) override;
};

class QtScreen : public Screen {
 public:
  explicit QtScreen(QtWindowSystem& windows) : windows_(windows) {}
  ScreenMetrics metrics() override;

 private:
  QtWindowSystem& windows_;
};

}  // namespace tamsel::qt
