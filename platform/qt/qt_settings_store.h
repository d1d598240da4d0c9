#pragma once

// The per-user settings store of the Qt build: one INI file per application,
// $XDG_CONFIG_HOME/<application>.ini (default ~/.config), [section], key.

#include <QString>

#include "forms/platform.h"

namespace tamsel::qt {

class QtSettingsStore : public SettingsStore {
 public:
  std::optional<Text> read(const RecordName& name) override;
  void write(const RecordName& name, const Text& value) override;

  // Where the entries of `application` are kept.
  static QString filePath(const Text& application);
};

}  // namespace tamsel::qt
