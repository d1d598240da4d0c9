#include "stored_text/stamp.h"

#include <thread>

#include "forms/failure.h"
#include "stored_text/record.h"

namespace tamsel::stored_text {

void sleepFor(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

void stamp(SettingsStore& store, Clipboard& clipboard, const Pause& pause) {
  // Read first: if this throws, the user's clipboard is never touched.
  const Text text = readRecord(store, Text{});
  for (int attempt = 1;; ++attempt) {
    if (clipboard.replaceText(text) == Clipboard::Result::Done) return;
    if (attempt == kClipboardTries) throw PlatformError("the clipboard is held by another program");
    pause(kClipboardRetryDelay);
  }
}

}  // namespace tamsel::stored_text
