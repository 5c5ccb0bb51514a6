// Phonebooks: storage selection (AT^SPBS, AT+CPBS), AT+CPBR, AT+CPBW and the character set of
// names (AT+CSCS). Names are kept as UTF-16 and rendered in the selected character set; the
// limits (index range, number and text lengths) are the store's, as AT+CPBR=? reports them.
#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "AtArgs.h"
#include "Feature.h"
#include "GsmAlphabet.h"
#include "automation/Bstr.h"

namespace fonexor::phonesim {

namespace {

// Error numbers for AtResult::cme(). The SIM's own checks return numbers of the same kind, with 0
// meaning that nothing stands in the way.
constexpr int kNotAllowed = 3;
constexpr int kNotSupported = 4;
constexpr int kMemoryFull = 20;
constexpr int kInvalidIndex = 21;
constexpr int kTextTooLong = 24;
constexpr int kInvalidText = 25;
constexpr int kDialTooLong = 26;
constexpr int kInvalidDial = 27;
constexpr int kBadParameters = 50;

struct Entry {
    std::string number;
    // 145 goes with numbers that start with '+', 129 with the others, unless the writer gives a
    // type of its own.
    int type = 129;
    std::u16string text;
};

struct Book {
    std::string name;
    int first = 1;
    int size = 100;
    int numberLength = 40;
    int textLength = 14;
    bool pin2 = false;      // writes need PIN2 (fixed dialling)
    bool readOnly = false;  // call lists: the phone writes them, a PC may only delete
    // Keyed by index and holding used slots only. The ordering lets AT+CPBR start at lower_bound()
    // and list entries in ascending order.
    std::map<int, Entry> entries;
    // The last valid index, inclusive: first 1 and size 250 give 250, first 0 and size 10 give 9.
    int last() const { return first + size - 1; }
};

// order keeps the sequence in which books were added, which the map would lose by sorting the
// names. Each name in order has a book, and selected always names an existing one, so the at()
// lookups do not throw.
struct Phonebooks {
    std::vector<std::string> order;
    std::map<std::string, Book> books;
    std::string selected = "SM";
    std::string charset = "GSM";
};

// An empty number passes: an entry may consist of a name alone, and AT+CPBW uses an empty number
// with an empty name to clear a slot.
bool validDialString(const std::string& number) {
    for (char c : number)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr("*#+pPwW,", c))
            return false;
    return true;
}

// A leading '+' is not counted against the number length, so "+4912" has length 4.
std::size_t dialLength(const std::string& number) {
    return number.size() - (number.rfind('+', 0) == 0 ? 1 : 0);
}

// Bytes a name takes on the SIM: septets when it fits the GSM alphabet, else UCS2 with one
// leading coding byte.
std::size_t storedLength(const std::u16string& text) {
    if (auto septets = gsmLength(text)) return *septets;
    // A text of 6 UTF-16 units outside the GSM alphabet takes 13 bytes and fits a limit of 14; 7
    // units take 15 and do not.
    return 1 + 2 * text.size();
}

// A quoted name as it came in the selected character set; nullopt when it cannot be decoded.
std::optional<std::u16string> decodeText(const std::string& raw, const std::string& charset) {
    if (charset == "UCS2") return ucs2FromHex(raw);
    if (charset == "IRA") {
        std::u16string out;
        for (unsigned char c : raw) {
            if (c >= 0x80) return std::nullopt;
            out += static_cast<char16_t>(c);
        }
        return out;
    }
    // GSM: raw codes, with "\XX" for the codes that cannot stand in a quoted string.
    std::string codes;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Both hex digits must be there for an escape: \22 becomes the single code 0x22, a
        // quotation mark. i += 2 together with the loop's own step passes over all three
        // characters. A backslash without two hex digits after it is taken as an ordinary code.
        if (raw[i] == '\\' && i + 2 < raw.size() &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            codes += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
            continue;
        }
        if (static_cast<unsigned char>(raw[i]) >= 0x80) return std::nullopt;
        codes += raw[i];
    }
    return gsmToUnicode(codes);
}

