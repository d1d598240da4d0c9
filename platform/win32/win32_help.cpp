#include "platform/win32/win32_help.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "forms/failure.h"
#include "platform/win32/win32_bind.h"
#include "platform/win32/win32_program.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

namespace {

using WinHelpAFn = BOOL(WINAPI*)(HWND, LPCSTR, UINT, ULONG_PTR);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using ShellExecuteWFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// A static whose initialiser throws is initialised again at the next call.
WinHelpAFn winHelpA() {
  static const auto function = bindAs<WinHelpAFn>(L"user32.dll", "WinHelpA");
  return function;
}

// The shell and COM are bound at the first page opened, not imported: loaded with the program,
// they and the libraries they bring would be about a tenth of the settings window's start under Wine.
ShellExecuteWFn shellExecuteW() {
  static const auto function = bindAs<ShellExecuteWFn>(L"shell32.dll", "ShellExecuteW");
  return function;
}

HRESULT initializeCom() {
  static const HRESULT result = bindAs<CoInitializeExFn>(L"ole32.dll", "CoInitializeEx")(
      nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  return result;
}

HWND handle(std::uint32_t window) {
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(window));
}

void openPage(std::uint32_t window, const Text& path) {
  // Some browsers' shell handlers are COM objects; the thread is the program's one window thread.
  static_cast<void>(initializeCom());
  const ShellExecuteWFn execute = shellExecuteW();
  const std::wstring file = toWide(path);
  SetLastError(0);
  const auto result = reinterpret_cast<INT_PTR>(
      execute(handle(window), L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return;
  const DWORD code = shellExecuteError(result, GetLastError());
  throw PlatformError(describeError("win32: cannot open the help page " + utf8FromWide(file), code));
}

}  // namespace

unsigned long shellExecuteError(std::intptr_t result, unsigned long lastError) {
  // The result is one of the old codes, most of them a system error's number; 0 is running out of
  // memory and the DDE codes are numbers of other errors, so they would read as a success or as
  // something else entirely.
  return lastError != 0                     ? lastError
         : result == 0                      ? ERROR_NOT_ENOUGH_MEMORY
         : result == SE_ERR_DDETIMEOUT      ? ERROR_DDE_FAIL
         : result == SE_ERR_DDEFAIL         ? ERROR_DDE_FAIL
         : result == SE_ERR_DDEBUSY         ? ERROR_DDE_FAIL
         : result == SE_ERR_NOASSOC         ? ERROR_NO_ASSOCIATION
         : result == SE_ERR_ASSOCINCOMPLETE ? ERROR_NO_ASSOCIATION
         : result == SE_ERR_ACCESSDENIED    ? ERROR_ACCESS_DENIED
         : result == SE_ERR_OOM             ? ERROR_NOT_ENOUGH_MEMORY
         : result == SE_ERR_DLLNOTFOUND     ? ERROR_DLL_NOT_FOUND
         : result == SE_ERR_SHARE           ? ERROR_SHARING_VIOLATION
                                            : static_cast<unsigned long>(result);
}

bool isWindows10OrLater() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto getVersion =
      ntdll
          ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
          : nullptr;
  if (!getVersion) return false;
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (getVersion(&info) != 0) return false;
  return info.dwMajorVersion >= 10;
}

Win32Help::Win32Help()
    : system_{isWindows10OrLater, [] { return Win32Program().startupFolder(); },
              [](const Text& text) { return Win32Program().toSystemCodePage(text); },
              [](std::uint32_t window, const std::string& file) {
                const WinHelpAFn function = winHelpA();
                // The viewer's answer is not examined: a missing file is its to report.
                static_cast<void>(function(handle(window), file.c_str(), HELP_FINDER, 0));
              },
              openPage} {}

void Win32Help::showContents(std::uint32_t window) {
  // Asked at each F1, as cheap as it is: a program runs on one system.
  if (system_.shipsNoWinHelp()) {
    system_.openPage(window, system_.startupFolder() + u"\\Tamsel.html");
    return;
  }
  // A plain join: at a drive's root the folder ends in a backslash already.
  const Text path = system_.startupFolder() + u"\\Tamsel.hlp";
  const std::string file = system_.toSystemCodePage(path);
  system_.winHelpContents(window, file);
}

}  // namespace tamsel::win32
