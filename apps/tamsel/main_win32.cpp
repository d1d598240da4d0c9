// tamsel.exe: the settings window MForm on the Win32 platform.

#include <windows.h>

#include "platform/win32/win32_help.h"
#include "platform/win32/win32_program.h"
#include "platform/win32/win32_settings_store.h"
#include "platform/win32/win32_window_system.h"
#include "settings/mform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  tamsel::win32::Win32WindowSystem windows("Tamsel");
  tamsel::win32::Win32SettingsStore store;
  // Its version comes from its own version resource, at run time.
  tamsel::win32::Win32Program program;
  tamsel::win32::Win32Help help;
  tamsel::SettingsServices services{store, windows, program, help};
  return tamsel::forms::runStartup(windows, [&] { return tamsel::settings::MForm(services); });
}
