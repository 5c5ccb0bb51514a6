/*
 * Converts the phone's time and permission texts to and from DATE values and Windows attribute
 * bits, and checks header ids, paths and UTF-16 text. No state is kept between calls: the two
 * permission readers work on a position and an attribute word that the caller carries from one to
 * the other.
 */
#include "obex/ObexUtility.h"

#include "automation/Date.h"

#include <fmt/format.h>

namespace fonexor {
DATE LocalToOLE(std::string_view text) {
    // Characters behind the first 15 are ignored. Skipping index 8 leaves 14 digits, which exactly
    // fill v.
    if (text.size() < 15 || text[8] != 'T') return 0;
    int v[14];
    int k = 0;
    for (std::size_t i = 0; i < 15; ++i) {
        if (i == 8) continue;
        if (text[i] < '0' || text[i] > '9') return 0;
        v[k++] = text[i] - '0';
    }
    DateParts parts;
    parts.year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    parts.month = v[4] * 10 + v[5];
    parts.day = v[6] * 10 + v[7];
    parts.hour = v[8] * 10 + v[9];
    parts.minute = v[10] * 10 + v[11];
    parts.second = v[12] * 10 + v[13];
    return DateFromParts(parts).value_or(0);
}

std::string OLE2Local(DATE date) {
    if (date == 0) return "00000000T000000";
    const auto p = PartsFromDate(date);
    if (!p) return {};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", p->year, p->month, p->day, p->hour,
                       p->minute, p->second);
}

// Hidden, read-only and system each remove a user letter, while archive and directory each add a
// group letter: read-only plus archive (0x21) gives "RD""R".
std::string WinAttribToRWD(std::uint32_t a) {
    if (a & kAttrNormal) return "\"RWD\"";
    std::string s = "\"";
    if (!(a & kAttrHidden)) s += 'R';
    if (!(a & kAttrReadOnly)) s += 'W';
    if (!(a & kAttrSystem)) s += 'D';
    s += "\"\"";
    if (a & kAttrArchive) s += 'R';
    if (a & kAttrDirectory) s += 'W';
    s += '"';
    return s;
}

void RWDToWinAttribU(std::string_view text, std::size_t& pos, std::uint32_t& attributes) {
    bool r = false, w = false, d = false;
    while (pos < text.size() && text[pos] != '"') {
        switch (text[pos]) {
            case 'R':
                r = true;
                break;
            case 'W':
                w = true;
                break;
            case 'D':
                d = true;
                break;
            default:
                break;
        }
        ++pos;
    }
    if (pos < text.size()) ++pos;
    // A missing letter sets its bit, so an empty value sets all three. Bits are only ever added;
    // the caller has to start from a cleared word.
    if (!r) attributes |= kAttrHidden;
    if (!w) attributes |= kAttrReadOnly;
    if (!d) attributes |= kAttrSystem;
}

void RWDToWinAttribG(std::string_view text, std::size_t& pos, std::uint32_t& attributes) {
    while (pos < text.size() && text[pos] != '"') {
        if (text[pos] == 'R') attributes |= kAttrArchive;
        if (text[pos] == 'W') attributes |= kAttrDirectory;
        ++pos;
    }
    if (pos < text.size()) ++pos;
}

// Accepts the same ids as the kHd constants in ObexPacket.h, so a new id has to be added in both
// places.
bool IsValidHd(std::uint8_t id) {
    switch (id) {
        case 0x01:
        case 0x05:
        case 0x42:
        case 0x44:
        case 0x46:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4C:
        case 0xC0:
        case 0xC3:
        case 0xCB:
            return true;
        default:
            return false;
    }
}

bool ValidPath(std::u16string_view path, std::size_t maxChars) {
    return !path.empty() && path.size() <= maxChars && path.find(u'/') == std::u16string_view::npos;
}

void BackSlash2Slash(std::u16string& text) {
    for (auto& c : text) {
        if (c == u'\\') c = u'/';
    }
}

// The swap is its own inverse: 0x4100 becomes 0x0041, and a second call restores it.
void Unicode_Big2Little(std::u16string& text) {
    for (auto& c : text) c = static_cast<char16_t>((c >> 8) | (c << 8));
}

}  // namespace fonexor
