/*
 * Reads and writes the shared record through the store, using the fallback only when it is absent.
 */
#include "stored_text/record.h"

namespace tamsel::stored_text {

Text readRecord(SettingsStore& store, const Text& fallback) {
  return store.read(kRecord).value_or(fallback);
}

void writeRecord(SettingsStore& store, const Text& value) { store.write(kRecord, value); }

}  // namespace tamsel::stored_text
