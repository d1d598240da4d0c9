#include "platform/qt/qt_settings_store.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include "forms/failure.h"
#include "platform/qt/qt_text.h"

namespace tamsel::qt {

namespace {

QString keyOf(const RecordName& name) { return toQString(name.section) + u'/' + toQString(name.key); }

std::string describe(QSettings::Status status, const QString& path) {
  const char* what = status == QSettings::FormatError ? "is not a valid INI file" : "cannot be accessed";
  return "settings: " + path.toStdString() + " " + what;
}

}  // namespace

QString QtSettingsStore::filePath(const Text& application) {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
         toQString(application) + QStringLiteral(".ini");
}

std::optional<Text> QtSettingsStore::read(const RecordName& name) {
  // A fresh QSettings each time: it reads the file as it is now, so a value
  // saved by another program since the last read is seen.
  const QString path = filePath(name.application);
  QSettings settings(path, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) throw PlatformError(describe(settings.status(), path));
  const QString key = keyOf(name);
  if (!settings.contains(key)) return std::nullopt;
  const QVariant value = settings.value(key);
  // Written by hand without quotes, a value with commas parses as a list;
  // the stored text is one string, so put it back together.
  if (value.typeId() == QMetaType::QStringList) return fromQString(value.toStringList().join(u','));
  if (value.typeId() != QMetaType::QString)
    throw PlatformError("settings: " + key.toStdString() + " in " + path.toStdString() + " is not a text");
  return fromQString(value.toString());
}

void QtSettingsStore::write(const RecordName& name, const Text& value) {
  const QString path = filePath(name.application);
  QSettings settings(path, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) throw PlatformError(describe(settings.status(), path));
  settings.setValue(keyOf(name), toQString(value));
  settings.sync();
  if (settings.status() != QSettings::NoError) throw PlatformError(describe(settings.status(), path));
}

}  // namespace tamsel::qt
