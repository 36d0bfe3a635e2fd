#pragma once

#include <string>
#include <string_view>

namespace store::detail {

/// Lower-cases ASCII letters only, the way names are matched.
std::string asciiLower(std::string_view s);
/// True when both are equal without regard to ASCII case.
bool equalsNoCase(std::string_view a, std::string_view b);
/// UTF-8 to UTF-16 and back; invalid UTF-8 becomes U+FFFD.
std::u16string toUtf16(std::string_view s);
/// The same, into a string whose storage is kept from call to call.
void toUtf16(std::string_view s, std::u16string& out);
std::string toUtf8(std::u16string_view s);

}  // namespace store::detail
