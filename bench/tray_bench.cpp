// The in-process cost of the tray's double-click on the Linux build: from the
// icon's double-click notification, as Qt reports it, through the real
// handler (the key-file record read, the X11 clipboard set through the holder,
// the beep) until the holder owns the clipboard with the text, against a bare
// X round trip (GetInputFocus) on the same display as the floor.
// Needs DISPLAY and a private XDG_RUNTIME_DIR; bench/run gives both, and
// checks with xclip afterwards that the holder, which outlives this program,
// serves the text.

#include <stdlib.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "bench/mean_time.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/qt/qt_window_system.h"
#include "platform/x11/x11_clipboard.h"
#include "stored_text/record.h"
#include "tray/form1.h"

int main(int argc, char** argv) {
  // As tamseltray's main: the holder first.
  std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
  const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "tray_bench: no DISPLAY (bench/run starts a private one)\n");
    return 1;
  }
  QTemporaryDir config;
  setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  tamsel::qt::QtWindowSystem windows(argv[0], QStringLiteral("tray_bench"));
  tamsel::qt::QtSettingsStore store;
  tamsel::qt::QtNotifyIcon icon;
  tamsel::qt::LockFileInstance instance("tray_bench");
  tamsel::qt::QtSounds sounds;
  tamsel::qt::QtScreen screen(windows);
  tamsel::tray::Services services{store, *clipboard, windows, windows, icon, instance, sounds, screen};
  tamsel::tray::Form1Data data;
  // The same wiring as tamseltray's main.
  tamsel::tray::routeIconToForm1(
      services, [&windows](const std::string& source, tamsel::forms::EventKind kind,
                           const tamsel::forms::EventArgs& args) { windows.deliver(source, kind, args); });
  const std::u16string text = u"クリップボードのテキスト";
  tamsel::stored_text::writeRecord(store, text);

  // Once Form1 runs: the measurements, then the end.
  QTimer::singleShot(0, [&] {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
      std::fprintf(stderr, "tray_bench: cannot open the display\n");
      std::_Exit(1);
    }
    // Each activation as Qt reports an XEmbed tray's double-click: the listener (queued after the
    // activation, so it is run here as the event loop would), Form1's MouseMove, the stamp and its
    // sound; the holder has answered that it owns the text when it returns.
    const std::vector<double> means = meanMicroseconds(
        runs,
        {[&] { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); },
         [&] {
           emit icon.trayIcon().activated(QSystemTrayIcon::DoubleClick);
           QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
         }});
    const double roundTrip = means[0], doubleClick = means[1];
    xcb_disconnect(connection);
    // One figure a line, "name value", for bench/run's table.
    std::printf("runs %d\n", runs);
    std::printf("double_click_us %.2f\n", doubleClick);
    std::printf("floor_round_trip_us %.2f\n", roundTrip);
    std::fflush(stdout);
    std::_Exit(0);
  });
  return tamsel::forms::runStartup(windows, [&] { return tamsel::tray::Form1(services, data); });
}
