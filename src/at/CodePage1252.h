#pragma once

// The PC code page (Windows-1252) in which the AT layer keeps its narrow strings, and its
// conversion to and from UTF-16 where text crosses into BSTRs.

#include <string>
#include <string_view>

namespace fonexor {

// The five codes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) pass through as
// the C1 controls of the same value.
std::u16string Cp1252ToUtf16(std::string_view text);

// Characters outside the code page become "?".
std::string Utf16ToCp1252(std::u16string_view text);

// UTF-8 at the command line and in files. Malformed input and lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace fonexor
