#pragma once

// Text is UTF-16 and wchar_t is 16 bits on Windows: the wide API takes it as
// it is. UTF-8 appears only in failure descriptions.

#include <string>

#include "forms/text.h"

namespace tamsel::win32 {

std::wstring toWide(const Text& text);
Text fromWide(const wchar_t* data, std::size_t length);
std::wstring wideFromUtf8(const std::string& utf8);
std::string utf8FromWide(const std::wstring& wide);

// "<what>: <the system's message for code> (<code>)", for PlatformError.
std::string describeError(const std::string& what, unsigned long code);

}  // namespace tamsel::win32
