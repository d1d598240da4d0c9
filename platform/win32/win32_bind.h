#pragma once

// System functions bound by name at first use; a failure to bind is the
// calling step's failure.

#include <windows.h>

#include <string>

#include "forms/failure.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

inline FARPROC bindByName(const wchar_t* library, const char* function) {
  HMODULE module = LoadLibraryW(library);
  if (!module)
    throw PlatformError(describeError("win32: cannot load " + utf8FromWide(library), GetLastError()));
  FARPROC address = GetProcAddress(module, function);
  if (!address) {
    const DWORD error = GetLastError();
    FreeLibrary(module);  // a later try loads it again
    throw PlatformError(describeError(
        "win32: cannot bind " + std::string(function) + " from " + utf8FromWide(library), error));
  }
  return address;
}

template <typename Function>
Function bindAs(const wchar_t* library, const char* function) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(bindByName(library, function)));
}

}  // namespace tamsel::win32
