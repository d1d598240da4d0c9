#include "tray/notify_record.h"

#include "forms/failure.h"

namespace tamsel::tray {

void fillRecord(NotifyIconRecord& record, std::uint32_t window, std::uint32_t icon) {
  notify_icon::write32(record, notify_icon::kCbSize, kRecordSize);
  notify_icon::write32(record, notify_icon::kWindow, window);
  notify_icon::write32(record, notify_icon::kId, kIconId);
  notify_icon::write32(record, notify_icon::kFlags, kRecordFlags);
  notify_icon::write32(record, notify_icon::kCallbackMessage, kCallbackMessage);
  notify_icon::write32(record, notify_icon::kIcon, icon);
}

void fillTip(NotifyIconRecord& record, const std::string& tipBytes) {
  // Checked before a byte is written: a refused tip leaves the record as it
  // was, and the field always keeps the NUL the shell stops at.
  const bool fits = tipBytes.size() < notify_icon::kTipBytes ||
                    (tipBytes.size() == notify_icon::kTipBytes && tipBytes.find('\0') != std::string::npos);
  if (!fits) throw PlatformError("the tip does not fit the notification icon's record");
  for (std::size_t i = 0; i < tipBytes.size(); ++i)
    record[notify_icon::kTip + i] = static_cast<std::uint8_t>(tipBytes[i]);
}

}  // namespace tamsel::tray
