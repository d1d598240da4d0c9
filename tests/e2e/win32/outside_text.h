#pragma once

// A window's text as another program reads it (WM_GETTEXT), for the tools
// that read and click the programs' windows from outside.

#include <windows.h>

#include <string>

namespace outside {

inline std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

inline std::wstring windowText(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  // Twice the room: Wine hands an ANSI control (the viewer's RichEdit20A) our
  // count as its byte count, and code page 932 takes two bytes a character.
  std::wstring text((static_cast<size_t>(length) + 1) * 2, L'\0');
  const LRESULT copied = SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                      reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(copied));
  return text;
}

// A caption as it reads without its access-key marks.
inline std::wstring withoutAccessMark(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text)
    if (c != L'&') out += c;
  return out;
}

}  // namespace outside
