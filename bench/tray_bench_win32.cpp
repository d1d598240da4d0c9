// The in-process cost of the tray's double-click and of one stamp on the Windows build, under
// Wine: from the shell's callback message (WM_MOUSEMOVE with WM_LBUTTONDBLCLK, as Wine's tray
// sends it to the icon's window) through Form1's real handler (the registry record read, the
// clipboard set, the beep) until it returns with the text on the Windows clipboard; and one stamp
// alone. The floor does the same work by hand with the bare API in the same process: the value
// read with RegGetValueW, the clipboard opened, emptied, given the text and closed.
// Steps and floor run in alternating rounds. Wine's desktop then hands the clipboard to X11
// on its own; bench/measure.py checks with xclip that it holds the text.
// Needs a Wine session with explorer's desktop (the icon is really added); prints one figure a
// line, "name value".

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/mean_time.h"
#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_settings_store.h"
#include "platform/win32/win32_window_system.h"
#include "stored_text/record.h"
#include "stored_text/stamp.h"
#include "tray/form1.h"

namespace {

constexpr int kRuns = 1000;
const wchar_t kText[] = L"クリップボードのテキスト";

tamsel::win32::Win32NotifyIcon* benchIcon = nullptr;
tamsel::win32::Win32SettingsStore* benchStore = nullptr;
tamsel::win32::Win32Clipboard* benchClipboard = nullptr;
tamsel::win32::Win32WindowSystem* benchWindows = nullptr;
HWND benchOwner = nullptr;

// The same work as a stamp, by hand.
void byHand() {
  wchar_t value[64];
  DWORD bytes = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\VB and VBA Program Settings\\tasmel_nadro\\Text", L"Data",
                   RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
    std::fprintf(stderr, "tray_bench_win32: the floor cannot read the record\n");
    std::_Exit(1);
  }
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  std::memcpy(GlobalLock(memory), value, bytes);
  GlobalUnlock(memory);
  if (!OpenClipboard(benchOwner) || !EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, memory) ||
      !CloseClipboard()) {
    std::fprintf(stderr, "tray_bench_win32: the floor cannot set the clipboard\n");
    std::_Exit(1);
  }
}

void CALLBACK measure(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  // The stamp's clipboard owner.
  benchOwner = benchWindows->startupWindow();
  const std::vector<double> means =
      meanMicroseconds(kRuns, {byHand, [] { tamsel::stored_text::stamp(*benchStore, *benchClipboard); },
                               [] { SendMessageW(benchIcon->window(), WM_MOUSEMOVE, 1, WM_LBUTTONDBLCLK); }});
  std::printf("runs %d\n", kRuns);
  std::printf("floor_by_hand_us %.2f\n", means[0]);
  std::printf("stamp_us %.2f\n", means[1]);
  std::printf("double_click_us %.2f\n", means[2]);
  std::fflush(stdout);
  // The icon goes with the program, as the resident's exit command removes it.
  std::_Exit(0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // As tamseltray.exe's main.
  tamsel::win32::Win32WindowSystem windows("tray_bench_win32");
  tamsel::win32::Win32SettingsStore store;
  tamsel::win32::Win32Clipboard clipboard([&windows] { return windows.startupWindow(); });
  tamsel::win32::Win32NotifyIcon icon;
  tamsel::win32::Win32SingleInstance instance("tray_bench_win32");
  tamsel::win32::Win32Sounds sounds;
  tamsel::win32::Win32Screen screen;
  tamsel::tray::Services services{store, clipboard, windows, windows, icon, instance, sounds, screen};
  tamsel::tray::Form1Data data;
  tamsel::tray::routeIconToForm1(
      services, [&windows](const std::string& source, tamsel::forms::EventKind kind,
                           const tamsel::forms::EventArgs& args) { windows.deliver(source, kind, args); });
  tamsel::stored_text::writeRecord(store, reinterpret_cast<const char16_t*>(kText));
  benchWindows = &windows;
  benchIcon = &icon;
  benchStore = &store;
  benchClipboard = &clipboard;
  // Once Form1 runs: a thread timer's callback, dispatched by the window system's message loop.
  SetTimer(nullptr, 0, 0, measure);
  return tamsel::forms::runStartup(windows, [&] {
    windows.setPopUpOwner(icon.window());
    return tamsel::tray::Form1(services, data);
  });
}
