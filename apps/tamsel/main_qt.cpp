// tamsel: the settings window MForm on the Qt platform. It never stamps, so
// it starts no clipboard holder.

#include "platform/qt/qt_program.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/qt/qt_window_system.h"
#include "settings/mform.h"
#include "tamsel_version.h"

int main(int, char** argv) {
  tamsel::qt::QtWindowSystem windows(argv[0], QStringLiteral("Tamsel"));
  tamsel::qt::QtSettingsStore store;
  // The version the build stamps in, from the same CMake number as the Windows resource.
  tamsel::qt::QtProgram program({TAMSEL_VERSION_MAJOR, TAMSEL_VERSION_MINOR, TAMSEL_VERSION_REVISION});
  tamsel::qt::QtHelp help;
  tamsel::SettingsServices services{store, windows, program, help};
  return tamsel::forms::runStartup(windows, [&] { return tamsel::settings::MForm(services); });
}
