#pragma once

#include "forms/platform.h"

namespace tamsel::stored_text {

// The one record all three programs share.
inline const RecordName kRecord{u"tasmel_nadro", u"Text", u"Data"};

// The stored value when the record exists (the empty text included), else the
// default. Throws PlatformError when the record cannot be read.
Text readRecord(SettingsStore& store, const Text& fallback);

// Creates or replaces the record. Throws PlatformError on failure.
void writeRecord(SettingsStore& store, const Text& value);

}  // namespace tamsel::stored_text
