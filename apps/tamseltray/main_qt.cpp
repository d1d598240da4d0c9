// tamseltray: the tray resident's Form1 and its icon on the Qt platform.

#include <memory>

#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/qt/qt_window_system.h"
#include "platform/x11/x11_clipboard.h"
#include "tray/form1.h"

int main(int, char** argv) {
  // The clipboard holder first; a second instance, which ends at once, ends
  // its holder too (it owns nothing yet).
  std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
  tamsel::qt::QtWindowSystem windows(argv[0], QStringLiteral("tamseltray"));
  tamsel::qt::QtSettingsStore store;
  tamsel::qt::QtNotifyIcon icon;
  tamsel::qt::LockFileInstance instance("tamseltray");
  // A later start asks this one, if it is the resident, to show its icon again.
  instance.onAsked([&icon] { icon.restore(); });
  tamsel::qt::QtSounds sounds;
  tamsel::qt::QtScreen screen(windows);
  tamsel::tray::Services services{store, *clipboard, windows, windows, icon, instance, sounds, screen};
  tamsel::tray::Form1Data data;
  // The icon's activations reach Form1 as the shell's callback would: its MouseMove.
  tamsel::tray::routeIconToForm1(services, [&windows](const std::string& source, tamsel::forms::EventKind kind,
                                                       const tamsel::forms::EventArgs& args) {
    windows.deliver(source, kind, args);
  });
  return tamsel::forms::runStartup(windows, [&] { return tamsel::tray::Form1(services, data); });
}
