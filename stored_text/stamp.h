#pragma once

#include <chrono>
#include <functional>

#include "forms/platform.h"

namespace tamsel::stored_text {

using Pause = std::function<void(std::chrono::milliseconds)>;

// While another program holds the clipboard, try again a few times over at
// most about a quarter of a second.
inline constexpr int kClipboardTries = 10;
inline constexpr std::chrono::milliseconds kClipboardRetryDelay{25};

void sleepFor(std::chrono::milliseconds delay);

// Puts the stored text (the empty text when there is no record) on the
// clipboard in one transaction. A record that cannot be read leaves the
// clipboard as it was. Throws PlatformError when the clipboard stays busy or
// fails; callers run it under the resume-next policy.
void stamp(SettingsStore& store, Clipboard& clipboard, const Pause& pause = sleepFor);

}  // namespace tamsel::stored_text
