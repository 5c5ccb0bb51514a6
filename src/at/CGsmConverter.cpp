/*
 * Translates text between GSM 7-bit codes and Windows-1252 by table lookup, and between raw bytes
 * and hex text. The tables are built at compile time from one listing of the default alphabet plus
 * short lists for the escape extension, the Greek capitals and the substitutes. The message tables
 * flatten Greek to Latin look-alikes, while the codec tables keep it apart under private codes so
 * that CodecTextToUtf16 can restore the letters. No function here keeps state between calls.
 */
#include "at/CGsmConverter.h"

#include "automation/Bstr.h"

#include <utility>

namespace fonexor {

namespace {

constexpr std::uint8_t kEscape = 0x1B;
// Marks the ten Greek capitals, which Windows-1252 lacks.
constexpr std::uint8_t kGreek = 0;

// The GSM 03.38 default alphabet in Windows-1252.
constexpr std::array<std::uint8_t, 128> kDefaultAlphabet = {
    '@',    0xA3,   '$',    0xA5,    0xE8,   0xE9, 0xF9,   0xEC,   0xF2,   0xC7,   0x0A,   0xD8,
    0xF8,   0x0D,   0xC5,   0xE5,    kGreek, '_',  kGreek, kGreek, kGreek, kGreek, kGreek, kGreek,
    kGreek, kGreek, kGreek, kEscape, 0xC6,   0xE6, 0xDF,   0xC9,   ' ',    '!',    '"',    '#',
    0xA4,   '%',    '&',    '\'',    '(',    ')',  '*',    '+',    ',',    '-',    '.',    '/',
    '0',    '1',    '2',    '3',     '4',    '5',  '6',    '7',    '8',    '9',    ':',    ';',
    '<',    '=',    '>',    '?',     0xA1,   'A',  'B',    'C',    'D',    'E',    'F',    'G',
    'H',    'I',    'J',    'K',     'L',    'M',  'N',    'O',    'P',    'Q',    'R',    'S',
    'T',    'U',    'V',    'W',     'X',    'Y',  'Z',    0xC4,   0xD6,   0xD1,   0xDC,   0xA7,
    0xBF,   'a',    'b',    'c',     'd',    'e',  'f',    'g',    'h',    'i',    'j',    'k',
    'l',    'm',    'n',    'o',     'p',    'q',  'r',    's',    't',    'u',    'v',    'w',
    'x',    'y',    'z',    0xE4,    0xF6,   0xF1, 0xFC,   0xE0,
};

// Greek capitals by GSM code (0x10, 0x12-0x1A), their Latin look-alikes and their codec codes.
constexpr std::array<std::uint8_t, 10> kGreekCodes = {0x10, 0x12, 0x13, 0x14, 0x15,
                                                      0x16, 0x17, 0x18, 0x19, 0x1A};
// Matched by position with kGreekCodes: the second entry, "F", belongs to code 0x12. Both lists
// must keep the same order and length.
constexpr std::string_view kGreekLookAlikes = "DFGLWPYSQX";

// Extension table: PC character and the code that follows the escape.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 10> kExtension = {{
    {'^', 0x14},
    {'{', 0x28},
    {'}', 0x29},
    {'\\', 0x2F},
    {'[', 0x3C},
    {'~', 0x3D},
    {']', 0x3E},
    {'|', 0x40},
    {0x80, 0x65},  // euro sign
    {0xA6, 0x40},  // broken bar, shown as "|" on the way back
}};

// PC characters the GSM alphabet lacks, and what they are written as.
constexpr std::pair<std::uint8_t, std::uint8_t> kTransliteration[] = {
    {'`', '\''}, {0x91, '\''}, {0x92, '\''}, {0xB4, '\''}, {0xA0, ' '}, {0xA2, 'c'}, {0xA8, '"'},
    {0xAB, '<'}, {0xBB, '>'},  {0xAD, '-'},  {0xB9, '1'},  {0xB2, '2'}, {0xB3, '3'}, {0xB5, 'u'},
    {0xB7, '.'}, {0xD7, 'x'},  {0xF7, '/'},  {0xC0, 'A'},  {0xC1, 'A'}, {0xC2, 'A'}, {0xC3, 'A'},
    {0xC8, 'E'}, {0xCA, 'E'},  {0xCB, 'E'},  {0xCC, 'I'},  {0xCD, 'I'}, {0xCE, 'I'}, {0xCF, 'I'},
    {0xD0, 'D'}, {0xD2, 'O'},  {0xD3, 'O'},  {0xD4, 'O'},  {0xD5, 'O'}, {0xD9, 'U'}, {0xDA, 'U'},
    {0xDB, 'U'}, {0xDD, 'Y'},  {0xE1, 'a'},  {0xE2, 'a'},  {0xE3, 'a'}, {0xE7, 'c'}, {0xEA, 'e'},
    {0xEB, 'e'}, {0xED, 'i'},  {0xEE, 'i'},  {0xEF, 'i'},  {0xF3, 'o'}, {0xF4, 'o'}, {0xF5, 'o'},
    {0xFA, 'u'}, {0xFB, 'u'},  {0xFD, 'y'},  {0xFF, 'y'},
};

