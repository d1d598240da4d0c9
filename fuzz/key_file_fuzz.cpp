// The Linux record file as any other program may have left it, and any text
// saved into it: a file is either refused whole or read as GLib reads it; a
// save into a file that reads either refuses a text the format cannot hold
// (see holdable) or stores it so that the next read gives it back unchanged,
// keeping every other group and key of the file as it was.

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "forms/failure.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/qt/qt_text.h"
#include "stored_text/record.h"

namespace {

using namespace tamsel;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "key_file_fuzz: %s\n", what);
  std::abort();
}

std::string recordPath() {
  return QFile::encodeName(qt::QtSettingsStore::filePath(stored_text::kRecord.application)).toStdString();
}

void putFile(const std::string& bytes) {
  FILE* f = std::fopen(recordPath().c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    fail("cannot write the record file");
}

// The file as GLib itself loads it (a leading byte-order mark left out), or null.
GKeyFile* glibLoad(const std::string& bytes) {
  std::string contents = bytes;
  if (contents.rfind("\xEF\xBB\xBF", 0) == 0) contents.erase(0, 3);
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_data(
          file, contents.data(), contents.size(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr))
    return file;
  g_key_file_free(file);
  return nullptr;
}

// What GLib makes of the record: nothing when it refuses it, a value it gives
// with an error beside included; else the value (UTF-8) or its absence.
std::optional<std::optional<std::string>> glibRecord(const std::string& bytes) {
  GKeyFile* file = glibLoad(bytes);
  if (!file) return std::nullopt;
  std::optional<std::optional<std::string>> record;
  GError* error = nullptr;
  gchar* value = g_key_file_get_string(file, "Text", "Data", &error);
  if (!error && value) {
    record = std::optional<std::string>(value);
  } else if (!value && error && error->domain == G_KEY_FILE_ERROR &&
             (error->code == G_KEY_FILE_ERROR_GROUP_NOT_FOUND || error->code == G_KEY_FILE_ERROR_KEY_NOT_FOUND)) {
    record = std::optional<std::string>();
  }
  g_clear_error(&error);
  g_free(value);
  g_key_file_free(file);
  return record;
}

// Every value of the file but the record's own, as GLib reads them raw.
std::map<std::string, std::string> otherValues(const std::string& bytes) {
  std::map<std::string, std::string> values;
  GKeyFile* file = glibLoad(bytes);
  if (file) {
    gchar** groups = g_key_file_get_groups(file, nullptr);
    for (gchar** g = groups; *g; ++g) {
      gchar** keys = g_key_file_get_keys(file, *g, nullptr, nullptr);
      for (gchar** k = keys; keys && *k; ++k) {
        if (std::strcmp(*g, "Text") == 0 && std::strcmp(*k, "Data") == 0) continue;
        gchar* value = g_key_file_get_value(file, *g, *k, nullptr);
        std::string raw = value ? value : "";
        // A raw value that ends in CR (a last line ending in CR alone, or CRs
        // before a CRLF) is written back as it is with an LF behind, and read
        // again one CR is the line's end: GLib's, left to it.
        while (!raw.empty() && raw.back() == '\r') raw.pop_back();
        values[std::string(*g) + '\n' + *k] = raw;
        g_free(value);
      }
      g_strfreev(keys);
    }
    g_strfreev(groups);
    g_key_file_free(file);
  }
  return values;
}

std::string fileBytes() {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(recordPath().c_str(), &contents, &length, nullptr)) fail("the saved file is gone");
  std::string bytes(contents, length);
  g_free(contents);
  return bytes;
}

// Whether the format holds the text, as GLib itself finds: its UTF-8 is the
// text (no lone surrogate), has no NUL (GLib takes a C string), and comes back
// unchanged from a key file GLib wrote and read again.
bool holdable(const Text& text) {
  const QByteArray utf8 = qt::toQString(text).toUtf8();
  if (qt::fromQString(qt::fromUtf8Text(utf8)) != text || utf8.contains('\0')) return false;
  GKeyFile* written = g_key_file_new();
  g_key_file_set_string(written, "Text", "Data", utf8.constData());
  gsize length = 0;
  gchar* data = g_key_file_to_data(written, &length, nullptr);
  const std::optional<std::optional<std::string>> back = glibRecord(std::string(data, length));
  g_free(data);
  g_key_file_free(written);
  return back && *back && **back == utf8.toStdString();
}

