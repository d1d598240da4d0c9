#pragma once

// The per-user settings store of the Qt build: one freedesktop key file per
// application (the format of desktop entries, read and written with GLib's
// GKeyFile), <application>.ini in $XDG_CONFIG_HOME when that is an absolute
// path, else in ~/.config; [section], key. The file is UTF-8; values use the
// format's escapes (\s \n \t \r \\), and `,` `;` `@` are ordinary characters.
// Only a regular file of at most 16 MB is read (a leading UTF-8 byte-order
// mark is skipped); a save goes through a symbolic link to its target and
// keeps the file's mode, a new file is made 0600, and a file this user may
// not write is left as it is and the save fails.

#include <QString>

#include "forms/platform.h"

namespace tamsel::qt {

class QtSettingsStore : public SettingsStore {
 public:
  std::optional<Text> read(const RecordName& name) override;
  // Keeps every other group, key and comment of the file, and replaces the
  // file in one step. Refuses a text the format cannot hold as it is (a lone
  // UTF-16 surrogate, a U+0000, a form feed at the start), and a file that
  // cannot be read back as it is, rather than dropping what it holds.
  void write(const RecordName& name, const Text& value) override;

  // Where the entries of `application` are kept.
  static QString filePath(const Text& application);

 private:
  void save(const RecordName& name, const Text& value);
};

}  // namespace tamsel::qt
