#pragma once

// The per-user settings store on the registry:
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<application>\<section>,
// value <key>, REG_SZ, read and written with the wide API.

#include <string>

#include "forms/platform.h"

namespace tamsel::win32 {

// The key that holds one section's values, below HKEY_CURRENT_USER.
std::wstring sectionKeyPath(const RecordName& name);

class Win32SettingsStore : public SettingsStore {
 public:
  std::optional<Text> read(const RecordName& name) override;
  void write(const RecordName& name, const Text& value) override;
};

}  // namespace tamsel::win32
