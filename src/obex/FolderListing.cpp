/*
 * Turns the text of an OBEX folder listing into records appended to the caller's list. FillFILEOBJ
 * walks the text with one Scanner, whose position the helpers share and move on: ReadName decodes
 * an entry's name to UTF-16, then ReadAttributes fills in size, times and permissions. It matches
 * literal tag beginnings instead of parsing XML in general, and skips tags it does not know. Name
 * bytes that are not valid UTF-8 are read as Windows-1252, or end the call when strict names are
 * asked for.
 */
#include "obex/FolderListing.h"

#include <algorithm>
#include <limits>

namespace fonexor {
namespace {

constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

class Scanner {
  public:
    explicit Scanner(std::string_view t) : t_(t) {}
    bool AtEnd() const { return pos_ >= t_.size(); }
    // The null character can stand for the end because FillFILEOBJ cuts the text at the first one.
    char Peek() const { return AtEnd() ? '\0' : t_[pos_]; }
    // Moves just behind the next c; false at the end of the text.
    bool SkipPast(char c) {
        const auto p = t_.find(c, pos_);
        if (p == std::string_view::npos) {
            pos_ = t_.size();
            return false;
        }
        pos_ = p + 1;
        return true;
    }
    bool StartsWith(std::string_view s) const { return t_.substr(pos_).starts_with(s); }
    void Skip(std::size_t n) { pos_ = std::min(t_.size(), pos_ + n); }
    void SkipSpaces() {
        while (!AtEnd() &&
               (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\r' || t_[pos_] == '\n'))
            ++pos_;
    }
    // Gives helpers the position itself to move. They must leave it no greater than the text size,
    // because substr throws beyond that.
    std::size_t& Pos() { return pos_; }
    std::string_view Text() const { return t_; }

  private:
    std::string_view t_;
    std::size_t pos_ = 0;
};

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when it is not valid.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Checks the bound as well as the bit pattern, so a sequence cut off by the end of the text
    // counts as invalid.
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto at = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F);
    };
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0 && cont(1)) {
        cp = (char32_t{b0 & 0x1Fu} << 6) | at(1);
        // Refuses overlong forms: C3 A9 gives 0xE9 and passes, while C0 80 gives 0 and fails.
        return cp >= 0x80 ? 2 : 0;
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        cp = (char32_t{b0 & 0x0Fu} << 12) | (at(1) << 6) | at(2);
        // Besides overlong forms this refuses the surrogate range, which UTF-8 may not encode.
        return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        cp = (char32_t{b0 & 0x07u} << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

void Append(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D
        // and 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Predefined XML entities and numeric character references; an unknown '&' stays as it is.
std::size_t DecodeEntity(std::string_view s, std::size_t i, char32_t& cp) {
    const auto semi = s.find(';', i);
    // The limit keeps a lone '&' from pairing with a distant ';'. The longest plain reference,
    // such as &#x10FFFF;, has its ';' nine places on and fits.
    if (semi == std::string_view::npos || semi - i > 10) return 0;
    const std::string_view ent = s.substr(i + 1, semi - i - 1);
    static const std::pair<std::string_view, char32_t> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [name, value] : kNamed) {
        if (ent == name) {
            cp = value;
            return semi - i + 1;
        }
    }
    if (ent.size() >= 2 && ent[0] == '#') {
        const bool hex = ent[1] == 'x' || ent[1] == 'X';
        char32_t v = 0;
        const std::string_view digits = ent.substr(hex ? 2 : 1);
        if (digits.empty()) return 0;
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return 0;
            v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
            // Testing after each digit also keeps v from overflowing, however many digits follow.
            if (v > 0x10FFFF) return 0;
        }
        if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
        cp = v;
        return semi - i + 1;
    }
    return 0;
}

// Reads the quoted name at the scanner; false (with invalid set) on a bad byte in strict mode.
bool ReadName(Scanner& sc, bool strict, std::u16string& name, bool& invalid) {
    if (!sc.SkipPast('"')) return false;
    const std::string_view t = sc.Text();
    std::size_t& i = sc.Pos();
    while (i < t.size() && t[i] != '"') {
        char32_t cp;
        std::size_t n = 0;
        if (t[i] == '&') n = DecodeEntity(t, i, cp);
        // An '&' that starts no known entity is decoded here as plain ASCII, so it is accepted in
        // strict mode too.
        if (n == 0) n = DecodeUtf8(t, i, cp);
        if (n == 0) {
            if (strict) {
                invalid = true;
                return false;
            }
            // Only this one byte is taken as Windows-1252; the next one is tried as UTF-8 again.
            cp = Cp1252ToUtf16(static_cast<std::uint8_t>(t[i]));
            n = 1;
        }
        // A full name takes no more characters, but the loop runs on to the closing quote so that
        // the attributes are read from the right place.
        if (name.size() < kMaxNameChars) Append(name, cp);
        i += n;
    }
    if (name.size() > kMaxNameChars) name.resize(kMaxNameChars);  // a pair may straddle the cut
    // No closing quote was found, so the text is truncated and the caller drops this entry.
    if (i >= t.size()) return false;
    ++i;
    return true;
}

bool Addressable(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    // The explicit length 3 is needed because the set contains a null character, which would
    // otherwise end the literal.
    return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string::npos;
}

std::string_view QuotedValue(Scanner& sc) {
    if (!sc.SkipPast('"')) return {};
    const std::string_view t = sc.Text();
    const std::size_t start = sc.Pos();
    // Without a closing quote find returns npos, and the value then runs to the end of the text.
    const std::size_t end = std::min(t.find('"', start), t.size());
    sc.Pos() = std::min(t.size(), end + 1);
    return t.substr(start, end - start);
}

// Reads leading digits only and stops at the largest 32-bit value: "5000000000" gives 2147483647,
// and an empty value gives 0. The cap at each step also keeps the multiplication in range.
std::int32_t ParseSize(std::string_view v) {
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = std::min<long long>(n * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max());
    }
    return static_cast<std::int32_t>(n);
}

// Parses the attributes of one element; returns at its end.
void ReadAttributes(Scanner& sc, FILEOBJ& rec) {
    for (;;) {
        sc.SkipSpaces();
        // Stopping at '<' as well keeps an unclosed element from swallowing the next one, which
        // FillFILEOBJ then finds.
        if (sc.AtEnd() || sc.Peek() == '/' || sc.Peek() == '>' || sc.Peek() == '<') return;
        const std::string_view t = sc.Text();
        const std::size_t nameStart = sc.Pos();
        while (!sc.AtEnd() && sc.Peek() != '=' && sc.Peek() != ' ' && sc.Peek() != '/' &&
               sc.Peek() != '>') {
            sc.Skip(1);
        }
        const std::string_view attr = t.substr(nameStart, sc.Pos() - nameStart);
        sc.SkipSpaces();
        if (sc.Peek() != '=') {
            if (sc.Pos() == nameStart) sc.Skip(1);  // stray character: never stall
            continue;
        }
        if (attr == "user-perm" || attr == "group-perm") {
            if (!sc.SkipPast('"')) return;
            if (attr == "user-perm")
                RWDToWinAttribU(t, sc.Pos(), rec.attributes);
            else
                RWDToWinAttribG(t, sc.Pos(), rec.attributes);
            continue;
        }
        const std::string_view value = QuotedValue(sc);
        if (attr == "size") {
            rec.size = ParseSize(value);
        } else if (attr == "modified") {
            // Serves for all three times, so an entry with no other date has them filled; a
            // created or accessed attribute further on replaces its own.
            rec.lastWriteTime = rec.lastAccessTime = rec.creationTime = LocalToOLE(value);
        } else if (attr == "created") {
            rec.creationTime = LocalToOLE(value);
        } else if (attr == "accessed") {
            rec.lastAccessTime = LocalToOLE(value);
        }
    }
}

}  // namespace

