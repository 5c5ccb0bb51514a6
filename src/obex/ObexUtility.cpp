#include "obex/ObexUtility.h"

#include <fmt/format.h>
#include <cmath>

namespace fonexor {
namespace {

// Days from 1970-01-01 for a proleptic Gregorian date (H. Hinnant's civil algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

const long long kDateEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

DATE MakeDate(int year, int month, int day, int hour, int minute, int second) {
    const long long days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDateEpoch;
    const double frac = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before the epoch the fraction still counts forward from midnight of that day.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

DATE LocalToOLE(std::string_view text) {
    if (text.size() < 15 || text[8] != 'T') return 0;
    int v[14];
    int k = 0;
    for (std::size_t i = 0; i < 15; ++i) {
        if (i == 8) continue;
        if (text[i] < '0' || text[i] > '9') return 0;
        v[k++] = text[i] - '0';
    }
    const int year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    const int month = v[4] * 10 + v[5];
    const int day = v[6] * 10 + v[7];
    const int hour = v[8] * 10 + v[9];
    const int minute = v[10] * 10 + v[11];
    const int second = v[12] * 10 + v[13];
    if (year < 100 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return 0;
    }
    return MakeDate(year, month, day, hour, minute, second);
}

std::string OLE2Local(DATE date) {
    if (date == 0) return "00000000T000000";
    if (!std::isfinite(date) || date < -657434.0 || date > 2958465.99999) return {};
    double whole = std::trunc(date);
    double frac = std::fabs(date - whole);
    long long secs = std::llround(frac * 86400.0);
    if (secs >= 86400) {
        secs -= 86400;
        whole += date >= 0 ? 1 : -1;
    }
    int y;
    unsigned m, d;
    CivilFromDays(static_cast<long long>(whole) + kDateEpoch, y, m, d);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", y, m, d, secs / 3600, secs / 60 % 60,
                       secs % 60);
}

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

void Unicode_Big2Little(std::u16string& text) {
    for (auto& c : text) c = static_cast<char16_t>((c >> 8) | (c << 8));
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t n = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
            cp = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
            n = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            n = 3;
        } else if ((b & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                 (s[i + 3] & 0x3F);
            n = 4;
        }
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace fonexor
