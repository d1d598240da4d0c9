#pragma once

// In-memory desktop for unit tests: a shell that keeps the icons it was
// given, an instance table, a sound log, a screen and the built windows'
// state. Every call is logged in `calls`, in order, across all of them.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "forms/backoff.h"
#include "forms/desktop.h"
#include "forms/form.h"

namespace tamsel::fake {

using CallLog = std::vector<std::string>;

class FakeNotifyIcon : public NotifyIcon {
 public:
  explicit FakeNotifyIcon(CallLog& calls) : calls_(calls) {}
  std::uint32_t windowHandle() override;
  std::uint32_t iconHandle(const std::string& resource) override;
  std::string toSystemCodePage(const Text& text) override;  // ASCII only, '?' for the rest
  bool add(const NotifyIconRecord& record) override;
  bool remove(const NotifyIconRecord& record) override;
  bool bringToForeground() override;
  void listen(Listener listener) override;

  // The shell reports a mouse message of the icon.
  void notify(int mouseMessage);
  // The shell goes away, losing every icon, and comes back when `running`.
  void shellStops();
  void shellStarts();
  // The shell loses the icon (removed from outside) and keeps running.
  void shellLoses();
  // Another start's request reaches the running instance: the icon shows again.
  void askedToShow();
  // The wait of the retry that is due, none when nothing will wake; runDueRetry() lets it pass.
  std::optional<Backoff::Wait> dueRetry() const { return due_; }
  void runDueRetry();

  std::uint32_t window = 0x00010042;
  std::set<std::string> resources{"tamseltray"};
  bool unbound = false;  // the shell's function cannot be bound
  bool shellRunning = true;
  int refusals = 0;  // the next adds the running shell refuses (busy), one each
  std::map<std::uint32_t, NotifyIconRecord> shown;  // by uID, as the shell keeps them
  std::vector<NotifyIconRecord> added;              // every record add() was given
  int removes = 0;
  int foregroundRequests = 0;

 private:
  CallLog& calls_;
  // The icon where the shell shows it, or a retry on the back-off when refused; as the real ones.
  void showAgain();
  bool shellTakes(const NotifyIconRecord& record);
  Listener listener_;
  std::optional<NotifyIconRecord> wanted_;
  Backoff retries_;
  std::optional<Backoff::Wait> due_;
};

// One user session: which instance holds it, and what reaches the holder when another start asks it
// to show its icon (a FakeNotifyIcon's askedToShow, for one).
struct FakeSession {
  const void* holder = nullptr;
  std::function<void()> showIconRequest;
  int showIconRequests = 0;
};

class FakeSingleInstance : public SingleInstance {
 public:
  explicit FakeSingleInstance(CallLog& calls, FakeSession* session = nullptr)
      : calls_(calls), session_(session) {}
  FakeSingleInstance(const FakeSingleInstance&) = delete;
  FakeSingleInstance& operator=(const FakeSingleInstance&) = delete;
  ~FakeSingleInstance() override;
  bool anotherRuns() override;
  void askRunningToShowIcon() override;
  bool othersRunning = false;  // without a session: the answer
  bool broken = false;

 private:
  CallLog& calls_;
  FakeSession* session_;
};

class FakeSounds : public Sounds {
 public:
  explicit FakeSounds(CallLog& calls) : calls_(calls) {}
  void play(Sound sound) override;
  std::vector<Sound> played;
  bool broken = false;

 private:
  CallLog& calls_;
};

class FakeScreen : public Screen {
 public:
  explicit FakeScreen(CallLog& calls) : calls_(calls) {}
  ScreenMetrics metrics() override;
  ScreenMetrics value{19200, 15360, 15, 15};  // 1280 x 1024 pixels at 96 DPI
  bool broken = false;

 private:
  CallLog& calls_;
};

// The windows' state as a builder would keep it. The outer size is the
// client size plus a frame, and a menu bar while any top-level menu shows.
// As the real ones, it refuses a window it did not build and a name that
// window lacks: only top-level menus and controls other than timers show and
// hide, only labels, buttons and text boxes have captions.
class FakeWindowOperations : public WindowOperations {
 public:
  explicit FakeWindowOperations(CallLog& calls) : calls_(calls) {}
  TwipSize outerSize(const std::string& form) override;
  void moveTo(const std::string& form, float left, float top) override;
  void setVisible(const std::string& form, const std::string& item, bool visible) override;
  void setCaption(const std::string& form, const std::string& control, const Text& caption) override;
  void letEventsRun() override;
  void popUpMenu(const std::string& form, const std::string& menu) override;

  // Registers a built window: its client size, its controls and top-level menus.
  void build(const forms::FormDesc& form);
  bool visible(const std::string& form, const std::string& item = "") const;

  float frameWidth = 120;   // both borders
  float frameHeight = 465;  // borders and caption bar
  float menuBarHeight = 300;
  std::map<std::string, float> left, top;
  std::map<std::string, Text> captions;  // "Form1.Label1"
  std::set<std::string> unknown;         // names whose operations fail
  std::function<void()> onPopUp;         // what the user does while the menu is open

 private:
  void check(const std::string& name);
  // Throws unless the built window has such an item (empty: the window itself).
  void checkHas(const std::string& form, const std::string& item, bool menus, bool controls);
  CallLog& calls_;
  std::map<std::string, forms::FormDesc> built_;
  std::set<std::string> hidden_;
};

}  // namespace tamsel::fake
