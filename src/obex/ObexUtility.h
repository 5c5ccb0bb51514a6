#pragma once
// Small helpers of the OBEX layer: the phone's time text <-> DATE, attribute permission strings,
// header ids, path checks and UTF-16 helpers.

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/Bstr.h"

namespace fonexor {

// Automation DATE: days since 30 December 1899 in local time, the fraction being the time of day.
using DATE = double;

// Windows attribute bits used across the automation interfaces.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;

// "YYYYMMDDTHHMMSS" (local time) -> DATE; a text that is not a valid date gives 0.
DATE LocalToOLE(std::string_view text);
// DATE -> "YYYYMMDDTHHMMSS"; DATE 0 gives all digits zero. Empty for a DATE out of range.
std::string OLE2Local(DATE date);

// Permission text for the 0x38 application parameter, e.g. "RWD""RW" including the quotes.
std::string WinAttribToRWD(std::uint32_t attributes);
// Read a user-perm / group-perm value at pos (just behind the opening quote) and leave pos
// behind the closing quote. Unknown letters are stepped over.
void RWDToWinAttribU(std::string_view text, std::size_t& pos, std::uint32_t& attributes);
void RWDToWinAttribG(std::string_view text, std::size_t& pos, std::uint32_t& attributes);

bool IsValidHd(std::uint8_t headerId);
// Present, at most maxChars long and free of '/'.
bool ValidPath(std::u16string_view path, std::size_t maxChars = 115);

void BackSlash2Slash(std::u16string& text);
void Unicode_Big2Little(std::u16string& text);

}  // namespace fonexor
