// tamsel.exe: the settings window MForm on the Win32 platform.

#include <windows.h>

#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_settings_store.h"
#include "platform/win32/win32_window_system.h"
#include "settings/mform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  tamsel::win32::Win32WindowSystem windows("Tamsel");
  tamsel::win32::Win32SettingsStore store;
  tamsel::win32::Win32Clipboard clipboard([&windows] { return windows.startupWindow(); });
  tamsel::Services services{store, clipboard, windows};
  return tamsel::forms::runStartup(windows, [&] { return tamsel::settings::MForm(services); });
}