// The range leaves out 0x11, the underscore, which sits between the Greek codes.
constexpr bool IsGreekCode(std::size_t code) {
    return code == 0x10 || (code >= 0x12 && code <= 0x1A);
}

constexpr std::array<std::uint8_t, 128> MakeGsmToPc() {
    std::array<std::uint8_t, 128> t{};
    for (std::size_t g = 0; g < 128; ++g) t[g] = kDefaultAlphabet[g];
    for (std::size_t i = 0; i < kGreekCodes.size(); ++i)
        t[kGreekCodes[i]] = static_cast<std::uint8_t>(kGreekLookAlikes[i]);
    t[kEscape] = '?';
    return t;
}

constexpr std::array<std::uint8_t, 128> MakeExtensionToPc() {
    std::array<std::uint8_t, 128> t{};
    t.fill('?');
    // The broken bar shares code 0x40 with "|" and comes later in kExtension, so without the test
    // it would overwrite "|".
    for (auto [pc, ext] : kExtension)
        if (pc != 0xA6) t[ext] = pc;
    // Beyond kExtension, an escaped LF stays a line feed and a doubled escape becomes a blank;
    // other unlisted codes keep the "?".
    t[0x0A] = 0x0A;
    t[0x1B] = ' ';
    return t;
}

// The three passes must run in this order. Transliteration copies codes that the first pass has
// stored, so 0xC0 takes the code of "A", 0x41, and the extension pass then replaces the "?" of its
// characters by the escape marker.
constexpr ByteTable256 MakePcToGsm() {
    ByteTable256 t{};
    t.fill('?');
    // Skipping the Greek codes keeps their placeholder 0 from giving PC NUL a code, and skipping
    // the escape keeps a raw 0x1B in PC text from passing as one; both characters end up as "?".
    for (std::size_t g = 0; g < 128; ++g)
        if (!IsGreekCode(g) && g != kEscape) t[kDefaultAlphabet[g]] = static_cast<std::uint8_t>(g);
    for (auto [pc, to] : kTransliteration) t[pc] = t[to];
    for (auto [pc, ext] : kExtension) t[pc] = kEscape;
    return t;
}

constexpr ByteTable256 MakePcToExtension() {
    ByteTable256 t{};
    for (auto [pc, ext] : kExtension) t[pc] = ext;
    return t;
}

// Numbers the Greek capitals by position: 0x10 becomes 0x81, 0x12 becomes 0x82 and 0x1A becomes
// 0x8A. Codes from 0x80 up have no entry in the alphabet and give "_".
constexpr ByteTable256 MakeCodecGsmToPc() {
    ByteTable256 t{};
    t.fill('_');
    for (std::size_t g = 0; g < 128; ++g) t[g] = kDefaultAlphabet[g];
    for (std::size_t i = 0; i < kGreekCodes.size(); ++i)
        t[kGreekCodes[i]] = static_cast<std::uint8_t>(0x81 + i);
    return t;
}

constexpr ByteTable256 MakeCodecPcToGsm() {
    constexpr ByteTable256 fromGsm = MakeCodecGsmToPc();
    ByteTable256 t{};
    t.fill(0x11);
    for (std::size_t g = 0; g < 128; ++g) t[fromGsm[g]] = static_cast<std::uint8_t>(g);
    // These entries replace what the loop stored, so they must follow it: "@" gets 0xFF instead of
    // 0, while LF and CR trade codes with 0xB6 and 0xA9.
    t['@'] = 0xFF;
    t[0x0A] = 0xB6;
    t[0x0D] = 0xA9;
    t[0xA9] = 0x0D;
    t[0xB6] = 0x0A;
    return t;
}

constexpr auto kGsmToPc = MakeGsmToPc();
constexpr auto kExtensionToPc = MakeExtensionToPc();
constexpr auto kPcToGsm = MakePcToGsm();
constexpr auto kPcToExtension = MakePcToExtension();
constexpr auto kCodecGsmToPc = MakeCodecGsmToPc();
constexpr auto kCodecPcToGsm = MakeCodecPcToGsm();

static_assert(kPcToGsm[0x80] == kEscape && kPcToExtension[0x80] == 0x65);
static_assert(kPcToGsm['@'] == 0x00 && kPcToGsm[0xE7] == 'c' && kPcToGsm[0xDE] == '?');

