// tamsel: the settings window MForm on the Qt platform. It never stamps, so
// it starts no clipboard holder.

#include "platform/qt/qt_settings_store.h"
#include "platform/qt/qt_window_system.h"
#include "settings/mform.h"

int main(int, char** argv) {
  tamsel::qt::QtWindowSystem windows(argv[0], QStringLiteral("Tamsel"));
  tamsel::qt::QtSettingsStore store;
  tamsel::SettingsServices services{store, windows};
  return tamsel::forms::runStartup(windows, [&] { return tamsel::settings::MForm(services); });
}
