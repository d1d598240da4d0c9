// tamsel-holder: the clipboard holder of the Linux programs, started by them
// with its channel as fd 3 (see x11_clipboard.cpp). A program of its own, so
// that it carries only xcb and not the toolkit of the program it serves.

#include "platform/x11/x11_holder.h"

int main() {
  tamsel::x11::runHolder(3);
}
