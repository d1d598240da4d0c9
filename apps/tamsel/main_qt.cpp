// tamsel: the settings window MForm on the Qt platform.

#include <memory>

#include "platform/qt/qt_settings_store.h"
#include "platform/qt/qt_window_system.h"
#include "platform/x11/x11_clipboard.h"
#include "settings/mform.h"

int main(int, char** argv) {
  // First, while this process has only one thread: the holder is forked.
  std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
  tamsel::qt::QtWindowSystem windows(argv[0], QStringLiteral("Tamsel"));
  tamsel::qt::QtSettingsStore store;
  tamsel::Services services{store, *clipboard, windows};
  return tamsel::forms::runStartup(windows, [&] { return tamsel::settings::MForm(services); });
}
