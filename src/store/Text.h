#pragma once

// Text helpers: ASCII case and spaces, the way names and keys are matched, and UTF-16.

#include <string>
#include <string_view>

namespace store {

/// Lower-cases ASCII letters only, the way names are matched.
std::string asciiLower(std::string_view s);
/// Upper-cases ASCII letters only.
std::string asciiUpper(std::string_view s);
/// True when both are equal without regard to ASCII case; compared in place, without copies.
bool equalsNoCase(std::string_view a, std::string_view b);
/// True when every byte is ASCII: text no code page or collation can change.
bool isAscii(std::string_view s);
/// Removes leading and trailing spaces, and nothing else.
std::string trimSpaces(std::string_view s);

}  // namespace store

namespace store::detail {

/// UTF-8 to UTF-16 and back; invalid UTF-8 becomes U+FFFD.
std::u16string toUtf16(std::string_view s);
/// The same, into a string whose storage is kept from call to call.
void toUtf16(std::string_view s, std::u16string& out);
std::string toUtf8(std::u16string_view s);

}  // namespace store::detail
