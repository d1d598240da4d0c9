#include "platform/qt/qt_settings_store.h"

#include <glib.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <memory>

#include "forms/failure.h"
#include "platform/qt/qt_text.h"

namespace tamsel::qt {

namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gchar* bytes) const { g_free(bytes); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Chars = std::unique_ptr<gchar, GFree>;

std::string describe(const QString& path, const std::string& what) {
  return "settings: " + path.toStdString() + ": " + what;
}

// Keep comments and the translations of other keys: a save writes them back.
constexpr GKeyFileFlags kKeepAll =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

// The file as it is now, or nullptr when there is none. Throws when it exists
// but is not a UTF-8 key file: reading it would change the text, and saving
// over it would lose what it holds.
KeyFile load(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  gchar* raw = nullptr;
  gsize size = 0;
  GError* rawError = nullptr;
  if (!g_file_get_contents(name.constData(), &raw, &size, &rawError)) {
    const Error error(rawError);
    if (error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT) return nullptr;
    throw PlatformError(describe(path, error->message));
  }
  const Chars contents(raw);
  // GKeyFile checks the encoding only of the values it is asked for; the whole
  // file is text of one encoding, so a foreign one anywhere makes it unreadable.
  if (!g_utf8_validate(contents.get(), static_cast<gssize>(size), nullptr))
    throw PlatformError(describe(path, "not a UTF-8 text file"));
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), contents.get(), size, kKeepAll, &rawError)) {
    const Error error(rawError);
    throw PlatformError(describe(path, error->message));
  }
  return file;
}

// UTF-8 for the key file, which has no way to hold a lone surrogate or a NUL;
// converting them anyway would store another text than the one given.
QByteArray keyFileUtf8(const Text& text) {
  const QString string = toQString(text);
  if (!string.isValidUtf16())
    throw PlatformError("settings: the text has a lone UTF-16 surrogate and cannot be saved");
  if (string.contains(QChar(u'\0')))
    throw PlatformError("settings: the text has a U+0000 character and cannot be saved");
  return string.toUtf8();
}

}  // namespace

QString QtSettingsStore::filePath(const Text& application) {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
         toQString(application) + QStringLiteral(".ini");
}

std::optional<Text> QtSettingsStore::read(const RecordName& name) {
  // Loaded afresh each time, so a value saved by another program since the
  // last read is seen.
  const QString path = filePath(name.application);
  const KeyFile file = load(path);
  if (!file) return std::nullopt;
  GError* rawError = nullptr;
  const Chars value(g_key_file_get_string(file.get(), toQString(name.section).toUtf8().constData(),
                                            toQString(name.key).toUtf8().constData(), &rawError));
  if (!value) {
    const Error error(rawError);
    if (error->domain == G_KEY_FILE_ERROR &&
        (error->code == G_KEY_FILE_ERROR_GROUP_NOT_FOUND || error->code == G_KEY_FILE_ERROR_KEY_NOT_FOUND))
      return std::nullopt;
    throw PlatformError(describe(path, error->message));
  }
  return fromQString(QString::fromUtf8(value.get()));
}

void QtSettingsStore::write(const RecordName& name, const Text& value) {
  const QByteArray bytes = keyFileUtf8(value);
  const QString path = filePath(name.application);
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  if (g_mkdir_with_parents(folder.constData(), 0700) != 0)
    throw PlatformError(describe(path, std::string("cannot create its folder: ") + g_strerror(errno)));
  KeyFile file = load(path);
  if (!file) file.reset(g_key_file_new());
  g_key_file_set_string(file.get(), toQString(name.section).toUtf8().constData(),
                        toQString(name.key).toUtf8().constData(), bytes.constData());
  // Written to a temporary file beside it and renamed over it: a reader sees
  // the old file or the new one, never half of one.
  GError* rawError = nullptr;
  if (!g_key_file_save_to_file(file.get(), QFile::encodeName(path).constData(), &rawError)) {
    const Error error(rawError);
    throw PlatformError(describe(path, error->message));
  }
}

}  // namespace tamsel::qt
