// Test tool: creates a volatile key under HKEY_CURRENT_USER (the path given as
// the only argument). A key under it that is not volatile cannot be created
// (ERROR_CHILD_MUST_BE_VOLATILE), which binds every writer, administrators too.

#include <windows.h>

#include <cstdio>

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count != 2) {
    std::fprintf(stderr, "usage: volatilekey KEY\n");
    return 2;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, args[1], 0, nullptr, REG_OPTION_VOLATILE, KEY_READ,
                                         nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "volatilekey: cannot create the key (%ld)\n", static_cast<long>(status));
    return 1;
  }
  RegCloseKey(key);
  // An existing key keeps its own kind: only a new one is volatile.
  std::puts(disposition == REG_CREATED_NEW_KEY ? "created" : "existed");
  return 0;
}
