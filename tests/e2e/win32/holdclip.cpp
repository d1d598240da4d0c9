// Test tool: holds the Windows clipboard open, as a busy program would, until
// its standard input closes, then for the milliseconds given as its argument
// (none: not at all). Prints "held" once the clipboard is open.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const DWORD after = argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : 0;
  if (!OpenClipboard(nullptr)) {
    std::fprintf(stderr, "holdclip: cannot open the clipboard (%lu)\n", GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  // Timed here, not by the test: the hold's end does not wait for a busy test process.
  if (after) Sleep(after);
  CloseClipboard();
  std::puts("released");
  std::fflush(stdout);
  return 0;
}
