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
  if (!address)
    throw PlatformError(describeError(
        "win32: cannot bind " + std::string(function) + " from " + utf8FromWide(library), GetLastError()));
  return address;
}

template <typename Function>
Function bindAs(const wchar_t* library, const char* function) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(bindByName(library, function)));
}

}  // namespace tamsel::win32
