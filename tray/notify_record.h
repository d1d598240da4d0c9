#pragma once

// The tray's notification-icon record, composed byte by byte as the shell
// reads it, so it can be checked on any machine.

#include <cstdint>
#include <string>

#include "forms/desktop.h"

namespace tamsel::tray {

inline constexpr std::uint32_t kRecordSize = 88;
inline constexpr std::uint32_t kIconId = 1;
inline constexpr std::uint32_t kRecordFlags =
    notify_icon::kMessageFlag | notify_icon::kIconFlag | notify_icon::kTipFlag;
inline constexpr std::uint32_t kCallbackMessage = 0x200;  // WM_MOUSEMOVE

// The tip with its terminating NUL, which is part of the text.
inline const Text kTipText = Text(u"Tamsel - ViruZiva") + u'\0';

// Every field but the tip.
void fillRecord(NotifyIconRecord& record, std::uint32_t window, std::uint32_t icon);
// Copies the tip bytes into the tip field from index 0; the bytes behind stay
// as they were (zero). Throws PlatformError, the record untouched, when they
// do not fit 64 bytes with a NUL among them or behind them.
void fillTip(NotifyIconRecord& record, const std::string& tipBytes);

}  // namespace tamsel::tray
