#pragma once

// The desktop beyond windows that a resident program needs: the notification
// icon, the single-instance test, the sounds, the screen, and the operations a
// handler performs on a window that is already built. Each platform
// implements them (platform/win32, platform/qt, platform/fake).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "forms/text.h"

namespace tamsel {

// The shell's notification-icon record in its first ANSI layout (88 bytes,
// 32-bit fields little-endian, a 64-byte tip), exactly as it is passed.
using NotifyIconRecord = std::array<std::uint8_t, 88>;

namespace notify_icon {
inline constexpr std::size_t kCbSize = 0;
inline constexpr std::size_t kWindow = 4;
inline constexpr std::size_t kId = 8;
inline constexpr std::size_t kFlags = 12;
inline constexpr std::size_t kCallbackMessage = 16;
inline constexpr std::size_t kIcon = 20;
inline constexpr std::size_t kTip = 24;
inline constexpr std::size_t kTipBytes = 64;
inline constexpr std::uint32_t kMessageFlag = 1;
inline constexpr std::uint32_t kIconFlag = 2;
inline constexpr std::uint32_t kTipFlag = 4;

std::uint32_t read32(const NotifyIconRecord& record, std::size_t offset);
void write32(NotifyIconRecord& record, std::size_t offset, std::uint32_t value);
}  // namespace notify_icon

class NotifyIcon {
 public:
  // The mouse message the shell reports for the icon (0x203: left double-click ...).
  using Listener = std::function<void(int mouseMessage)>;
  virtual ~NotifyIcon() = default;
  // The hidden top-level window the shell knows the icon by; throws PlatformError when it cannot exist.
  virtual std::uint32_t windowHandle() = 0;
  // A handle of the icon resource for the record; throws PlatformError when there is no such resource.
  virtual std::uint32_t iconHandle(const std::string& resource) = 0;
  // The text's bytes in the system code page the record's tip is read in.
  virtual std::string toSystemCodePage(const Text& text) = 0;
  // Adds the icon; false when the shell refused. Until remove() the icon is shown again whenever the
  // shell (re)starts or another start asks (SingleInstance), and a refused one is tried again on the
  // bounded back-off of forms/backoff.h; once the shell has it, nothing wakes. Throws PlatformError
  // when the shell's function cannot be bound.
  virtual bool add(const NotifyIconRecord& record) = 0;
  // Removes the icon; false when the shell had none. Throws PlatformError as add().
  virtual bool remove(const NotifyIconRecord& record) = 0;
  // Asks for the icon's window to be the foreground one (before a pop-up menu); false when refused.
  // Throws PlatformError when the system's function cannot be bound.
  virtual bool bringToForeground() = 0;
  // Only the icon's notifications reach the listener, never real pointer movement; on the window
  // system's thread.
  virtual void listen(Listener listener) = 0;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True when another instance of the program runs in this user session; otherwise this one is now
  // the instance until it ends. Throws PlatformError when it cannot tell.
  virtual bool anotherRuns() = 0;
  // Asks the instance that runs in this user session to show its icon again (to add it anew where
  // the shell lost it; nothing changes where it shows). Never fails: nothing happens when none
  // answers.
  virtual void askRunningToShowIcon() = 0;
};

class Sounds {
 public:
  enum class Sound { Beep, Error };
  virtual ~Sounds() = default;
  // Beep: the usual system beep; Error: the system's error sound, told apart from it. Throws
  // PlatformError when it cannot sound.
  virtual void play(Sound sound) = 0;
};

struct ScreenMetrics {
  float width = 0;  // twips
  float height = 0;
  float twipsPerPixelX = 15;
  float twipsPerPixelY = 15;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // The primary screen; throws PlatformError when there is none.
  virtual ScreenMetrics metrics() = 0;
};

struct TwipSize {
  float width = 0;
  float height = 0;
};

// What a handler does to a window already built, by the names of its description. `item` is a
// control or menu name; an empty item means the window itself. Each throws PlatformError when the
// name is unknown or the window system fails; each takes effect at once.
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  // Borders, caption bar and any shown menu bar included. Sizes and places are in the twips of
  // ScreenMetrics, whatever DPI the window is laid out at.
  virtual TwipSize outerSize(const std::string& form) = 0;
  virtual void moveTo(const std::string& form, float left, float top) = 0;
  virtual void setVisible(const std::string& form, const std::string& item, bool visible) = 0;
  virtual void setCaption(const std::string& form, const std::string& control, const Text& caption) = 0;
  // Runs the handlers of the events already waiting, then returns.
  virtual void letEventsRun() = 0;
  // The menu's items at the pointer; returns when it closes, after a chosen item's Click has run.
  virtual void popUpMenu(const std::string& form, const std::string& menu) = 0;
};

}  // namespace tamsel
