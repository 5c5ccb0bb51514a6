/*
 * Converts UTF-16 text to and from GSM codes, stored one 7-bit code per char, and to and from hex
 * with four digits per unit. Both GSM directions share two tables: kBasic is indexed by the code,
 * and kExtension holds the characters written as an escape plus a second code. Decoding GSM
 * accepts any bytes, while encoding gives up at the first character without a code.
 */
#include "GsmAlphabet.h"

#include <fmt/format.h>

namespace fonexor::phonesim {

namespace {

// The position is the GSM code, so entries must not be shifted: kBasic[0x41] is "A". Slot 0x1B
// holds the escape, which unicodeToGsm skips.
constexpr char16_t kBasic[128] = {
    u'@',      u'\u00a3', u'$',      u'\u00a5', u'\u00e8', u'\u00e9', u'\u00f9', u'\u00ec',
    u'\u00f2', u'\u00c7', u'\n',     u'\u00d8', u'\u00f8', u'\r',     u'\u00c5', u'\u00e5',
    u'\u0394', u'_',      u'\u03a6', u'\u0393', u'\u039b', u'\u03a9', u'\u03a0', u'\u03a8',
    u'\u03a3', u'\u0398', u'\u039e', u'\x1b',   u'\u00c6', u'\u00e6', u'\u00df', u'\u00c9',
    u' ',      u'!',      u'"',      u'#',      u'\u00a4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00a1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00c4', u'\u00d6', u'\u00d1', u'\u00dc', u'\u00a7',
    u'\u00bf', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00e4', u'\u00f6', u'\u00f1', u'\u00fc', u'\u00e0',
};

// code is what follows the escape, so the euro sign travels as 0x1B 0x65.
struct Extension {
    char code;
    char16_t ch;
};
constexpr Extension kExtension[] = {
    {0x0a, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2f, u'\\'},
    {0x3c, u'['},  {0x3d, u'~'}, {0x3e, u']'}, {0x40, u'|'}, {0x65, u'\u20ac'},
};

}  // namespace

// The top bit of each byte is ignored. 0x1B 0x65 gives the euro sign and 0x1B 0x41 falls back to
// "A"; an escape at the very end has no partner and becomes a space.
std::u16string gsmToUnicode(std::string_view codes) {
    std::u16string out;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(codes[i]) & 0x7f;
        if (c == 0x1b && i + 1 < codes.size()) {
            unsigned char e = static_cast<unsigned char>(codes[++i]) & 0x7f;
            char16_t ch = kBasic[e];
            for (const auto& x : kExtension)
                if (static_cast<unsigned char>(x.code) == e) ch = x.ch;
            out += ch;
            continue;
        }
        out += c == 0x1b ? u' ' : kBasic[c];
    }
    return out;
}

// The basic table is tried first, so the extension's two codes are used only when needed.
// Surrogate halves are looked up singly and match nothing, so text beyond the 16-bit range yields
// nullopt.
std::optional<std::string> unicodeToGsm(std::u16string_view text) {
    std::string out;
    for (char16_t ch : text) {
        bool done = false;
        for (int c = 0; c < 128 && !done; ++c) {
            if (c != 0x1b && kBasic[c] == ch) {
                out += static_cast<char>(c);
                done = true;
            }
        }
        for (const auto& x : kExtension) {
            if (!done && x.ch == ch) {
                out += '\x1b';
                out += x.code;
                done = true;
            }
        }
        if (!done) return std::nullopt;
    }
    return out;
}

// Each septet takes one char in the encoded string, so its size is the count: "a" plus a euro sign
// gives 3.
std::optional<std::size_t> gsmLength(std::u16string_view text) {
    auto codes = unicodeToGsm(text);
    if (!codes) return std::nullopt;
    return codes->size();
}

// Empty input gives empty text, not nullopt. Digits may be in either case and shift in from the
// left: "20AC" builds 0x2, 0x20, 0x20A, 0x20AC.
std::optional<std::u16string> ucs2FromHex(std::string_view hex) {
    if (hex.size() % 4 != 0) return std::nullopt;
    std::u16string out;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = hex[i + k];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else
                return std::nullopt;
        }
        out += static_cast<char16_t>(value);
    }
    return out;
}

// Zero padding to four digits keeps the result readable by ucs2FromHex: "A" becomes "0041".
std::string ucs2ToHex(std::u16string_view text) {
    std::string out;
    for (char16_t ch : text) out += fmt::format("{:04X}", static_cast<unsigned>(ch));
    return out;
}

}  // namespace fonexor::phonesim
