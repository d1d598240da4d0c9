/*
 * Each call opens the key for the record's application and section afresh, works on the one value
 * named by the record's key, and lets the handle close on every way out, thrown errors included.
 * Reading gives nothing when the key or value is absent; other registry failures become
 * PlatformError. No state is kept between calls.
 */
#include "platform/win32/win32_settings_store.h"

#include <windows.h>

#include <vector>

#include "forms/failure.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

namespace {

class KeyHandle {
 public:
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() {
    if (key_) RegCloseKey(key_);
  }
  // Good for one open only: a second would overwrite the first key without closing it.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

[[noreturn]] void fail(const std::string& what, LSTATUS status) {
  throw PlatformError(describeError("registry: " + what, static_cast<unsigned long>(status)));
}

}  // namespace

std::wstring sectionKeyPath(const RecordName& name) {
  return L"Software\\VB and VBA Program Settings\\" + toWide(name.application) + L"\\" + toWide(name.section);
}

std::optional<Text> Win32SettingsStore::read(const RecordName& name) {
  KeyHandle key;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, sectionKeyPath(name).c_str(), 0, KEY_QUERY_VALUE, key.out());
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) fail("cannot open the settings key", status);

  const std::wstring value = toWide(name.key);
  std::vector<BYTE> data;
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    status = RegQueryValueExW(key.get(), value.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) fail("cannot read the size of the setting", status);
    if (type != REG_SZ) throw PlatformError("registry: the setting is not a text (REG_SZ)");
    // Room for a NUL the writer may have left out.
    data.assign(size + sizeof(wchar_t), 0);
    // Goes in as the room offered and comes back as the bytes stored. The spare wchar_t is not
    // offered, so it stays zero.
    DWORD got = size;
    status = RegQueryValueExW(key.get(), value.c_str(), nullptr, &type, data.data(), &got);
    // Another program made the value longer between the two calls: ask again.
    if (status == ERROR_MORE_DATA) continue;
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) fail("cannot read the setting", status);
    // Checked again, as the value may have been replaced since the size was asked.
    if (type != REG_SZ) throw PlatformError("registry: the setting is not a text (REG_SZ)");
    // "ab" stored with its NUL is 6 bytes: length 3, cut to 2 below. Without the NUL it is 4 bytes
    // and stays 2. An odd last byte is dropped by the division.
    std::size_t length = got / sizeof(wchar_t);
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    if (length > 0 && text[length - 1] == L'\0') --length;
    return fromWide(text, length);
  }
}

void Win32SettingsStore::write(const RecordName& name, const Text& value) {
  KeyHandle key;
  // Opens the key when it exists, else creates it with any missing parents.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, sectionKeyPath(name).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) fail("cannot create the settings key", status);
  const std::wstring data = toWide(value);
  // In bytes, closing NUL included: "ab" gives (2 + 1) * 2 = 6, an empty text 2.
  const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key.get(), toWide(name.key).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  if (status != ERROR_SUCCESS) fail("cannot write the setting", status);
}

}  // namespace tamsel::win32