// Unlike decodeText() this cannot fail: a character the selected set lacks is shown as '?', while
// the stored text stays intact.
std::string encodeText(const std::u16string& text, const std::string& charset) {
    if (charset == "UCS2") return ucs2ToHex(text);
    std::string out;
    for (char16_t ch : text) {
        if (charset == "IRA") {
            out += ch < 0x80 ? static_cast<char>(ch) : '?';
            continue;
        }
        // Converting one character at a time limits the replacement to the one that does not fit;
        // converting the whole text at once would lose the rest with it.
        auto codes = unicodeToGsm(std::u16string(1, ch));
        out += codes ? *codes : std::string("?");
    }
    return out;
}

Book makeBook(const std::string& name, int size, int textLength, bool pin2 = false,
              bool readOnly = false) {
    Book b;
    b.name = name;
    b.size = size;
    b.textLength = textLength;
    b.pin2 = pin2;
    b.readOnly = readOnly;
    return b;
}

void addBook(Phonebooks& pb, Book book) {
    // The test must come before the assignment, because operator[] creates the key. A book that
    // replaces one of the same name keeps its place in order.
    if (!pb.books.count(book.name)) pb.order.push_back(book.name);
    pb.books[book.name] = std::move(book);
}

// Sets up the built-in books, then lays the saved state over them. A field left out of the state
// keeps the built-in value; a name that is not built in starts with 100 entries and 14 bytes of
// text. Bad data throws instead of being trimmed.
void load(Phonebooks& pb, const nlohmann::json& state) {
    for (auto book : {makeBook("FD", 20, 14, true), makeBook("SM", 250, 14),
                      makeBook("ME", 500, 30), makeBook("ON", 4, 14),
                      makeBook("LD", 30, 14, false, true), makeBook("MC", 30, 14, false, true),
                      makeBook("RC", 30, 14, false, true), makeBook("WW", 100, 30)})
        addBook(pb, book);
    auto it = state.find("phonebooks");
    if (it == state.end()) return;
    for (const auto& [name, seed] : it->items()) {
        Book book = pb.books.count(name) ? pb.books[name] : makeBook(name, 100, 14);
        book.first = seed.value("first", book.first);
        book.size = seed.value("size", book.size);
        book.numberLength = seed.value("number_length", book.numberLength);
        book.textLength = seed.value("text_length", book.textLength);
        book.pin2 = seed.value("pin2", book.pin2);
        book.readOnly = seed.value("read_only", book.readOnly);
        if (book.first < 0 || book.size < 1 || book.size > 10000)
            throw std::runtime_error(fmt::format("phonebooks.{}: bad index range", name));
        book.entries.clear();
        for (const auto& e : seed.value("entries", nlohmann::json::array())) {
            int index = e.at("index").get<int>();
            Entry entry;
            entry.number = e.value("number", std::string());
            entry.text = Utf8ToUtf16(e.value("text", std::string()));
            entry.type = e.value("type", entry.number.rfind('+', 0) == 0 ? 145 : 129);
            // Seeded entries meet the same limits for index, number and text as AT+CPBW applies,
            // so the ranges reported to the PC hold for them too.
            if (index < book.first || index > book.last())
                throw std::runtime_error(
                    fmt::format("phonebooks.{}: index {} out of range", name, index));
            if (!validDialString(entry.number) ||
                dialLength(entry.number) > static_cast<std::size_t>(book.numberLength))
                throw std::runtime_error(
                    fmt::format("phonebooks.{}: bad number at {}", name, index));
            if (storedLength(entry.text) > static_cast<std::size_t>(book.textLength))
                throw std::runtime_error(
                    fmt::format("phonebooks.{}: text too long at {}", name, index));
            book.entries[index] = entry;
        }
        addBook(pb, std::move(book));
    }
}

nlohmann::json dump(const Phonebooks& pb) {
    nlohmann::json out = nlohmann::json::object();
    // Entries leave in ascending index, with the text turned back into the UTF-8 that load()
    // expects.
    for (const auto& name : pb.order) {
        const Book& b = pb.books.at(name);
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& [index, e] : b.entries)
            entries.push_back({{"index", index},
                               {"number", e.number},
                               {"type", e.type},
                               {"text", Utf16ToUtf8(e.text)}});
        out[name] = {{"first", b.first},
                     {"size", b.size},
                     {"number_length", b.numberLength},
                     {"text_length", b.textLength},
                     {"entries", entries}};
    }
    return out;
}

