#pragma once

// The small interfaces the portable handlers call. Each platform implements
// them (platform/win32, platform/qt with platform/x11, platform/fake).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "forms/form.h"
#include "forms/text.h"

namespace tamsel {

// A per-user settings entry, addressed by application, section and key.
struct RecordName {
  Text application;
  Text section;
  Text key;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The value, or nullopt when the entry is absent; throws PlatformError when
  // it exists but cannot be read (wrong type, unreadable file, I/O error).
  virtual std::optional<Text> read(const RecordName& name) = 0;
  // Creates or replaces the entry; throws PlatformError when that fails.
  virtual void write(const RecordName& name, const Text& value) = 0;
};

class Clipboard {
 public:
  enum class Result { Done, Busy };
  virtual ~Clipboard() = default;
  // In one transaction, the clipboard's whole content becomes the text as
  // plain text, and stays after this program ends. Busy: another program holds
  // the clipboard, nothing changed, try again. Throws PlatformError on any
  // other failure, leaving the clipboard as it was, except where the system
  // takes the text only after the earlier content is gone (Windows empties
  // the clipboard first): a failure there leaves it empty, and says so.
  virtual Result replaceText(const Text& text) = 0;
};

enum class MessageIcon { Error, Warning };

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Builds the start-up window from its description, runs its Load handler,
  // shows it and handles events until the program ends; returns the exit code.
  virtual int run(const forms::FormDesc& startup) = 0;
  // Ends the program at once: nothing of it runs afterwards, no further event,
  // no Unload. The real window systems never return from here.
  virtual void endNow() = 0;
  // The default report of a failure no handler caught: a message, then the end.
  virtual void reportFailureAndEnd(const std::string& description) = 0;

  // The text of a control of the running window, as the user sees it; throws
  // PlatformError when the window has no control of that name with a text.
  virtual Text controlText(const std::string& control) = 0;
  // Replaces it whole (a text box's length limit restricts typing only);
  // throws PlatformError as controlText does.
  virtual void setControlText(const std::string& control, const Text& text) = 0;
  // A message box titled with the program's title, over the running window;
  // returns when the user has closed it. Nothing is reported when it fails.
  virtual void showMessage(const std::string& text, MessageIcon icon) = 0;

  // A window besides the start-up one, by its description's name. Builds it and runs its Load
  // handler; it is not shown yet. Throws PlatformError when it cannot be built or one of that name
  // is loaded already.
  virtual void load(const forms::FormDesc& form) = 0;
  // Shows a loaded window modally, with no owner named: the program's other windows take no input,
  // their shortcuts included, until it is unloaded, which this waits for. Throws PlatformError when
  // no window of that name is loaded.
  virtual void showModal(const std::string& form) = 0;
  // Closes and destroys a loaded window; a modal show of it returns. Throws PlatformError when no
  // window of that name is loaded.
  virtual void unload(const std::string& form) = 0;
  // A label's or button's caption in the start-up window or a loaded one, at once; throws
  // PlatformError when there is no such window or control.
  virtual void setCaption(const std::string& form, const std::string& control, const Text& caption) = 0;
  // The handle other programs know the window by (a help viewer's requesting window); throws
  // PlatformError when no window of that name is built.
  virtual std::uint32_t windowHandle(const std::string& form) = 0;
};

struct ProgramVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t revision = 0;
};

// Facts about the running program.
class Program {
 public:
  virtual ~Program() = default;
  // This program's major, minor and revision; throws PlatformError when they cannot be read.
  virtual ProgramVersion version() = 0;
};

// The program's help as this platform ships it, and the viewer that shows it: each platform says
// in its own terms what the help is and where it lies.
class Help {
 public:
  virtual ~Help() = default;
  // Asks the platform's viewer to show the help's contents for the window and returns without
  // waiting for the user. Throws PlatformError when that cannot even be attempted (the help's
  // place cannot be told or written as the viewer takes it, the viewer cannot be reached); what a
  // viewer that was reached shows of a missing file is its own.
  virtual void showContents(std::uint32_t window) = 0;
};

// What a program's handlers reach of the platform.
struct Services {
  SettingsStore& store;
  Clipboard& clipboard;
  WindowSystem& windows;
};

// What the settings program's handlers reach: it never stamps, so it needs
// no clipboard (on X11 one means a holder process).
struct SettingsServices {
  SettingsStore& store;
  WindowSystem& windows;
  Program& program;
  Help& help;
};

namespace forms {

// Runs a handler that has no failure handling of its own: a failure reaches
// the window system's default report.
void dispatch(WindowSystem& windows, const Handler& handler, const EventArgs& args = {});

// Builds the start-up window and runs the program; a failure to build it
// reaches the same default report as a handler's.
int runStartup(WindowSystem& windows, const std::function<FormDesc()>& startup);

}  // namespace forms

}  // namespace tamsel
