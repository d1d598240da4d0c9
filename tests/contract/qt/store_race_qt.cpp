// The store race on the Linux build: the key-file store and the X11 clipboard.
//   store_race write LEAST MOST | store_race stamp
// The record lives under $XDG_CONFIG_HOME; store_race.py gives each run a private one.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/qt/qt_settings_store.h"
#include "platform/x11/x11_clipboard.h"
#include "store_race.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  tamsel::qt::QtSettingsStore store;
  if (mode == "write" && argc == 4)
    return tamsel::contract::race::writer(store, std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "stamp" && argc == 2) {
    // Started before the stdin reader, as the programs start it first.
    const std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
    return tamsel::contract::race::stamper(store, *clipboard);
  }
  std::fprintf(stderr, "usage: store_race write LEAST MOST | store_race stamp\n");
  return 2;
}