// DECT personas get none of these commands. The handlers share one Phonebooks through the
// shared_ptr, which keeps it alive after install() returns; the SIM is held by reference and has
// to outlive them.
void install(SimContext& ctx) {
    if (ctx.persona.dect) return;
    auto pb = std::make_shared<Phonebooks>();
    load(*pb, ctx.state);
    SimCard& sim = ctx.sim;

    // Builds one handler for both selection commands. They differ only in the prefix of the
    // answer, so a book chosen with one is also the one the other reports.
    auto selectHandler = [pb, &sim](const std::string& prefix) {
        return [pb, &sim, prefix](const AtCommand& c) {
            if (int gate = sim.unlocked()) return AtResult::cme(gate);
            if (c.kind == AtKind::Test) {
                std::string list;
                for (const auto& name : pb->order)
                    list += (list.empty() ? "\"" : ",\"") + name + "\"";
                return AtResult::ok({prefix + ": (" + list + ")"});
            }
            if (c.kind == AtKind::Read) {
                // Used and total slots of the selected book: an empty SM with the built-in size
                // answers "SM",0,250.
                const Book& b = pb->books.at(pb->selected);
                return AtResult::ok(
                    {fmt::format("{}: \"{}\",{},{}", prefix, b.name, b.entries.size(), b.size)});
            }
            auto args = splitArgs(c.args);
            if (c.kind != AtKind::Set || !args || args->size() != 1 || !(*args)[0].quoted)
                return AtResult::cme(kBadParameters);
            // Checked before the assignment, so a refused name leaves the old selection in place.
            if (!pb->books.count((*args)[0].text)) return AtResult::cme(kNotSupported);
            pb->selected = (*args)[0].text;
            return AtResult::ok();
        };
    };
    ctx.at.add("^SPBS", selectHandler("^SPBS"));
    ctx.at.add("+CPBS", selectHandler("+CPBS"));

    // Has no SIM check, so the character set can be chosen while the SIM is still locked.
    ctx.at.add("+CSCS", [pb](const AtCommand& c) {
        switch (c.kind) {
            case AtKind::Test:
                return AtResult::ok({"+CSCS: (\"GSM\",\"IRA\",\"UCS2\")"});
            case AtKind::Read:
                return AtResult::ok({"+CSCS: \"" + pb->charset + "\""});
            case AtKind::Exec:
                return AtResult::error();
            case AtKind::Set:
                break;
        }
        auto args = splitArgs(c.args);
        if (!args || args->size() != 1 || !(*args)[0].quoted) return AtResult::cme(kBadParameters);
        const std::string& set = (*args)[0].text;
        if (set != "GSM" && set != "IRA" && set != "UCS2") return AtResult::cme(kNotSupported);
        // Affects only how names are read and written from now on; stored entries are UTF-16 and
        // need no conversion.
        pb->charset = set;
        return AtResult::ok();
    });

    ctx.at.add("+CPBR", [pb, &sim](const AtCommand& c) {
        if (int gate = sim.unlocked()) return AtResult::cme(gate);
        const Book& b = pb->books.at(pb->selected);
        if (c.kind == AtKind::Test)
            return AtResult::ok({fmt::format("+CPBR: ({}-{}),{},{}", b.first, b.last(),
                                             b.numberLength, b.textLength)});
        if (c.kind != AtKind::Set) return AtResult::error();
        auto args = splitArgs(c.args);
        if (!args || args->empty() || args->size() > 2) return AtResult::cme(kBadParameters);
        auto from = argNumber(*args, 0);
        // A single index is a range of one.
        auto to = args->size() == 2 ? argNumber(*args, 1) : from;
        if (!from || !to) return AtResult::cme(kBadParameters);
        // The three tests together keep both ends inside the book. A range that reaches too far is
        // refused as a whole: with indexes 1-250, a request for 240 to 251 lists nothing.
        if (*from < b.first || *to > b.last() || *from > *to) return AtResult::cme(kInvalidIndex);
        std::vector<std::string> lines;
        // Empty slots are skipped without a line, so a range with no entries answers a plain OK.
        for (auto it = b.entries.lower_bound(*from); it != b.entries.end() && it->first <= *to;
             ++it)
            lines.push_back(fmt::format("+CPBR: {},\"{}\",{},\"{}\"", it->first, it->second.number,
                                        it->second.type, encodeText(it->second.text, pb->charset)));
        return AtResult::ok(std::move(lines));
    });

    ctx.at.add("+CPBW", [pb, &sim](const AtCommand& c) {
        if (int gate = sim.unlocked()) return AtResult::cme(gate);
        Book& b = pb->books.at(pb->selected);
        if (c.kind == AtKind::Test)
            return AtResult::ok({fmt::format("+CPBW: ({}-{}),{},(128-255),{}", b.first, b.last(),
                                             b.numberLength, b.textLength)});
        if (c.kind != AtKind::Set) return AtResult::error();
        auto args = splitArgs(c.args);
        if (!args || args->empty() || args->size() > 4) return AtResult::cme(kBadParameters);
        std::optional<int> index;
        // Without an index the entry goes to the first free slot, which is searched for only after
        // all other checks have passed.
        if ((*args)[0].present) {
            index = argNumber(*args, 0);
            if (!index) return AtResult::cme(kBadParameters);
            if (*index < b.first || *index > b.last()) return AtResult::cme(kInvalidIndex);
        }
        // Comes before the erase branch, so deleting from a PIN2 book needs PIN2 as well.
        if (b.pin2)
            if (int gate = sim.requirePin2()) return AtResult::cme(gate);
        // An index alone deletes that slot, and deleting an empty slot is also OK. This has to
        // stay above the readOnly test, or the call lists could no longer be cleared.
        bool erase = args->size() == 1;
        if (erase) {
            if (!index) return AtResult::cme(kBadParameters);
            b.entries.erase(*index);
            return AtResult::ok();
        }
        if (b.readOnly) return AtResult::cme(kNotAllowed);
        Entry entry;
        const AtArg& number = (*args)[1];
        if (number.present && !number.quoted) return AtResult::cme(kBadParameters);
        entry.number = number.text;
        if (!validDialString(entry.number)) return AtResult::cme(kInvalidDial);
        if (dialLength(entry.number) > static_cast<std::size_t>(b.numberLength))
            return AtResult::cme(kDialTooLong);
        // Derived from the number first; an explicit type from 128 to 255 replaces it and is not
        // compared with the '+'.
        entry.type = entry.number.rfind('+', 0) == 0 ? 145 : 129;
        if (args->size() > 2 && (*args)[2].present) {
            auto type = argNumber(*args, 2);
            if (!type || *type < 128 || *type > 255) return AtResult::cme(kBadParameters);
            entry.type = *type;
        }
        if (args->size() > 3 && (*args)[3].present) {
            if (!(*args)[3].quoted) return AtResult::cme(kBadParameters);
            auto text = decodeText((*args)[3].text, pb->charset);
            if (!text) return AtResult::cme(kInvalidText);
            entry.text = *text;
        }
        // Measured on the decoded text, so the limit does not depend on the character set in use:
        // a plain name sent as UCS2 hex still counts in septets.
        if (storedLength(entry.text) > static_cast<std::size_t>(b.textLength))
            return AtResult::cme(kTextTooLong);
        if (!index) {
            // The !index condition stops at the first gap: with 1, 2 and 4 taken the entry goes to
            // 3.
            for (int i = b.first; i <= b.last() && !index; ++i)
                if (!b.entries.count(i)) index = i;
            if (!index) return AtResult::cme(kMemoryFull);
        }
        // An entry with neither number nor name clears the slot, so no blank lines turn up in
        // AT+CPBR and the slot counts as free.
        if (entry.number.empty() && entry.text.empty())
            b.entries.erase(*index);
        else
            b.entries[*index] = entry;
        return AtResult::ok();
    });

    // A reset restores the selections only; the entries stay.
    ctx.at.onReset([pb] {
        pb->charset = "GSM";
        pb->selected = "SM";
    });
    // The dump is made when the callback runs, so it holds the writes made up to then.
    ctx.addStateSection("phonebooks", [pb] { return dump(*pb); });
}

}  // namespace

PHONESIM_FEATURE(Phonebook, install);

}  // namespace fonexor::phonesim
