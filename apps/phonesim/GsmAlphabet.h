#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fonexor::phonesim {

// The phone's own view of the 3GPP TS 23.038 default alphabet and its extension table, in
// Unicode: it stores names as UTF-16 and renders them in whatever character set AT+CSCS chose.

// GSM codes (escape 0x1B + extension code for the extension table) to UTF-16; an unknown
// extension code gives the base character, as 23.038 recommends.
std::u16string gsmToUnicode(std::string_view codes);
// UTF-16 to GSM codes; nullopt when a character has no GSM code.
std::optional<std::string> unicodeToGsm(std::u16string_view text);
// Septets a text takes in the GSM alphabet (extension characters count two); nullopt when it
// cannot be written in it.
std::optional<std::size_t> gsmLength(std::u16string_view text);

// "00410042" <-> u"AB"; nullopt for text that is not whole 16-bit hex units.
std::optional<std::u16string> ucs2FromHex(std::string_view hex);
std::string ucs2ToHex(std::u16string_view text);

}  // namespace fonexor::phonesim
