/*
 * Reads a settings text into sections of lines, lets callers query and edit them, and writes the
 * text back. Parse first joins wrapped hex lists into logical lines, then turns each line it
 * understands into a named value and keeps other non-blank lines as raw text, which Serialise
 * writes out again. ReadQuoted and ParseData do the reading, Quote and FormatData the writing, so
 * a change to one side needs its match on the other. Key and value names are compared without
 * regard to ASCII case, but keep the spelling they were stored with. The editing methods return
 * whether the document changed.
 */
#include "platform/SettingsFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace fonexor {
namespace {

// Serialise writes a fresh header with this mark and Parse drops the old one, so headers do not
// pile up over repeated saves.
constexpr std::string_view kHeaderMark = "; Fonexor settings";

// Folds only A to Z and ignores the locale, so bytes outside ASCII must match exactly.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// `path` lies below `key` (or is it).
bool IsAtOrBelow(std::string_view path, std::string_view key) {
    if (path.size() < key.size() || !EqualsNoCase(path.substr(0, key.size()), key)) return false;
    // The next character must be a separator: "A\BC" starts with "A\B" but does not lie below it.
    return path.size() == key.size() || path[key.size()] == '\\';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Dropping a final '\r' lets text with CRLF line ends parse like text with plain newlines.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A quoted string at the start of `s`; advances `s` past the closing quote.
std::optional<std::string> ReadQuoted(std::string_view& s) {
    // On failure `s` stays as it was, because it is advanced only once the closing quote is found.
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string out;
    size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\0') return std::nullopt;  // a text ends at its terminator; no NUL inside
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) return std::nullopt;
        char e = s[i + 1];
        // Steps over the backslash and the escape letter, so in the 'x' case s[i] and s[i + 1] are
        // the two hex digits.
        i += 2;
        switch (e) {
            case '\\':
            case '"':
                out += e;
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                if (i + 1 >= s.size()) return std::nullopt;
                int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
                // "\x1f" gives 1 * 16 + 15 = 31. "\x00" is refused for the same reason as a raw
                // NUL.
                if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                // An unknown escape fails the whole string, so Parse keeps the line as raw text
                // instead of storing a changed value.
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// Escapes line breaks so that a text value stays on one physical line. Other control bytes become
// two hex digits, such as "\x01", the fixed width ReadQuoted expects; bytes from 0x80 up pass
// through unchanged.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            out += fmt::format("\\x{:02x}", u);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Picks the type from the start of the data: a quote, "dword:" or "hex:", the last two in either
// case. A null result makes Parse keep the line raw.
std::optional<SettingValue> ParseData(std::string_view data) {
    data = Trim(data);
    if (!data.empty() && data.front() == '"') {
        auto text = ReadQuoted(data);
        // ReadQuoted has moved `data` past the closing quote, so anything but blanks left over
        // makes the value invalid.
        if (!text || !Trim(data).empty()) return std::nullopt;
        return SettingValue::Text(std::move(*text));
    }
    auto starts = [&](std::string_view p) {
        return data.size() >= p.size() && EqualsNoCase(data.substr(0, p.size()), p);
    };
    if (starts("dword:")) {
        std::string_view digits = Trim(data.substr(6));
        // Eight hex digits fill exactly 32 bits, so the loop below cannot overflow. Shorter forms
        // are accepted: "dword:1f" gives 1 * 16 + 15 = 31.
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        uint32_t v = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return SettingValue::Dword(v);
    }
    if (starts("hex:")) {
        std::vector<uint8_t> bytes;
        std::string_view rest = data.substr(4);
        while (true) {
            rest = Trim(rest);
            // Reached with nothing read for a bare "hex:", which is a valid empty list.
            if (rest.empty()) break;
            size_t comma = rest.find(',');
            std::string_view item = Trim(rest.substr(0, comma));
            // Each item needs exactly two digits, which also refuses the empty item in "01,,02".
            if (item.size() != 2) return std::nullopt;
            int hi = HexDigit(item[0]), lo = HexDigit(item[1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
            if (Trim(rest).empty()) return std::nullopt;  // trailing comma
        }
        return SettingValue::Binary(std::move(bytes));
    }
    return std::nullopt;
}

std::string FormatData(const SettingValue& v) {
    switch (v.type) {
        case SettingType::Text:
            return Quote(v.text);
        case SettingType::Dword:
            return fmt::format("dword:{:08x}", v.dword);
        case SettingType::Binary: {
            std::string out = "hex:";
            for (size_t i = 0; i < v.bytes.size(); ++i) {
                // The comma comes before the wrap, so the 25th byte starts a new line after ",\".
                // Parse removes the backslash and the indent and gets the plain list back.
                if (i) out += ',';
                // Wrap long lists the way exports do, so that the file stays readable.
                if (i && i % 24 == 0) out += "\\\n  ";
                out += fmt::format("{:02x}", v.bytes[i]);
            }
            return out;
        }
    }
    return {};
}

}  // namespace

// Works in three passes: split into physical lines, join continued ones, then sort the logical
// lines into sections. No input makes it fail; what it cannot read becomes a raw line.
SettingsFile SettingsFile::Parse(std::string_view text) {
    SettingsFile doc;
    // Join continuation lines ("hex:..,\" + next line) first; each logical line keeps its
    // physical lines so that one that cannot be read is written back exactly.
    struct Logical {
        std::string text;
        std::string raw;
    };
    std::vector<Logical> lines;
    Logical pending;
    bool continuing = false;
    // Without this, the split below would yield an extra blank line after the final newline.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<std::string_view> physical;
    for (size_t pos = 0;;) {
        size_t nl = text.find('\n', pos);
        physical.push_back(text.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    for (size_t i = 0; i < physical.size(); ++i) {
        std::string_view line = physical[i];
        std::string_view trimmed = Trim(line);
        // Only a hex value or its continuation may be joined, so another line that happens to end
        // in a backslash stays on its own.
        bool hexLine =
            continuing || (!trimmed.empty() && (trimmed[0] == '"' || trimmed[0] == '@') &&
                           trimmed.find("=hex:") != std::string_view::npos);
        // A blank line never continues a value, so the blank lines between sections cannot
        // join a broken line to the next section.
        bool continues = hexLine && !trimmed.empty() && trimmed.back() == '\\' &&
                         i + 1 < physical.size() && !Trim(physical[i + 1]).empty();
        // Raw text keeps the original line breaks, while `text` gets the joined form:
        // "\"a\"=hex:01,\" followed by "  02" becomes "\"a\"=hex:01,02".
        if (continuing) pending.raw += '\n';
        pending.raw += line;
        if (continues) {
            pending.text += trimmed.substr(0, trimmed.size() - 1);
            continuing = true;
        } else {
            // The last physical line always lands here, because continuing needs a following line.
            // Nothing is left in `pending` when the loop ends.
            pending.text += continuing ? trimmed : line;
            lines.push_back(std::move(pending));
            pending = Logical();
            continuing = false;
        }
    }

    // Points into doc.sections_, which may move when it grows. It is therefore set again right
    // after each push_back.
    Section* current = nullptr;
    for (const Logical& logical : lines) {
        const std::string& raw = logical.raw;
        std::string_view t = Trim(logical.text);
        if (!current && t.substr(0, kHeaderMark.size()) == kHeaderMark) continue;
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            auto norm = NormaliseSettingsKey(t.substr(1, t.size() - 2));
            if (norm && !norm->empty()) {
                // A header that repeats an earlier key reopens that section, so the document holds
                // one section per key.
                current = doc.FindSection(*norm);
                if (!current) {
                    doc.sections_.push_back(Section{*norm, {}});
                    current = &doc.sections_.back();
                }
                continue;
            }
        }
        Line line;
        line.raw = raw;
        if (current && !t.empty() && (t[0] == '"' || t[0] == '@')) {
            std::string_view rest = t;
            std::optional<std::string> name;
            if (rest[0] == '@') {
                // "@" stands for the value with the empty name.
                name = std::string();
                rest.remove_prefix(1);
            } else {
                name = ReadQuoted(rest);
            }
            rest = Trim(rest);
            if (name && !rest.empty() && rest[0] == '=') {
                if (auto value = ParseData(rest.substr(1))) {
                    line.isValue = true;
                    line.name = std::move(*name);
                    line.value = std::move(*value);
                    // Serialise rebuilds value lines from name and value, so the raw text is no
                    // longer needed.
                    line.raw.clear();
                    // A later duplicate replaces the earlier one.
                    auto& ls = current->lines;
                    // Removing the old line before the new one is appended leaves at most one
                    // value per name, which FindValue and DeleteValue rely on. The value takes the
                    // position of its last occurrence.
                    ls.erase(std::remove_if(ls.begin(), ls.end(),
                                            [&](const Line& l) {
                                                return l.isValue && EqualsNoCase(l.name, line.name);
                                            }),
                             ls.end());
                }
            }
        }
        if (current) {
            current->lines.push_back(std::move(line));
        } else if (!t.empty()) {
            // Only non-blank lines go into the preamble, so Serialise can call back() on the
            // trimmed text without an empty check.
            doc.preamble_.push_back(raw);
        }
    }
    return doc;
}

std::string SettingsFile::Serialise(std::string_view branchName) const {
    std::string out = fmt::format(
        "{}, {} branch. Values: \"Name\"=\"text\", \"Name\"=dword:0000000a, "
        "\"Name\"=hex:8a,02\n",
        kHeaderMark, branchName);
    for (const std::string& l : preamble_) {
        out += l + "\n";
        if (Trim(l).back() == '\\') out += "\n";  // as for raw lines below
    }
    for (const Section& s : sections_) {
        out += "\n[" + s.path + "]\n";
        for (const Line& l : s.lines) {
            if (!l.isValue) {
                std::string_view t = Trim(l.raw);
                // Blank lines are dropped because each section already gets one before its header;
                // keeping them would add more at every save.
                if (t.empty()) continue;
                out += l.raw + "\n";
                // It ended the same way when read: before a blank line. Keep it so, or it
                // would continue into the next line when read again.
                if (t.back() == '\\') out += "\n";
                continue;
            }
            out += l.name.empty() ? std::string("@") : Quote(l.name);
            out += "=" + FormatData(l.value) + "\n";
        }
    }
    return out;
}

// Finds only a section with exactly this key. The pointer is good until sections are added or
// removed.
SettingsFile::Section* SettingsFile::FindSection(std::string_view key) {
    for (Section& s : sections_) {
        if (EqualsNoCase(s.path, key)) return &s;
    }
    return nullptr;
}

const SettingsFile::Section* SettingsFile::FindSection(std::string_view key) const {
    // The cast is harmless because the other overload only searches, and the result becomes const
    // again.
    return const_cast<SettingsFile*>(this)->FindSection(key);
}

// A key also exists when only something below it has a section: with just "[A\B\C]", "A\B" exists
// although FindSection does not find it.
bool SettingsFile::KeyExists(std::string_view key) const {
    return std::any_of(sections_.begin(), sections_.end(),
                       [&](const Section& s) { return IsAtOrBelow(s.path, key); });
}

// The result points into the document, so copy the value before changing the document. Raw lines
// are never matched.
const SettingValue* SettingsFile::FindValue(std::string_view key, std::string_view name) const {
    const Section* s = FindSection(key);
    if (!s) return nullptr;
    for (const Line& l : s->lines) {
        if (l.isValue && EqualsNoCase(l.name, name)) return &l.value;
    }
    return nullptr;
}

// Lists direct children only. For key "A", the path "A\B\C" leaves "B\C", which is cut to the
// child "B". An empty key lists the top-level names and no values.
SettingsKeyListing SettingsFile::List(std::string_view key) const {
    SettingsKeyListing out;
    for (const Section& s : sections_) {
        std::string_view rest;
        if (key.empty()) {
            rest = s.path;
        } else if (IsAtOrBelow(s.path, key) && s.path.size() > key.size()) {
            rest = std::string_view(s.path).substr(key.size() + 1);
        } else {
            continue;
        }
        std::string child(rest.substr(0, rest.find('\\')));
        // Several sections can share a child, as "A\B" and "A\B\C" do; it is listed once, in the
        // spelling met first.
        bool seen = std::any_of(out.subkeys.begin(), out.subkeys.end(),
                                [&](const std::string& k) { return EqualsNoCase(k, child); });
        if (!seen) out.subkeys.push_back(child);
    }
    if (const Section* s = key.empty() ? nullptr : FindSection(key)) {
        for (const Line& l : s->lines) {
            if (l.isValue) out.values.emplace_back(l.name, l.value);
        }
    }
    return out;
}

bool SettingsFile::CreateKey(std::string_view key) {
    bool changed = false;
    // Parents first, so the file reads top-down like the tree.
    for (size_t pos = 0;; ++pos) {
        // Each round finds the next separator and the loop step moves past it, so "A\B\C" yields
        // "A", "A\B" and then the whole key. With no separator left, substr takes everything and
        // the loop ends.
        pos = key.find('\\', pos);
        std::string_view prefix = key.substr(0, pos);
        if (!FindSection(prefix)) {
            sections_.push_back(Section{std::string(prefix), {}});
            changed = true;
        }
        if (pos == std::string_view::npos) break;
    }
    return changed;
}

bool SettingsFile::SetValue(std::string_view key, std::string_view name,
                            const SettingValue& value) {
    bool changed = CreateKey(key);
    // Looked up after CreateKey, which makes sure the section exists and may have moved the others
    // while adding it.
    Section* s = FindSection(key);
    for (Line& l : s->lines) {
        if (l.isValue && EqualsNoCase(l.name, name)) {
            // An equal value is no change by itself, but CreateKey may have added a missing parent
            // section, and that still has to be reported.
            if (l.value == value) return changed;
            l.value = value;
            return true;
        }
    }
    Line line;
    line.isValue = true;
    line.name = std::string(name);
    line.value = value;
    s->lines.push_back(std::move(line));
    return true;
}

// Leaves the section in place even when its last value goes, so the key still exists afterwards.
bool SettingsFile::DeleteValue(std::string_view key, std::string_view name) {
    Section* s = FindSection(key);
    if (!s) return false;
    auto& ls = s->lines;
    auto it = std::find_if(ls.begin(), ls.end(),
                           [&](const Line& l) { return l.isValue && EqualsNoCase(l.name, name); });
    if (it == ls.end()) return false;
    ls.erase(it);
    return true;
}

// Removes the key with its whole subtree, values and raw lines included, while sections of its
// parents stay. Returns false when nothing matched.
bool SettingsFile::DeleteKey(std::string_view key) {
    auto before = sections_.size();
    sections_.erase(std::remove_if(sections_.begin(), sections_.end(),
                                   [&](const Section& s) { return IsAtOrBelow(s.path, key); }),
                    sections_.end());
    return sections_.size() != before;
}

}  // namespace fonexor
