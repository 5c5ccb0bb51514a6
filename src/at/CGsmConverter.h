#pragma once

// Conversions between the GSM 7-bit default alphabet (with its escape extension table) and the
// PC code page (Windows-1252), the hex text form of raw data, and the fixed tables the SMS codec
// uses for alphanumeric addresses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fonexor {

using ByteTable256 = std::array<std::uint8_t, 256>;

class CGsmConverter {
  public:
    // Unpacked GSM codes (one per byte, escape pairs included) to PC text. An escape with no
    // code after it gives "?".
    std::string GsmToPc(std::string_view gsm) const;

    // PC text to GSM codes. plain: codes as they go into a message. Quoted (plain == false): for
    // a name inside a quoted AT string, where every code that would end, cut or alter the command
    // line (NUL, backspace, LF, CR, Ctrl-Z, ESC, quote, backslash) is written as "\XX". Stops
    // before the first character whose output would pass capacity bytes.
    std::string PcToGsm(std::string_view pc, std::size_t capacity, bool plain) const;

    // The tables, exposed for tests and for callers that map single codes.
    static const std::array<std::uint8_t, 128>& GsmToPcTable();
    static const std::array<std::uint8_t, 128>& ExtensionToPcTable();
    static const ByteTable256& PcToGsmTable();
    static const ByteTable256& PcToExtensionTable();
};

// The codec tables for alphanumeric SMS addresses: Greek capitals keep private PC codes
// 0x81-0x8A instead of Latin look-alikes.
const ByteTable256& CodecGsmToPc();
const ByteTable256& CodecPcToGsm();

// Text in codec PC codes (an alphanumeric address) as UTF-16, the private codes as the Greek
// capitals they stand for.
std::u16string CodecTextToUtf16(std::string_view text);

// Replaces every byte of text by its entry in table.
void MapCodes(std::string& text, const ByteTable256& table);

// 0-15 for "0"-"9", "A"-"F", "a"-"f", 0 for anything else; shifted into the high nibble when
// high is set.
int HexDigitValue(char ch, bool high);

// Pairs of hex digits to bytes, first digit the high nibble; an odd last digit is dropped and a
// non-hex digit counts as 0. Use IsHexText first where bad input must be refused.
std::string HexToBytes(std::string_view hex);

// True when text is an even number of hex digits.
bool IsHexText(std::string_view text);

// Two upper-case hex digits per byte.
std::string BytesToHex(std::string_view bytes);

}  // namespace fonexor
