// copy: the copier's Form1 on the Qt platform, with the X11 clipboard.

#include <memory>

#include "copier/form1.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/qt/qt_window_system.h"
#include "platform/x11/x11_clipboard.h"

int main(int, char** argv) {
  // The clipboard holder first, so that it is serving before the window shows.
  std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
  tamsel::qt::QtWindowSystem windows(argv[0], QStringLiteral("copy"));
  tamsel::qt::QtSettingsStore store;
  tamsel::Services services{store, *clipboard, windows};
  return tamsel::forms::runStartup(windows, [&] { return tamsel::copier::Form1(services); });
}
