#pragma once

// The X11 CLIPBOARD for the Qt build. An X selection dies with its owner, so
// the text is owned by a small holder program started beside ours; it hands
// the text to a clipboard manager when this program ends, or keeps serving it
// until another client copies.
//
// Supports: TARGETS, TIMESTAMP, MULTIPLE (of type ATOM_PAIR, at most 64 pairs),
// UTF8_STRING, text/plain;charset=utf-8, TEXT (as UTF-8), STRING (Latin-1,
// other characters as '?'), INCR for large texts (64 transfers at once), the SAVE_TARGETS handover
// to the owner of CLIPBOARD_MANAGER.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "forms/platform.h"

namespace tamsel::x11 {

class X11Clipboard : public Clipboard {
 public:
  // Starts the holder (libexec/tamsel/tamsel-holder beside our bin folder).
  // Never throws; a holder that cannot start makes replaceText throw
  // PlatformError.
  static std::unique_ptr<X11Clipboard> start();

  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Sends the text to the holder and waits (bounded) until it owns CLIPBOARD;
  // a holder that has ended is replaced by a new one first. Throws
  // PlatformError when the holder cannot take the selection, does not answer
  // in time, or cannot be started; the text served is then still the earlier
  // one (none when the holder has ended), and the next call works again.
  Result replaceText(const Text& text) override;

 private:
  explicit X11Clipboard(int channel) : channel_(channel) {}
  // One request to the holder; nothing when it has ended (channel_ is then -1).
  std::optional<Result> exchange(const Text& text, std::chrono::steady_clock::time_point deadline);
  void holderGone();

  int channel_;
  std::uint32_t serial_ = 0;  // of the last request; answers to earlier ones are dropped
  std::string outbox_;        // request bytes the holder has not taken yet
  std::string inbox_;         // answer bytes not yet whole
};

}  // namespace tamsel::x11