// Output codes that cannot stand raw inside a quoted AT string.
constexpr bool NeedsQuotedEscape(std::uint8_t code) {
    // The values are GSM codes, but the command line is read as ASCII: 0xD6 has GSM code 0x5C,
    // which would be taken for a backslash, and "@" has code 0.
    switch (code) {
        case 0x00:  // NUL cuts the command
        case 0x08:  // backspace (S5) deletes the character before it
        case 0x0A:
        case 0x0D:  // S3 ends the command line
        case 0x1A:  // Ctrl-Z
        case 0x1B:  // ESC cancels the line
        case 0x22:  // quote ends the string
        case 0x5C:  // backslash starts an escape
            return true;
        default:
            return false;
    }
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendQuotedEscape(std::string& out, std::uint8_t code) {
    out += '\\';
    out += kHexDigits[code >> 4];
    out += kHexDigits[code & 0x0F];
}

}  // namespace

std::string CGsmConverter::GsmToPc(std::string_view gsm) const {
    std::string out;
    out.reserve(gsm.size());
    for (std::size_t i = 0; i < gsm.size(); ++i) {
        const auto code = static_cast<std::uint8_t>(gsm[i]) & 0x7F;
        if (code != kEscape) {
            out += static_cast<char>(kGsmToPc[code]);
        } else if (i + 1 < gsm.size()) {
            // The increment consumes the second code of the pair, so 0x1B 0x65 gives the single
            // byte 0x80.
            out += static_cast<char>(kExtensionToPc[static_cast<std::uint8_t>(gsm[++i]) & 0x7F]);
        } else {
            out += '?';
        }
    }
    return out;
}

std::string CGsmConverter::PcToGsm(std::string_view pc, std::size_t capacity, bool plain) const {
    std::string out;
    out.reserve(pc.size());
    // Collects the whole output of one character, so that the capacity test accepts or refuses it
    // as a unit and neither an escape pair nor a "\XX" is split. The euro sign takes 2 bytes in
    // plain form (0x1B 0x65) and 4 in quoted form ("\1B" and "e").
    std::string piece;
    for (char ch : pc) {
        const auto c = static_cast<std::uint8_t>(ch);
        const std::uint8_t code = kPcToGsm[c];
        piece.clear();
        const auto put = [&](std::uint8_t g) {
            if (!plain && NeedsQuotedEscape(g))
                AppendQuotedEscape(piece, g);
            else
                piece += static_cast<char>(g);
        };
        put(code);
        if (code == kEscape) put(kPcToExtension[c]);
        // Ends the conversion rather than skipping the character, so the result stands for an
        // unbroken start of the text.
        if (out.size() + piece.size() > capacity) break;
        out += piece;
    }
    return out;
}

const std::array<std::uint8_t, 128>& CGsmConverter::GsmToPcTable() {
    return kGsmToPc;
}

const std::array<std::uint8_t, 128>& CGsmConverter::ExtensionToPcTable() {
    return kExtensionToPc;
}

const ByteTable256& CGsmConverter::PcToGsmTable() {
    return kPcToGsm;
}

const ByteTable256& CGsmConverter::PcToExtensionTable() {
    return kPcToExtension;
}

const ByteTable256& CodecGsmToPc() {
    return kCodecGsmToPc;
}

const ByteTable256& CodecPcToGsm() {
    return kCodecPcToGsm;
}

std::u16string CodecTextToUtf16(std::string_view text) {
    // Δ Φ Γ Λ Ω Π Ψ Σ Θ Ξ in the order of the private codes 0x81-0x8A.
    constexpr char16_t kGreekLetters[] =
        u"\u0394\u03A6\u0393\u039B\u03A9\u03A0\u03A8\u03A3\u0398\u039E";
    // Relies on one UTF-16 unit per input byte, so that position i is the same character in both
    // strings. The loop then replaces what Windows-1252 reads at the private codes: 0x82 becomes Φ
    // instead of a low quotation mark.
    std::u16string out(Bstr::From1252(text).View());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b >= 0x81 && b <= 0x8A) out[i] = kGreekLetters[b - 0x81];
    }
    return out;
}

void MapCodes(std::string& text, const ByteTable256& table) {
    // The cast matters where char is signed: a byte such as 0xE4 would otherwise turn into a huge
    // index.
    for (char& ch : text) ch = static_cast<char>(table[static_cast<std::uint8_t>(ch)]);
}

int HexDigitValue(char ch, bool high) {
    int v = 0;
    if (ch >= '0' && ch <= '9')
        v = ch - '0';
    else if (ch >= 'A' && ch <= 'F')
        v = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f')
        v = ch - 'a' + 10;
    return high ? v << 4 : v;
}

std::string HexToBytes(std::string_view hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(HexDigitValue(hex[i], true) | HexDigitValue(hex[i + 1], false));
    return out;
}

// Empty text passes, since its length is even and it holds no wrong digit.
bool IsHexText(std::string_view text) {
    if (text.size() % 2 != 0) return false;
    for (char ch : text) {
        const bool digit =
            (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
        if (!digit) return false;
    }
    return true;
}

std::string BytesToHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
    return out;
}

}  // namespace fonexor
