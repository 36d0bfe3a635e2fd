// UTF-8, the program's text, to and from UTF-16, Windows' own.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// Windows is asked twice: once for the length, then to fill a buffer of that size. Passing the
// byte count keeps embedded nulls and adds no terminator. Empty text yields an empty result.
inline std::wstring utf16(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Bytes can outnumber UTF-16 units: L"é" is one unit but two bytes, hence the measuring call.
inline std::string utf8(const wchar_t* text, size_t length) {
  int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
  return out;
}

inline std::string utf8(const std::wstring& text) { return utf8(text.data(), text.size()); }

}  // namespace platform
