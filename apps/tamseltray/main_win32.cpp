// tamseltray.exe: the tray resident's Form1 and its notification icon on the Win32 platform.

#include <windows.h>

#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_settings_store.h"
#include "platform/win32/win32_window_system.h"
#include "tray/form1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  tamsel::win32::Win32WindowSystem windows("tamseltray");
  tamsel::win32::Win32SettingsStore store;
  tamsel::win32::Win32Clipboard clipboard([&windows] { return windows.startupWindow(); });
  tamsel::win32::Win32NotifyIcon icon;
  tamsel::win32::Win32SingleInstance instance("tamseltray");
  tamsel::win32::Win32Sounds sounds;
  tamsel::win32::Win32Screen screen;
  tamsel::tray::Services services{store, clipboard, windows, windows, icon, instance, sounds, screen};
  tamsel::tray::Form1Data data;
  // The shell's callback reaches Form1 as its MouseMove, X the message in pixels.
  tamsel::tray::routeIconToForm1(services, [&windows](const std::string& source, tamsel::forms::EventKind kind,
                                                       const tamsel::forms::EventArgs& args) {
    windows.deliver(source, kind, args);
  });
  return tamsel::forms::runStartup(windows, [&] {
    // The pop-up menu belongs to the window made foreground before it.
    windows.setPopUpOwner(icon.window());
    return tamsel::tray::Form1(services, data);
  });
}
