#pragma once

// Text in a DECT handset's own character set (the answer of AT^WPCS?): 0 Latin (the PC code
// page, bytes unchanged), 1 Cyrillic (ISO 8859-5), 2 Greek (ISO 8859-7, 1987 edition). The
// upper halves map character for character; what the target lacks becomes a blank, and the
// converted text always has the length of the source.

#include <optional>
#include <string>
#include <string_view>

namespace fonexor {

// nullopt for a character set other than the three.
std::optional<std::u16string> FromHandsetText(int charset, std::string_view bytes);
std::optional<std::string> ToHandsetText(int charset, std::u16string_view text);

}  // namespace fonexor
