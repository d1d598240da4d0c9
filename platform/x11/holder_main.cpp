// tamsel-holder: the clipboard holder of the Linux programs, started by them
// with its channel as fd 3 (see x11_clipboard.cpp). A program of its own, so
// that it carries only xcb and not the toolkit of the program it serves.

#include <stdio.h>
#include <sys/stat.h>

#include "platform/x11/x11_holder.h"

int main() {
  // Started any other way (by hand, from a shell), fd 3 is no channel: left
  // closed, the holder's own X connection would take its place and the holder
  // would wait on itself for good.
  struct stat channel;
  if (fstat(3, &channel) != 0 || !S_ISSOCK(channel.st_mode)) {
    fputs("tamsel-holder: started by tamseltray and tamsel-copy, with their channel as fd 3\n", stderr);
    return 2;
  }
  tamsel::x11::runHolder(3);
}
