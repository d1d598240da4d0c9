// The tray's notification-icon record composed from any tip text: the record
// keeps its fields, the tip field always ends in a NUL, a tip that does not
// fit is refused without touching the record, and the icon shows what went in.

#include <QApplication>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forms/failure.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_text.h"
#include "tray/notify_record.h"

namespace {

using namespace tamsel;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "notify_record_fuzz: %s\n", what);
  std::abort();
}

std::uint32_t take32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t value = 0;
  const std::size_t n = size < 4 ? size : 4;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

bool tipTerminated(const NotifyIconRecord& record) {
  for (std::size_t i = 0; i < notify_icon::kTipBytes; ++i)
    if (record[notify_icon::kTip + i] == 0) return true;
  return false;
}

// The record as composed from `window`, `icon` and the tip bytes, checked field by field.
bool compose(NotifyIconRecord& record, std::uint32_t window, std::uint32_t icon, const std::string& tip) {
  record.fill(0);
  tray::fillRecord(record, window, icon);
  const NotifyIconRecord before = record;
  using namespace notify_icon;
  if (read32(record, kCbSize) != tray::kRecordSize || tray::kRecordSize != record.size() ||
      read32(record, kWindow) != window || read32(record, kId) != tray::kIconId ||
      read32(record, kFlags) != tray::kRecordFlags ||
      read32(record, kCallbackMessage) != tray::kCallbackMessage || read32(record, kIcon) != icon ||
      !tipTerminated(record))
    fail("fillRecord wrote another record");
  // The tip fits when its bytes leave a NUL in the field: fewer than 64 bytes, or a NUL among them.
  const bool fits =
      tip.size() < kTipBytes || (tip.size() == kTipBytes && tip.find('\0') != std::string::npos);
  try {
    tray::fillTip(record, tip);
  } catch (const PlatformError&) {
    if (fits) fail("a tip that fits was refused");
    if (record != before) fail("a refused tip changed the record");
    return false;
  }
  if (!fits) fail("a tip that does not fit was taken");
  if (std::memcmp(record.data() + kTip, tip.data(), tip.size()) != 0) fail("the tip field is not the tip");
  for (std::size_t i = tip.size(); i < kTipBytes; ++i)
    if (record[kTip + i] != 0) fail("the bytes behind the tip are not zero");
  for (std::size_t i = 0; i < kTip; ++i)
    if (record[i] != before[i]) fail("fillTip changed a field before the tip");
  if (!tipTerminated(record)) fail("the tip field has no NUL");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The tray icon is a Qt object; no display is needed to compose and read it.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QApplication(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qt::QtNotifyIcon icon;
  static const std::uint32_t shownWindow = icon.windowHandle();
  static const std::uint32_t shownIcon = icon.iconHandle("tamseltray");

  // Any handles, and the rest as the tip's bytes in whatever code page.
  const std::uint32_t window = take32(data, size);
  const std::uint32_t iconHandle = take32(data, size);
  NotifyIconRecord record{};
  compose(record, window, iconHandle, std::string(reinterpret_cast<const char*>(data), size));

  // The same bytes as a UTF-16 tip text, through the Linux icon's own conversion and back out of it.
  Text text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  const std::string bytes = icon.toSystemCodePage(text);
  if (!compose(record, shownWindow, shownIcon, bytes)) return 0;
  icon.add(record);
  const QString given = qt::toQString(text);
  if (given.isValidUtf16()) {
    const QString shown = icon.trayIcon().toolTip();
    if (shown != given.left(given.indexOf(QChar(u'\0'))))
      fail("the icon shows another tip than the one given");
  }
  // Left shown: the next add() replaces the tip, as a shell restart does (and hiding and
  // showing the icon each time would be most of the run).
  return 0;
}
