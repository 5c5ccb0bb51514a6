#pragma once

// Checks of caller text before it is pasted into an AT command line: a quote, CR, LF, Ctrl-Z or
// ESC there would end the command or start another one. And the numbers in a phone's replies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fonexor {

// A dial string: an optional leading "+", then 1-40 digits, "*", "#", pause and wait characters.
bool IsDialString(std::string_view number);

// A PIN: 4-8 digits. A PUK: 8 digits.
bool IsPin(std::string_view pin);
bool IsPuk(std::string_view puk);

// A name for a phonebook entry: no control characters (quotes are escaped, not refused).
bool IsPhonebookName(std::u16string_view name);

// The decimal number at the start of a reply field, after blanks (the one after a reply's colon);
// what follows it is left alone. None when no digit comes first or it does not fit.
std::optional<int32_t> ReplyNumber(std::string_view field);

}  // namespace fonexor
