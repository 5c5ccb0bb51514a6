/*
 * Converts text between UTF-16 and either UTF-8 or Windows-1252. No conversion reports an error:
 * malformed Unicode becomes U+FFFD, and characters that Windows-1252 lacks become '?'. The UTF-8
 * pair are free functions that validate or combine their input before handing a code point to the
 * append helpers, while Bstr reaches the Windows-1252 pair through its two members.
 */
#include "automation/Bstr.h"

namespace fonexor {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252; 0 where the page leaves the byte unassigned.
constexpr char16_t k1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // Removing 0x10000 leaves 20 bits, ten for each surrogate: U+1F600 becomes D83D DE00. The
        // helper does not check cp, so callers must pass a valid code point.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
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

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        // The bytes C0 and C1 could only start overlong forms, so they get length 0 like stray
        // continuation bytes. F5 and above fall into the 3-byte case here and are caught by the
        // next test.
        size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        if (len == 0 || b > 0xF4 || i + len > s.size()) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        char32_t cp = b & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed.
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (!ok) {
            out += kReplacement;
            // Only the lead byte is given up, so an intact character behind a broken sequence
            // survives: E2 41 42 gives U+FFFD, 'A', 'B'.
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // Joins the two ten-bit halves: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            // The extra increment skips the low half, which would otherwise be replaced as a lone
            // surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

namespace {

std::u16string Cp1252ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto b = static_cast<unsigned char>(ch);
        // An unassigned byte such as 0x81 passes through as U+0081, and Utf16ToCp1252 maps it
        // back, so every byte survives the round trip.
        if (b >= 0x80 && b < 0xA0 && k1252High[b - 0x80] != 0) {
            out += k1252High[b - 0x80];
        } else {
            out += static_cast<char16_t>(b);
        }
    }
    return out;
}

std::string Utf16ToCp1252(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        char mapped = '?';
        // U+0080 becomes '?', because byte 0x80 already stands for the euro sign.
        if (c >= 0x80 && c < 0xA0) {
            // A C1 control survives only where the page has no character of its own.
            if (k1252High[c - 0x80] == 0) mapped = static_cast<char>(c);
        } else {
            // Here c is at least 0x100, so the zero entries of the table cannot match.
            for (int k = 0; k < 32; ++k) {
                if (k1252High[k] == c) {
                    mapped = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        // A surrogate pair is one character, so one '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            ++i;
        }
        out += mapped;
    }
    return out;
}

}  // namespace

Bstr Bstr::From1252(std::string_view text) {
    return Bstr(Cp1252ToUtf16(text));
}
std::string Bstr::To1252() const {
    return Utf16ToCp1252(View());
}

}  // namespace fonexor
