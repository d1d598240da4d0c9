// The shared contract suites against the real registry and clipboard, plus
// the registry facts only this platform has (where the record lives, REG_SZ
// data written without a NUL or with no bytes at all).

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "clipboard_contract.h"
#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_settings_store.h"
#include "platform/win32/win32_text.h"
#include "settings_store_contract.h"

namespace tamsel::contract {
namespace {

const wchar_t kTestApplication[] = L"Software\\VB and VBA Program Settings\\tamsel_contract";

void deleteTestApplication() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kTestApplication);
}

// Raw registry access, as another program would do it.
void setRaw(const RecordName& name, DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win32::sectionKeyPath(name).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(
      RegSetValueExW(key, win32::toWide(name.key).c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

class RegistryEnvironment : public StoreEnvironment {
 public:
  RegistryEnvironment() { deleteTestApplication(); }
  ~RegistryEnvironment() override { deleteTestApplication(); }
  std::unique_ptr<SettingsStore> open() override { return std::make_unique<win32::Win32SettingsStore>(); }
  void writeFromOutside(const RecordName& name, const Text& value) override {
    // Without the terminating NUL, which writers are free to leave out.
    const std::wstring data = win32::toWide(value);
    setRaw(name, REG_SZ, data.data(), static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  }
  void makeUnreadable(const RecordName& name) override {
    const DWORD number = 42;
    setRaw(name, REG_DWORD, &number, sizeof number);
  }
};

// A hidden top-level window of the calling thread, to own the clipboard.
class HiddenWindow {
 public:
  HiddenWindow()
      : window_(CreateWindowExW(0, L"STATIC", L"tamsel contract", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr)) {}
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
  ~HiddenWindow() {
    if (window_) DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_;
};

// Another program may hold the clipboard for a moment; tests wait for it.
bool openWithRetry(HWND owner) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(10);
  }
  return false;
}

class SystemClipboardEnvironment : public ClipboardEnvironment {
 public:
  SystemClipboardEnvironment() : clipboard_([this] { return ours_.get(); }) {}
  ~SystemClipboardEnvironment() override { releaseHold(); }

  Clipboard& clipboard() override { return clipboard_; }

  std::optional<Text> paste() override {
    if (!openWithRetry(outside_.get())) ADD_FAILURE() << "the clipboard stayed held";
    // No CF_UNICODETEXT (nor a text format it is made from): nothing to paste.
    // A CF_UNICODETEXT holding only the NUL is the empty text.
    std::optional<Text> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
      if (chars) {
        const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
        std::size_t length = 0;
        while (length < limit && chars[length] != L'\0') ++length;
        text = win32::fromWide(chars, length);
        GlobalUnlock(data);
      } else {
        ADD_FAILURE() << "the clipboard's text cannot be read: error " << GetLastError();
      }
    }
    CloseClipboard();
    return text;
  }

  void copyFromOutside(const Text& text) override {
    ASSERT_TRUE(openWithRetry(outside_.get()));
    EmptyClipboard();
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    EXPECT_TRUE(SetClipboardData(CF_UNICODETEXT, memory));
    CloseClipboard();
  }

  void clearFromOutside() override {
    ASSERT_TRUE(openWithRetry(outside_.get()));
    EXPECT_TRUE(EmptyClipboard());
    CloseClipboard();
  }

  bool holdFromOutside() override {
    opened_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    holder_ = std::thread([this] {
      // Its own window on its own thread, as another program would have.
      HiddenWindow window;
      const bool held = openWithRetry(window.get());
      SetEvent(opened_);
      WaitForSingleObject(release_, INFINITE);
      if (held) CloseClipboard();
    });
    WaitForSingleObject(opened_, INFINITE);
    return true;
  }

  void releaseHold() override {
    if (!holder_.joinable()) return;
    SetEvent(release_);
    holder_.join();
    CloseHandle(opened_);
    CloseHandle(release_);
  }

 private:
  HiddenWindow ours_;
  HiddenWindow outside_;
  win32::Win32Clipboard clipboard_;
  std::thread holder_;
  HANDLE opened_ = nullptr;
  HANDLE release_ = nullptr;
};

std::unique_ptr<StoreEnvironment> makeRegistry() {
  return std::make_unique<RegistryEnvironment>();
}
std::unique_ptr<ClipboardEnvironment> makeSystemClipboard() {
  return std::make_unique<SystemClipboardEnvironment>();
}

INSTANTIATE_TEST_SUITE_P(Win32, SettingsStoreContract, ::testing::Values(&makeRegistry));
INSTANTIATE_TEST_SUITE_P(Win32, ClipboardContract, ::testing::Values(&makeSystemClipboard));

// Only another program holding the clipboard is Busy; any other refusal to
// open it is a failure that says why, and changes nothing.
TEST(Win32ClipboardFacts, AnOwnerThatIsNoWindowIsAFailureNotBusy) {
  SystemClipboardEnvironment env;
  env.copyFromOutside(u"earlier");
  HWND gone = CreateWindowExW(0, L"STATIC", L"gone", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(gone, nullptr);
  ASSERT_TRUE(DestroyWindow(gone));
  win32::Win32Clipboard clipboard([gone] { return gone; });
  try {
    const Clipboard::Result result = clipboard.replaceText(u"new");
    ADD_FAILURE() << "opening with a destroyed window gave "
                  << (result == Clipboard::Result::Busy ? "Busy" : "Done");
  } catch (const PlatformError& failure) {
    const std::string what = failure.what();
    EXPECT_EQ(what.rfind("clipboard: cannot open it: ", 0), 0u) << what;
    EXPECT_NE(what.find("(error " + std::to_string(ERROR_INVALID_WINDOW_HANDLE) + ")"), std::string::npos)
        << what;
  }
  EXPECT_EQ(env.paste(), std::optional<Text>(u"earlier"));
}

// A program that reads only 8-bit text gets the system code page's bytes,
// whatever keyboard layout the copying thread has: Windows would otherwise mark
// the text with that layout's locale. (Wine marks it with the user's locale;
// the copier's end-to-end tests cover that.)
TEST(Win32ClipboardFacts, TheTextCarriesTheSystemsLocaleNotTheKeyboardLayouts) {
  const LCID system = GetSystemDefaultLCID();
  const wchar_t* other = PRIMARYLANGID(LANGIDFROMLCID(system)) == LANG_ENGLISH ? L"00000411" : L"00000409";
  HKL previous = GetKeyboardLayout(0);
  HKL layout = LoadKeyboardLayoutW(other, KLF_ACTIVATE);
  SystemClipboardEnvironment env;
  const Text text = u"日本語 text";
  const Clipboard::Result result = env.clipboard().replaceText(text);
  if (layout) ActivateKeyboardLayout(previous, 0);
  ASSERT_EQ(result, Clipboard::Result::Done);

  ASSERT_TRUE(openWithRetry(nullptr));
  std::optional<LCID> locale;
  std::string bytes;
  if (HANDLE data = GetClipboardData(CF_LOCALE)) {
    if (const auto* value = static_cast<const LCID*>(GlobalLock(data))) {
      locale = *value;
      GlobalUnlock(data);
    }
  }
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (const auto* chars = static_cast<const char*>(GlobalLock(data))) {
      bytes.assign(chars, strnlen(chars, GlobalSize(data)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  EXPECT_EQ(locale, std::optional<LCID>(system));
  char expected[64] = {};
  WideCharToMultiByte(CP_ACP, 0, win32::toWide(text).c_str(), -1, expected, sizeof expected, nullptr,
                      nullptr);
  EXPECT_EQ(bytes, std::string(expected));
}

class RegistryFacts : public ::testing::Test {
 protected:
  void SetUp() override { deleteTestApplication(); }
  void TearDown() override { deleteTestApplication(); }
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  win32::Win32SettingsStore store;
};

TEST_F(RegistryFacts, WriteLeavesAnSzValueWhereOtherProgramsLookForIt) {
  store.write(name, u"全角 text ");
  wchar_t data[64] = {};
  DWORD bytes = sizeof data;
  DWORD type = 0;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\VB and VBA Program Settings\\tamsel_contract\\Text",
                         L"Data", RRF_RT_ANY, &type, data, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(data), L"全角 text ");
  // The stored size counts the terminating NUL, as the platform's own writers do.
  EXPECT_EQ(bytes, (std::wstring(L"全角 text ").size() + 1) * sizeof(wchar_t));
}

TEST_F(RegistryFacts, RawSzDataReadsAsWritten) {
  struct Case {
    const char* what;
    std::wstring bytes;  // exactly the data stored
    Text expected;
  };
  const Case cases[] = {
      {"no data at all", L"", u""},
      {"only a NUL", std::wstring(1, L'\0'), u""},
      {"text without NUL", L"ab", u"ab"},
      {"text with NUL", std::wstring(L"ab\0", 3), u"ab"},
  };
  for (const Case& c : cases) {
    setRaw(name, REG_SZ, c.bytes.data(), static_cast<DWORD>(c.bytes.size() * sizeof(wchar_t)));
    EXPECT_EQ(store.read(name), std::optional<Text>(c.expected)) << c.what;
  }
}

TEST_F(RegistryFacts, OtherTypesAreReadFailuresNamingTheRegistry) {
  const std::wstring text = L"%PATH%";
  const DWORD types[] = {REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY};
  for (DWORD type : types) {
    setRaw(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    try {
      store.read(name);
      ADD_FAILURE() << "type " << type << " read as a text";
    } catch (const PlatformError& failure) {
      EXPECT_EQ(std::string(failure.what()).rfind("registry: ", 0), 0u) << failure.what();
    }
  }
}

TEST_F(RegistryFacts, SectionWithoutTheValueIsAbsent) {
  store.write(RecordName{u"tamsel_contract", u"Text", u"Other"}, u"x");
  EXPECT_EQ(store.read(name), std::nullopt);
}

}  // namespace
}  // namespace tamsel::contract
