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
  for (std::size_t i = 0; i < tipBytes.size(); ++i) {
    if (i >= notify_icon::kTipBytes)
      throw PlatformError("the tip does not fit the notification icon's record");
    record[notify_icon::kTip + i] = static_cast<std::uint8_t>(tipBytes[i]);
  }
}

}  // namespace tamsel::tray