std::optional<std::optional<Text>> readOrRefuse(qt::QtSettingsStore& store) {
  try {
    return store.read(stored_text::kRecord);
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

void saveAndReadBack(qt::QtSettingsStore& store, const Text& text, const std::string& before) {
  try {
    store.write(stored_text::kRecord, text);
  } catch (const PlatformError&) {
    if (holdable(text)) fail("a text the format holds was refused");
    if (fileBytes() != before) fail("a refused save changed the file");
    return;
  }
  if (!holdable(text)) fail("a text the format cannot hold was saved");
  const std::optional<std::optional<Text>> back = readOrRefuse(store);
  if (!back || !*back) fail("the saved record does not read back");
  if (**back != text) {
    for (const char16_t* t : {text.c_str(), (**back).c_str()}) {
      for (; *t; ++t) std::fprintf(stderr, " %04x", static_cast<unsigned>(*t));
      std::fprintf(stderr, " |");
    }
    fail("the saved record reads back as another text");
  }
  if (otherValues(fileBytes()) != otherValues(before)) fail("the save changed another group or key");
}

// GLib 2.74 sets its own error twice for a value with a bad escape and a
// backslash at its end, and warns about itself each time; the read fails as it
// should. Any other warning goes through.
void quietDoubleError(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  if (message && std::strstr(message, "GError set over the top of a previous GError")) return;
  g_log_default_handler(domain, level, message, data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_log_set_handler("GLib", G_LOG_LEVEL_WARNING, quietDoubleError, nullptr);
  // A folder of its own for the record, in memory where there is /dev/shm.
  const char* base = g_file_test("/dev/shm", G_FILE_TEST_IS_DIR) ? "/dev/shm" : g_get_tmp_dir();
  std::string folder = std::string(base) + "/tamsel-key-file-fuzz-XXXXXX";
  if (!mkdtemp(folder.data())) fail("cannot make a folder");
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte: how many UTF-16 units of text to save follow; the rest is the file.
  if (size < 1) return 0;
  std::size_t units = data[0];
  ++data;
  --size;
  if (units * 2 > size) units = size / 2;
  Text text(units, u'\0');
  std::memcpy(text.data(), data, units * 2);
  const std::string file(reinterpret_cast<const char*>(data + units * 2), size - units * 2);

  qt::QtSettingsStore store;
  putFile(file);
  const std::optional<std::optional<Text>> first = readOrRefuse(store);
  // The record reads as GLib reads it; refused where GLib refuses it, or
  // gives a value with an error, and where the file is not UTF-8 throughout.
  const std::optional<std::optional<std::string>> glib = glibRecord(file);
  const std::string unmarked = file.rfind("\xEF\xBB\xBF", 0) == 0 ? file.substr(3) : file;
  if (!first && glib && g_utf8_validate(unmarked.data(), static_cast<gssize>(unmarked.size()), nullptr))
    fail("a record GLib reads was refused");
  if (first && !glib) fail("a record GLib refuses was read");
  if (first && (first->has_value() != glib->has_value() ||
                (*first && qt::toQString(**first).toUtf8().toStdString() != **glib)))
    fail("the record reads as another text than GLib gives");
  if (!first) {
    // Refused whole: a save refuses it too, rather than dropping what it holds.
    try {
      store.write(stored_text::kRecord, text);
    } catch (const PlatformError&) {
      if (fileBytes() != file) fail("a refused save changed an unreadable file");
      return 0;
    }
    fail("a save replaced a file that does not read");
  }
  // What it read saves back as it was, and so does the new text.
  if (*first) saveAndReadBack(store, **first, fileBytes());
  putFile(file);
  saveAndReadBack(store, text, file);
  return 0;
}
