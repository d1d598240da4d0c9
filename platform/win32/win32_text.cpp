/*
 * Converts between Text, the wide strings of the Windows API and UTF-8, and words system errors
 * for people. Text and wide strings are copied unit for unit; UTF-8 goes through the system's
 * converters, called once to measure and once to fill.
 */
#include "platform/win32/win32_text.h"

#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide API must take UTF-16 as it is");

namespace tamsel::win32 {

std::wstring toWide(const Text& text) { return std::wstring(text.begin(), text.end()); }

Text fromWide(const wchar_t* data, std::size_t length) { return Text(data, data + length); }

std::wstring wideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return {};
  // With flags 0, malformed bytes become replacement characters instead of failing the call. The
  // explicit size means that no closing NUL is counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                      nullptr);
  return utf8;
}

// Code 5 on an English system gives "<what>: Access is denied. (error 5)"; a code without a system
// message gives just "<what> (error <code>)".
std::string describeError(const std::string& what, unsigned long code) {
  wchar_t* message = nullptr;
  // The system allocates the buffer and stores its address in message, hence the cast; LocalFree
  // releases it once the text is copied.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length ? std::wstring(message, length) : std::wstring();
  if (message) LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  std::string description = what;
  if (!text.empty()) description += ": " + utf8FromWide(text);
  return description + " (error " + std::to_string(code) + ")";
}

}  // namespace tamsel::win32