// Only 0x80 to 0x9F need the table. Other bytes have the same value in Unicode, so 0xE9 becomes
// U+00E9.
char16_t Cp1252ToUtf16(std::uint8_t b) {
    return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

int FillFILEOBJ(FileObjList& list, std::string_view text, bool strictNames) {
    // The text ends at its terminator, as the packet layer hands it over.
    text = text.substr(0, text.find('\0'));
    if (text.empty()) return kFillEmptyText;
    // The list may already hold records, so the result is judged by growth and not by size.
    const std::size_t before = list.size();
    Scanner sc(text);
    // Passes three tags ahead of the entries, normally the XML declaration, the document type and
    // the opening folder-listing tag.
    for (int i = 0; i < 3; ++i) {
        if (!sc.SkipPast('>')) return kFillNoEntries;
    }
    for (;;) {
        if (!sc.SkipPast('<')) break;
        bool folder = false;
        if (sc.StartsWith("/folder-listing")) break;
        // The prefix is compared literally, so the name must be the first attribute, after exactly
        // one space.
        if (sc.StartsWith("folder name")) {
            folder = true;
            sc.Skip(6);
        } else if (sc.StartsWith("file name")) {
            sc.Skip(4);
        } else {
            continue;  // parent-folder and anything unknown
        }
        FILEOBJ rec;
        if (folder) rec.attributes |= kAttrDirectory;
        bool invalid = false;
        if (!ReadName(sc, strictNames, rec.name, invalid)) {
            // Records appended before the bad name stay in the list.
            if (invalid) return kFillInvalidName;
            break;  // truncated text
        }
        ReadAttributes(sc, rec);
        // An entry whose name is empty, a dot name or contains a separator is left out without an
        // error, and the scan goes on.
        if (!Addressable(rec.name)) continue;
        try {
            list.push_back(std::move(rec));
        } catch (const std::bad_alloc&) {
            return kFillOutOfMemory;
        }
    }
    return list.size() > before ? kFillEntries : kFillNoEntries;
}

}  // namespace fonexor
