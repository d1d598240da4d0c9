#pragma once

// The Linux desktop of the tray resident:
// - QtNotifyIcon: shown from the record's tip and icon as a StatusNotifierItem of its own whenever a
//   watcher is on the session bus (however late it comes, after each of its restarts), and as a
//   QSystemTrayIcon in an XEmbed tray while no panel shows that item. Its activations become the
//   mouse messages the handlers know:
//   left double-click 0x203, right press 0x204, middle click 0x206 (there is no right double-click);
//   two activations within the double-click interval count as one left double-click, for hosts that
//   report no double-click of their own.
// - LockFileInstance: an flock()ed file in $XDG_RUNTIME_DIR, one per program and X display; its
//   owner listens on a socket beside it, so that a later start can ask it to show its icon again.
// - QtSounds: the core bell for the beep; an XKB bell named "MajorError" at full volume for the error.
// - QtScreen: the primary screen in twips.

#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "forms/desktop.h"
#include "platform/qt/qt_status_notifier.h"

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

  // Shows the icon again where it was lost (a second start asks); nothing changes where it shows.
  void restore();

  // The XEmbed icon, made on first use.
  QSystemTrayIcon& trayIcon();

 private:
  void activated(ActivationDecoder::Reason reason);
  void updateXEmbed();

  std::unique_ptr<QSystemTrayIcon> xembed_;
  // Qt gave its tray icon to a StatusNotifierItem host of its own: no XEmbed icon in this process.
  bool xembedUnavailable_ = false;
  std::unique_ptr<StatusNotifierItem> sni_;
  std::map<std::uint32_t, QIcon> icons_;
  std::optional<NotifyIconRecord> shown_;
  QIcon icon_;
  QString tip_;
  ActivationDecoder decoder_;
  Listener listener_;
};

// One name for one X display, whatever DISPLAY calls it: ":0", ":0.0", "unix:0" and "unix/:0" give
// ":0"; a remote display keeps its host ("box:1"). A string that names no display comes back as it is.
std::string canonicalDisplay(const std::string& display);

class LockFileInstance : public SingleInstance {
 public:
  explicit LockFileInstance(std::string program) : program_(std::move(program)) {}
  LockFileInstance(const LockFileInstance&) = delete;
  LockFileInstance& operator=(const LockFileInstance&) = delete;
  ~LockFileInstance() override;
  bool anotherRuns() override;
  // While this process is the instance, `asked` runs on the Qt thread whenever a later start of the
  // same user asks, through a socket beside the lock; a peer of another user is not heard. Set
  // before anotherRuns().
  void onAsked(std::function<void()> asked) { asked_ = std::move(asked); }
  // Over that socket, waiting a bounded time for the owner to have acted.
  void askRunningToShowIcon() override { askOwner(); }

  // The lock file for this program in this session; throws PlatformError when there is no private
  // folder for it.
  std::string lockPath() const;

 private:
  void listen();
  void answer();
  void askOwner() const;
  std::string socketPath() const;

  std::string program_;
  int fd_ = -1;
  std::function<void()> asked_;
  int listener_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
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
