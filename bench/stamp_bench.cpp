// The in-process cost of one real stamp on the Linux build: the key-file record
// read with GKeyFile plus the X11 clipboard set through the holder, against
// a bare X round trip (GetInputFocus) on the same display as the floor.
// Needs DISPLAY; bench/run gives it a private Xvfb.

#include <stdlib.h>
#include <xcb/xcb.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "bench/mean_time.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/x11/x11_clipboard.h"
#include "stored_text/record.h"
#include "stored_text/stamp.h"

int main(int argc, char** argv) {
  // The holder first, as the programs start it.
  std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
  const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "stamp_bench: no DISPLAY (bench/run starts a private one)\n");
    return 1;
  }
  QTemporaryDir config;
  setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  tamsel::qt::QtSettingsStore store;
  tamsel::stored_text::writeRecord(store, u"クリップボードのテキスト");

  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "stamp_bench: cannot open the display\n");
    return 1;
  }
  const std::vector<double> means = meanMicroseconds(
      runs,
      {[&] { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); },
       [&] { tamsel::stored_text::readRecord(store, u""); },
       [&] { clipboard->replaceText(u"クリップボードのテキスト"); },
       [&] { tamsel::stored_text::stamp(store, *clipboard); }});
  const double roundTrip = means[0], read = means[1], set = means[2], stamp = means[3];
  xcb_disconnect(connection);

  // One figure a line, "name value", for bench/run's table.
  std::printf("runs %d\n", runs);
  std::printf("stamp_us %.2f\n", stamp);
  std::printf("record_read_us %.2f\n", read);
  std::printf("clipboard_set_us %.2f\n", set);
  std::printf("floor_round_trip_us %.2f\n", roundTrip);
  return 0;
}
