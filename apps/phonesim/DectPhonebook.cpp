// The DECT handsets' lists (names "NE", "TB", "EM", "WW", "FD", "AP"): selected with AT^WSSL, read
// entry by entry with AT^WSRE, appended with AT^WSWE and cleared whole with AT^WSEL. Texts travel
// length-prefixed ("5,Alice"), so commas inside them are fine; they are the handset's own bytes
// in the character set AT^WPCS? reports.
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Feature.h"

namespace fonexor::phonesim {

namespace {

// The codes below are what the handlers pass to AtResult::cme. The lengths that follow count bytes
// of the handset's character set, and the list size counts entries; ^WSWE enforces them, while
// load takes the saved state as it is.
constexpr int kNotAllowed = 3;
constexpr int kNotSupported = 4;
constexpr int kMemoryFull = 20;
constexpr int kTextTooLong = 24;
constexpr int kDialTooLong = 26;
constexpr int kBadParameters = 50;
constexpr std::size_t kNameLength = 16;
constexpr std::size_t kNumberLength = 24;
constexpr std::size_t kListSize = 200;

struct DectEntry {
    std::string name;
    std::string number;
    std::string anniversary;
    int vip = 0;
    int melody = 0;
    std::string extra;
};

// One instance is shared by the command handlers. Each name in order must also be a key of lists,
// because dump looks it up with at(), which throws on a missing key. An empty selected means no
// list is chosen, and cursor is the index of the entry the next ^WSRE returns.
struct DectLists {
    std::vector<std::string> order{"NE", "TB", "EM", "WW", "FD", "AP"};
    std::map<std::string, std::vector<DectEntry>> lists;
    std::string selected;
    std::size_t cursor = 0;
    int charset = 0;  // 0 Latin, 1 Cyrillic, 2 Greek
};

// Reads "<len>,<text>" at `p`; the text may hold commas. Advances past the text and its comma.
bool readText(std::string_view s, std::size_t& p, std::string& out) {
    std::size_t len = 0;
    // For "5,Alice,3,123" this reads 5 and stops at the comma; the text starts at offset 2 and
    // ends at 7, and p is left at 8, on the next length. The length decides where the text ends,
    // so commas in it are not looked at.
    auto [end, ec] = std::from_chars(s.data() + p, s.data() + s.size(), len);
    if (ec != std::errc() || end == s.data() + s.size() || *end != ',') return false;
    p = static_cast<std::size_t>(end - s.data()) + 1;
    if (p + len > s.size()) return false;
    out = std::string(s.substr(p, len));
    p += len;
    if (p < s.size()) {
        if (s[p] != ',') return false;
        ++p;
    }
    return true;
}

// Reads a plain integer and, like readText, steps over one comma behind it, so calls can be
// chained. Any other character behind the digits is refused.
bool readNumber(std::string_view s, std::size_t& p, int& out) {
    auto [end, ec] = std::from_chars(s.data() + p, s.data() + s.size(), out);
    if (ec != std::errc()) return false;
    p = static_cast<std::size_t>(end - s.data());
    if (p < s.size()) {
        if (s[p] != ',') return false;
        ++p;
    }
    return true;
}

// AT^WSWE=<name>,<number>[,<anniversary>[,<vip>,<melody>,<extra>]] with length-prefixed texts.
std::optional<DectEntry> parseWrite(std::string_view args) {
    DectEntry e;
    std::size_t p = 0;
    if (!readText(args, p, e.name) || !readText(args, p, e.number)) return std::nullopt;
    if (p < args.size() && !readText(args, p, e.anniversary)) return std::nullopt;
    if (p < args.size()) {
        if (!readNumber(args, p, e.vip) || !readNumber(args, p, e.melody)) return std::nullopt;
        if (p < args.size() && !readText(args, p, e.extra)) return std::nullopt;
    }
    if (p != args.size()) return std::nullopt;
    return e;
}

// Makes handset bytes valid UTF-8 for the JSON state by treating each as the code point of the
// same value, whatever charset is set. Byte 0xE9 becomes C3 A9, and utf8ToLatin1 turns it back.
std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utf8ToLatin1(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size() && c <= 0xC3) {
            out += static_cast<char>(((c & 0x1F) << 6) | (text[++i] & 0x3F));
        } else {
            throw std::runtime_error("dect_lists: texts are the handset's bytes, U+0000..U+00FF");
        }
    }
    return out;
}

void load(DectLists& d, const nlohmann::json& state) {
    d.charset = state.value("dect_charset", 0);
    if (d.charset < 0 || d.charset > 2) throw std::runtime_error("dect_charset must be 0, 1 or 2");
    // operator[] creates the standard lists empty, so they can be selected and dumped even when
    // the state does not mention them.
    for (const auto& name : d.order) d.lists[name];
    auto it = state.find("dect_lists");
    if (it == state.end()) return;
    for (const auto& [name, entries] : it->items()) {
        // A list known only from the state is added to order too; otherwise ^WSSL=? and dump would
        // leave it out. This test must come before operator[] creates the key.
        if (!d.lists.count(name)) d.order.push_back(name);
        auto& list = d.lists[name];
        for (const auto& e : entries) {
            DectEntry entry;
            entry.name = utf8ToLatin1(e.value("name", std::string()));
            entry.number = utf8ToLatin1(e.value("number", std::string()));
            entry.anniversary = utf8ToLatin1(e.value("anniversary", std::string()));
            entry.vip = e.value("vip", 0);
            entry.melody = e.value("melody", 0);
            entry.extra = utf8ToLatin1(e.value("extra", std::string()));
            list.push_back(entry);
        }
    }
}

