#include "platform/win32/win32_program.h"

#include <windows.h>

#include <vector>

#include "forms/failure.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

namespace {

std::wstring modulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    SetLastError(0);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw PlatformError(describeError("win32: cannot tell the program's file", GetLastError()));
    // A full buffer may hold a cut path.
    if (length < path.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

Text Win32Program::startupFolder() {
  const std::wstring path = modulePath();
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) throw PlatformError("win32: the program's file has no folder: " + utf8FromWide(path));
  std::wstring folder = path.substr(0, slash);
  // A drive's root keeps its backslash: "C:\".
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
  return fromWide(folder.data(), folder.size());
}

ProgramVersion Win32Program::version() {
  const std::wstring path = modulePath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) throw PlatformError(describeError("win32: the program has no version information", GetLastError()));
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
    throw PlatformError(describeError("win32: cannot read the program's version information", GetLastError()));
  void* block = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", &block, &length) || length < sizeof(VS_FIXEDFILEINFO))
    throw PlatformError("win32: the program's version information has no fixed part");
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  if (fixed->dwSignature != 0xFEEF04BD) throw PlatformError("win32: the program's version information is damaged");
  // FILEVERSION major,minor,0,revision.
  return ProgramVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                        LOWORD(fixed->dwFileVersionLS)};
}

std::string Win32Program::toSystemCodePage(const Text& text) {
  if (text.empty()) return {};
  const std::wstring wide = toWide(text);
  const UINT codePage = GetACP();
  // Code page 65001 takes no used-default flag: there a character that does not
  // fit is an unpaired surrogate, which WC_ERR_INVALID_CHARS refuses. The code
  // page is passed by number, as that flag is taken only with CP_UTF8 itself.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultFlag = utf8 ? nullptr : &usedDefault;
  const int length = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, usedDefaultFlag);
  const std::string what = "win32: the path \"" + utf8FromWide(wide) + "\" cannot be written in the system code page (" +
                           std::to_string(codePage) + ")";
  if (length <= 0) throw PlatformError(describeError(what, GetLastError()));
  // A stand-in such as "?" would open no file, or another one.
  if (usedDefault) throw PlatformError(what + ": it has characters that code page lacks");
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr,
                      nullptr);
  return bytes;
}

}  // namespace tamsel::win32
