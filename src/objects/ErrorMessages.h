#pragma once
// The message texts of result codes: which string of which table describes a code, and the
// small table of system texts that the general table borrows for some codes.

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/HResult.h"

namespace fonexor {

class CMessageLoader;

// The range of codes described by the ATC table (the AT layer's and IATC's own codes).
constexpr bool IsAtcMessageRange(HRESULT hr) {
    return static_cast<uint32_t>(hr) >= 0x80042000u && static_cast<uint32_t>(hr) <= 0x80044004u;
}

// The string id of a code in the ATC table, 0 when the code has no text there.
uint32_t AtcMessageId(HRESULT hr);

// A text and the code whose facility the error record carries (the code itself, or the system
// code whose text was borrowed).
struct MessageText {
    std::string text;
    HRESULT facilityCode;
};

// ATC table lookup: empty for codes without a text.
std::string AtcMessageText(HRESULT hr, const CMessageLoader& loader);

// General table lookup for server-wide codes; codes without their own text get the system text
// of the code, or nothing.
MessageText GeneralMessageText(HRESULT hr, const CMessageLoader& loader);

// AT-file lookup (handset file operations): 0x80042000..0x8004500F use the AT-file table, where
// only the file codes and five ATC codes have texts; any other code takes the general lookup.
MessageText AtFileMessageText(HRESULT hr, const CMessageLoader& loader);

// The system text of a code (English), empty when the table has none.
std::string_view SystemMessageText(HRESULT hr);

}  // namespace fonexor
