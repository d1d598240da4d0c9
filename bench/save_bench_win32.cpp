// The in-process cost of one save through the real store of the Windows build, under Wine (the
// settings key opened or created, the value set, the key closed), against the same calls by hand
// with the bare API for the same bytes. Steps and floor run in alternating rounds; prints one
// figure a line, "name value".

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/mean_time.h"
#include "platform/win32/win32_settings_store.h"
#include "stored_text/record.h"

namespace {

constexpr int kRuns = 1000;
// Two texts saved in turn, so every save changes the value.
const wchar_t* const kTexts[2] = {L"クリップボードに貼る定型文：設定画面から保存したテキスト",
                                  L"クリップボードに貼る定型文：もう一つの保存したテキスト。"};

void byHand(const wchar_t* text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\VB and VBA Program Settings\\tasmel_nadro\\Text", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS ||
      RegSetValueExW(key, L"Data", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                     static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
    std::fprintf(stderr, "save_bench_win32: the floor cannot write the record\n");
    std::_Exit(1);
  }
  RegCloseKey(key);
}

}  // namespace

int main() {
  tamsel::win32::Win32SettingsStore store;
  int saves = 0;
  int floors = 0;
  const std::vector<double> means = meanMicroseconds(
      kRuns, {[&] { byHand(kTexts[floors++ % 2]); },
              [&] {
                tamsel::stored_text::writeRecord(store, reinterpret_cast<const char16_t*>(kTexts[saves++ % 2]));
              }});
  // What the store saved last reads back whole.
  const tamsel::Text last = tamsel::stored_text::readRecord(store, u"");
  if (last != reinterpret_cast<const char16_t*>(kTexts[(saves - 1) % 2])) {
    std::fprintf(stderr, "save_bench_win32: the record does not hold the last text saved\n");
    return 1;
  }
  std::printf("runs %d\n", kRuns);
  std::printf("floor_by_hand_us %.2f\n", means[0]);
  std::printf("save_us %.2f\n", means[1]);
  return 0;
}
