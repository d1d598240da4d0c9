// Test tool: holds the Windows clipboard open, as a busy program would, until
// its standard input closes. Prints "held" once the clipboard is open.

#include <windows.h>

#include <cstdio>

int main() {
  if (!OpenClipboard(nullptr)) {
    std::fprintf(stderr, "holdclip: cannot open the clipboard (%lu)\n", GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseClipboard();
  return 0;
}
