#pragma once

// In-memory platform for unit tests: keeps what the real ones would keep and
// records every call, so tests can check what a handler did and did not do.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "forms/form.h"
#include "forms/platform.h"

namespace tamsel::fake {

class FakeSettingsStore : public SettingsStore {
 public:
  std::optional<Text> read(const RecordName& name) override;
  void write(const RecordName& name, const Text& value) override;

  bool unreadable = false;  // the entry exists but every read fails
  bool unwritable = false;
  int reads = 0;
  int writes = 0;

 private:
  std::map<std::tuple<Text, Text, Text>, Text> entries_;
};

class FakeClipboard : public Clipboard {
 public:
  Result replaceText(const Text& text) override;

  std::optional<Text> content;  // nullopt: the clipboard holds nothing
  int busyAttempts = 0;  // this many attempts find it held; negative: always
  bool broken = false;  // every attempt fails outright
  int attempts = 0;
};

class FakeWindowSystem : public WindowSystem {
 public:
  // Refuses, as the real builders do, what any of them cannot build: a
  // PlatformError before anything is shown.
  int run(const forms::FormDesc& startup) override;
  void endNow() override;
  void reportFailureAndEnd(const std::string& description) override;
  Text controlText(const std::string& control) override;
  void setControlText(const std::string& control, const Text& text) override;
  void showMessage(const std::string& text, MessageIcon icon) override;
  void load(const forms::FormDesc& form) override;
  void showModal(const std::string& form) override;
  void unload(const std::string& form) override;
  void setCaption(const std::string& form, const std::string& control, const Text& caption) override;
  std::uint32_t windowHandle(const std::string& form) override;

  // Delivers an event to the start-up window as the window system would;
  // nothing after the end, nor while a modal window is open.
  void fire(const std::string& source, forms::EventKind kind, const forms::EventArgs& args = {});
  // The same for a loaded window.
  void fireOn(const std::string& form, const std::string& source, forms::EventKind kind,
              const forms::EventArgs& args = {});
  // Lets time pass, delivering each enabled timer's ticks in order.
  void elapse(int milliseconds);
  // The user types or pastes (or an input method commits) text at the end of
  // a text box: it takes what the real one-line boxes take of it
  // (forms::fitInsertion below its limit). Typing is one call per character.
  // Over a selection of the box's whole text, the text replaces it and has
  // the selection's room too.
  void insert(const std::string& control, const Text& text, bool overWholeText = false);
  // The user presses a key: a menu item's shortcut runs its Click wherever
  // the focus is.
  void press(forms::Key key);

  std::optional<forms::FormDesc> shown;
  bool ended = false;
  std::vector<std::string> failureReports;
  std::vector<std::string> delivered;  // "Timer1.Timer", "Command1.Click", ...
  // The texts of the shown window's labels, buttons and text boxes; a test
  // edits a text box as the user would by changing its entry here.
  std::map<std::string, Text> texts;
  struct Message {
    std::string text;
    MessageIcon icon;
  };
  std::vector<Message> messages;

  struct Loaded {
    forms::FormDesc desc;
    std::map<std::string, Text> texts;  // its labels' and buttons' captions
    bool modal = false;
  };
  std::map<std::string, Loaded> loaded;
  // "load frmAbout", "showModal frmAbout", "unload frmAbout", "returned frmAbout".
  std::vector<std::string> windowLog;
  // What the user does while a modal window is open; it must unload it, as
  // the real show would otherwise never return.
  std::function<void(const std::string& form)> whileModal;
  std::uint32_t startupHandle = 0x00010010;
  // When non-empty, windowHandle fails with this description.
  std::string handleFailure;

 private:
  int now_ = 0;
  int modal_ = 0;
};

class FakeProgram : public Program {
 public:
  ProgramVersion version() override;

  ProgramVersion numbers{1, 20, 7};
};

// Records each request for the help's contents, or refuses it with `failure`.
class FakeHelp : public Help {
 public:
  void showContents(std::uint32_t window) override;

  std::string failure;  // when non-empty, the help cannot be attempted, for this reason
  std::vector<std::uint32_t> shownFor;
};

}  // namespace tamsel::fake
