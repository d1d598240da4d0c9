#include "platform/qt/qt_settings_store.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "forms/failure.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_xdg.h"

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

// A record is a few lines; anything near this size is not one, and reading
// it whole would only tie up memory.
constexpr off_t kRecordBound = 16 * 1024 * 1024;
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// The file's bytes, or nothing when there is no file. Only a regular file of
// at most kRecordBound bytes is read: a FIFO would block the read for good,
// and a link to a device would never end.
std::optional<std::string> readRecordFile(const QString& path, mode_t* mode) {
  const Descriptor file{open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  const int fd = file.fd;
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw PlatformError(describe(path, g_strerror(errno)));
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) throw PlatformError(describe(path, g_strerror(errno)));
  if (!S_ISREG(status.st_mode)) throw PlatformError(describe(path, "not a regular file"));
  if (status.st_size > kRecordBound) throw PlatformError(describe(path, "too large for a settings record"));
  if (mode) *mode = status.st_mode & 07777;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw PlatformError(describe(path, g_strerror(errno)));
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // It may grow while we read.
    if (bytes.size() > static_cast<std::size_t>(kRecordBound))
      throw PlatformError(describe(path, "too large for a settings record"));
  }
}

// The file as it is now, or nullptr when there is none. Throws when it exists
// but is not a UTF-8 key file: reading it would change the text, and saving
// over it would lose what it holds. `mode` gets the file's permission bits.
KeyFile load(const QString& path, mode_t* mode = nullptr) {
  std::optional<std::string> contents = readRecordFile(path, mode);
  if (!contents) return nullptr;
  // Some editors start a UTF-8 file with a byte-order mark; GKeyFile would
  // take it as part of the first line.
  if (contents->rfind(kUtf8Bom, 0) == 0) contents->erase(0, sizeof kUtf8Bom - 1);
  // GKeyFile checks the encoding only of the values it is asked for; the whole
  // file is text of one encoding, so a foreign one anywhere makes it unreadable.
  if (!g_utf8_validate(contents->data(), static_cast<gssize>(contents->size()), nullptr))
    throw PlatformError(describe(path, "not a UTF-8 text file"));
  KeyFile file(g_key_file_new());
  GError* rawError = nullptr;
  if (!g_key_file_load_from_data(file.get(), contents->data(), contents->size(), kKeepAll, &rawError)) {
    const Error error(rawError);
    throw PlatformError(describe(path, error->message));
  }
  return file;
}

// Where a save goes: through a symbolic link to the file it names, so that a
// record kept elsewhere (a dotfiles folder) stays linked. A dangling link is
// replaced by the file itself.
QByteArray saveTarget(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat status {};
  if (lstat(name.constData(), &status) != 0 || !S_ISLNK(status.st_mode)) return name;
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(name.constData(), nullptr), &std::free);
  if (resolved) return QByteArray(resolved.get());
  if (errno == ENOENT) return name;
  throw PlatformError(describe(path, std::string("cannot follow its link: ") + g_strerror(errno)));
}

// UTF-8 for the key file, which has no way to hold a lone surrogate, a NUL or
// a leading form feed; converting them anyway would store another text than
// the one given.
QByteArray keyFileUtf8(const Text& text) {
  const QString string = toQString(text);
  if (!string.isValidUtf16())
    throw PlatformError("settings: the text has a lone UTF-16 surrogate and cannot be saved");
  if (string.contains(QChar(u'\0')))
    throw PlatformError("settings: the text has a U+0000 character and cannot be saved");
  // A reader drops the blanks at the start of a value, and the format has an
  // escape for the space and the tab only (GKeyFile writes those); of the
  // other ASCII controls GLib takes only the form feed for a blank.
  if (string.startsWith(QChar(u'\f')))
    throw PlatformError("settings: the text starts with a form feed and cannot be saved");
  return string.toUtf8();
}

// The record's value in a loaded file; nothing when it has no such key.
std::optional<Text> valueOf(const KeyFile& file, const RecordName& name, const QString& path) {
  GError* rawError = nullptr;
  const Chars value(g_key_file_get_string(file.get(), toQString(name.section).toUtf8().constData(),
                                            toQString(name.key).toUtf8().constData(), &rawError));
  // Owned whatever the value: GLib gives a value with a bad escape as far as
  // it made it out, and sets an error beside it. That is not the text that
  // was meant: the record is unusable.
  const Error error(rawError);
  if (error) {
    if (!value && error->domain == G_KEY_FILE_ERROR &&
        (error->code == G_KEY_FILE_ERROR_GROUP_NOT_FOUND || error->code == G_KEY_FILE_ERROR_KEY_NOT_FOUND))
      return std::nullopt;
    throw PlatformError(describe(path, error->message));
  }
  if (!value) throw PlatformError(describe(path, "the value cannot be read"));
  return fromQString(fromUtf8Text(value.get()));
}

}  // namespace

QString QtSettingsStore::filePath(const Text& application) {
  const std::string fallback = QFile::encodeName(QDir::homePath() + QStringLiteral("/.config")).toStdString();
  return QFile::decodeName(QByteArray::fromStdString(xdgFolder("XDG_CONFIG_HOME", fallback))) + u'/' +
         toQString(application) + QStringLiteral(".ini");
}

std::optional<Text> QtSettingsStore::read(const RecordName& name) {
  // Loaded afresh each time, so a value saved by another program since the
  // last read is seen.
  const QString path = filePath(name.application);
  const KeyFile file = load(path);
  if (!file) return std::nullopt;
  return valueOf(file, name, path);
}

void QtSettingsStore::write(const RecordName& name, const Text& value) {
  // A save loads the file first: say which of the two failed.
  try {
    save(name, value);
  } catch (const PlatformError& failure) {
    throw PlatformError(std::string("cannot save: ") + failure.what());
  }
}

void QtSettingsStore::save(const RecordName& name, const Text& value) {
  const QByteArray bytes = keyFileUtf8(value);
  const QString path = filePath(name.application);
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  if (g_mkdir_with_parents(folder.constData(), 0700) != 0)
    throw PlatformError(describe(path, std::string("cannot create its folder: ") + g_strerror(errno)));
  const QByteArray target = saveTarget(path);
  // A new record is for this user alone; an existing one keeps its mode
  // (narrowed by the umask, as any new file is).
  mode_t mode = 0600;
  KeyFile file = load(QFile::decodeName(target), &mode);
  // A value it cannot read is refused as a file it cannot read is: saving
  // over it would lose what it holds.
  if (file) valueOf(file, name, path);
  // The rename below needs only the folder's permission: a record its user
  // made read-only would be replaced all the same. Opened for writing, and
  // nothing written, it says whether this user may change it.
  if (file) {
    const Descriptor writable{open(target.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (writable.fd < 0) throw PlatformError(describe(path, g_strerror(errno)));
  }
  if (!file) file.reset(g_key_file_new());
  g_key_file_set_string(file.get(), toQString(name.section).toUtf8().constData(),
                        toQString(name.key).toUtf8().constData(), bytes.constData());
  gsize length = 0;
  const Chars data(g_key_file_to_data(file.get(), &length, nullptr));
  // Written to a temporary file beside it and renamed over it: a reader sees
  // the old file or the new one, never half of one.
  GError* rawError = nullptr;
  if (!g_file_set_contents_full(target.constData(), data.get(), static_cast<gssize>(length),
                                G_FILE_SET_CONTENTS_CONSISTENT, static_cast<int>(mode), &rawError)) {
    const Error error(rawError);
    throw PlatformError(describe(path, error->message));
  }
}

}  // namespace tamsel::qt