nlohmann::json dump(const DectLists& d) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& name : d.order) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& e : d.lists.at(name))
            list.push_back({{"name", latin1ToUtf8(e.name)},
                            {"number", latin1ToUtf8(e.number)},
                            {"anniversary", latin1ToUtf8(e.anniversary)},
                            {"vip", e.vip},
                            {"melody", e.melody},
                            {"extra", latin1ToUtf8(e.extra)}});
        out[name] = list;
    }
    return out;
}

// The size test refuses an empty name in quotes as well as a lone quote. "NE" with its quotes has
// four characters, and the middle two are returned.
std::optional<std::string> quotedName(const std::string& args) {
    if (args.size() < 3 || args.front() != '"' || args.back() != '"') return std::nullopt;
    return args.substr(1, args.size() - 2);
}

void install(SimContext& ctx) {
    // Without DECT the commands are not registered at all.
    if (!ctx.persona.dect) return;
    // Each handler captures this pointer, so the lists live as long as one of the handlers does.
    auto d = std::make_shared<DectLists>();
    load(*d, ctx.state);
    bool velmstead = ctx.persona.model == "VELMSTEAD";

    ctx.at.add("^WPCS", [d](const AtCommand& c) {
        if (c.kind == AtKind::Read) return AtResult::ok({fmt::format("^WPCS: {}", d->charset)});
        if (c.kind == AtKind::Test) return AtResult::ok({"^WPCS: (0-2)"});
        return AtResult::cme(kNotSupported);
    });
    ctx.at.add("^WSSL", [d](const AtCommand& c) {
        switch (c.kind) {
            case AtKind::Test: {
                std::string list;
                // The first name opens with a quote and later ones with a comma and a quote,
                // giving ("NE","TB",...).
                for (const auto& n : d->order) list += (list.empty() ? "\"" : ",\"") + n + "\"";
                return AtResult::ok({"^WSSL: (" + list + ")"});
            }
            case AtKind::Exec:  // leaves the list
                d->selected.clear();
                d->cursor = 0;
                return AtResult::ok();
            case AtKind::Read:
                return AtResult::ok({"^WSSL: \"" + d->selected + "\""});
            case AtKind::Set:
                break;
        }
        auto name = quotedName(c.args);
        if (!name) return AtResult::cme(kBadParameters);
        // The selection and cursor change only after both checks, so a refused name leaves reading
        // where it was.
        if (!d->lists.count(*name)) return AtResult::cme(kNotSupported);
        d->selected = *name;
        d->cursor = 0;
        return AtResult::ok();
    });
    // Entries come back in the length-prefixed form parseWrite takes. Reading moves the shared
    // cursor, so a client repeats the command until it gets a bare OK and selects the list again
    // to start over.
    ctx.at.add("^WSRE", [d, velmstead](const AtCommand& c) {
        if (c.kind == AtKind::Test)
            return AtResult::ok(
                {velmstead ? fmt::format("^WSRE: {},{}", kNameLength, kNumberLength)
                           : fmt::format("^WSRE: ({},{}[0-1])", kNameLength, kNumberLength)});
        if (c.kind != AtKind::Exec) return AtResult::cme(kBadParameters);
        if (d->selected.empty()) return AtResult::cme(kNotAllowed);
        const auto& list = d->lists[d->selected];
        if (d->cursor >= list.size()) return AtResult::ok();  // end of the list: no entry
        const DectEntry& e = list[d->cursor++];
        return AtResult::ok({fmt::format("^WSRE: {},{},{},{},{},{},{},{},{},{}", e.name.size(),
                                         e.name, e.number.size(), e.number, e.anniversary.size(),
                                         e.anniversary, e.vip, e.melody, e.extra.size(), e.extra)});
    });
    ctx.at.addRaw("^WSWE", [d](const AtCommand& c) {
        if (c.kind == AtKind::Test) return AtResult::ok();
        if (c.kind != AtKind::Set) return AtResult::cme(kBadParameters);
        if (d->selected.empty()) return AtResult::cme(kNotAllowed);
        auto entry = parseWrite(c.args);
        if (!entry) return AtResult::cme(kBadParameters);
        if (entry->name.size() > kNameLength) return AtResult::cme(kTextTooLong);
        if (entry->number.size() > kNumberLength) return AtResult::cme(kDialTooLong);
        // The checks run from selection to syntax, lengths and space, and the first failure
        // decides the code. A new entry goes to the end and leaves the cursor alone, so a reading
        // in progress reaches it last.
        auto& list = d->lists[d->selected];
        if (list.size() >= kListSize) return AtResult::cme(kMemoryFull);
        list.push_back(*entry);
        return AtResult::ok();
    });
    ctx.at.add("^WSEL", [d](const AtCommand& c) {
        if (c.kind == AtKind::Test) return AtResult::ok();
        auto name = c.kind == AtKind::Set ? quotedName(c.args) : std::nullopt;
        if (!name) return AtResult::cme(kBadParameters);
        auto it = d->lists.find(*name);
        if (it == d->lists.end()) return AtResult::cme(kNotSupported);
        // Only the entries go; the key stays, so the list can still be selected. The list need not
        // be the selected one, but if it is, the cursor returns to the start.
        it->second.clear();
        if (d->selected == *name) d->cursor = 0;
        return AtResult::ok();
    });
    // A reset forgets the selection and position but keeps the entries.
    ctx.at.onReset([d] {
        d->selected.clear();
        d->cursor = 0;
    });
    // The section bears the name load looks for, so a dumped state can be read back.
    ctx.addStateSection("dect_lists", [d] { return dump(*d); });
}

}  // namespace

PHONESIM_FEATURE(DectPhonebook, install);

}  // namespace fonexor::phonesim
