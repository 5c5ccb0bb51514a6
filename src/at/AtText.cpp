/*
 * Edits and takes apart the text of AT commands and replies. Unsolicited results are cut out of
 * the receive buffer in place, and the offset handed back lets the next call go on at the first
 * unfinished line. Which lines may go depends on the prefix derived from the command sent, so that
 * prefix has to come from the same command. The field and line readers work on what is left, and
 * masking prepares a copy for traces.
 */
#include "at/AtText.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "at/AtFinalResult.h"

namespace fonexor {
namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// RING is compared with the whole line, the other entries with its start.
struct Unsolicited {
    std::string_view prefix;
    bool withPdu;  // a second line (the PDU) belongs to it
};

// Result codes the phone sends on its own. Only these are taken out of a reply; anything else
// stays for the caller's parser.
constexpr std::array<Unsolicited, 16> kUnsolicited{{
    {"RING", false},
    {"+CRING:", false},
    {"+CLIP:", false},
    {"+CCWA:", false},
    {"+CMTI:", false},
    {"+CDSI:", false},
    {"+CBMI:", false},
    {"+CMT:", true},
    {"+CDS:", true},
    {"+CBM:", true},
    {"+CREG:", false},
    {"+CGREG:", false},
    {"+CIEV:", false},
    {"+CUSD:", false},
    {"^SBC:", false},
    {"^SMGO:", false},
}};

const Unsolicited* MatchUnsolicited(std::string_view line, std::string_view ownPrefix) {
    for (const auto& u : kUnsolicited) {
        const bool match = u.prefix == "RING" ? line == "RING" : line.starts_with(u.prefix);
        // A line that answers the command itself is kept: after "AT+CREG?" a "+CREG:" line is the
        // wanted data, after any other command it is noise.
        if (match) return (!ownPrefix.empty() && line.starts_with(ownPrefix)) ? nullptr : &u;
    }
    return nullptr;
}

// End of the line starting at `start` (index of its CR/LF), or npos when it is not complete.
size_t LineStop(std::string_view data, size_t start) {
    for (size_t i = start; i < data.size(); ++i)
        if (IsLineEnd(data[i])) return i;
    return std::string_view::npos;
}

// Index just past the line end at `stop` (CR LF counts as one).
size_t PastLineEnd(std::string_view data, size_t stop) {
    size_t after = stop + 1;
    if (data[stop] == '\r' && after < data.size() && data[after] == '\n') ++after;
    return after;
}

bool ContainsNoCase(std::string_view hay, std::string_view needle, size_t& pos) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    });
    if (it == hay.end()) return false;
    // Written only on a hit, so callers must not read it after false.
    pos = static_cast<size_t>(it - hay.begin());
    return true;
}

}  // namespace

bool ContainsText(std::string_view data, std::string_view text) {
    // An empty text would be found everywhere, so it counts as not contained.
    return !text.empty() && data.find(text) != std::string_view::npos;
}

int32_t ParsePhoneErrorCode(std::string_view reply) {
    return ParseFinalErrorCode(reply);
}

size_t StripUnsolicited(std::string& data, size_t from, std::string_view ownPrefix) {
    // A ring indication can cut into a line; its exact framing is what tells it apart.
    constexpr std::string_view kRing = "\r\nRING\r\n";
    // The search starts two characters early because the CR LF in front of RING may already lie
    // before `from`. After an erase it goes on at the same place, which catches rings that follow
    // each other directly.
    for (size_t at = data.find(kRing, from >= 2 ? from - 2 : 0); at != std::string::npos;
         at = data.find(kRing, at))
        data.erase(at, kRing.size());
    size_t start = std::min(from, data.size());
    while (start < data.size()) {
        if (IsLineEnd(data[start])) {
            ++start;
            continue;
        }
        const size_t stop = LineStop(data, start);
        if (stop == std::string::npos) return start;
        // This view points into data, so it must not be used after the erase below. The matched
        // entry is in the constant table and stays valid.
        const std::string_view line(data.data() + start, stop - start);
        const Unsolicited* u = MatchUnsolicited(line, ownPrefix);
        size_t after = PastLineEnd(data, stop);
        if (!u) {
            start = after;
            continue;
        }
        if (u->withPdu) {
            size_t pduStart = after;
            while (pduStart < data.size() && IsLineEnd(data[pduStart])) ++pduStart;
            const size_t pduStop = LineStop(data, pduStart);
            // Returns the start of the header line, not of the PDU, so the next call sees both
            // lines and removes them together.
            if (pduStop == std::string::npos) return start;  // wait for the PDU line
            after = PastLineEnd(data, pduStop);
        }
        // Take its leading line end too, so "\r\nRING\r\n" leaves no empty line behind, but
        // never the one that ends the line before it.
        size_t lead = 0;
        if (start >= 2 && data[start - 2] == '\r' && data[start - 1] == '\n')
            lead = 2;
        else if (start >= 1 && IsLineEnd(data[start - 1]))
            lead = 1;
        size_t cut = start;
        // In "\r\n+CREG: 1\r\n\r\nOK\r\n" the line starts at 2 with nothing before its CR LF, so 0
        // to 12 goes and "\r\nOK\r\n" stays. After "+CSQ: 20,0\r\n" the CR LF ends a data line, so
        // the cut begins at the result itself.
        if (lead && (start == lead || IsLineEnd(data[start - lead - 1]))) cut = start - lead;
        data.erase(cut, after - cut);
        start = cut;
    }
    return data.size();
}

std::string ResponsePrefixOf(std::string_view command) {
    if (command.size() < 3 || std::toupper(static_cast<unsigned char>(command[0])) != 'A' ||
        std::toupper(static_cast<unsigned char>(command[1])) != 'T')
        return {};
    const char lead = command[2];
    if (lead != '+' && lead != '^') return {};
    // Letters and digits from here form the name: "at^sbnr=?" stops at "=" and gives "^SBNR:".
    size_t end = 3;
    while (end < command.size() && std::isalnum(static_cast<unsigned char>(command[end]))) ++end;
    if (end == 3) return {};
    std::string prefix(command.substr(2, end - 2));
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    prefix += ':';
    return prefix;
}

std::string ExtractField(std::string_view text, char start, char stop) {
    size_t cursor = 0;
    return ExtractFieldAt(text, cursor, start, stop);
}

std::string ExtractFieldAt(std::string_view text, size_t& cursor, char start, char stop) {
    size_t pos = text.find(start, std::min(cursor, text.size()));
    if (pos == std::string_view::npos) {
        // Moving the cursor to the end makes further calls return empty as well.
        cursor = text.size();
        return {};
    }
    ++pos;
    size_t end = pos;
    while (end < text.size() && text[end] != stop) ++end;
    cursor = end;
    // Only the copy is limited to 128; the cursor has passed the whole field. With comma as both
    // marks, "a,b,c" yields "b" and then "c", since the stop comma serves as the next start.
    return std::string(text.substr(pos, std::min<size_t>(end - pos, 128)));
}

std::optional<std::string_view> FirstResponseLine(std::string_view reply) {
    size_t pos = reply.find('\n');
    pos = pos == std::string_view::npos ? reply.size() : pos + 1;
    while (pos < reply.size() && IsLineEnd(reply[pos])) ++pos;
    if (pos >= reply.size()) return std::nullopt;
    size_t end = pos;
    while (end < reply.size() && !IsLineEnd(reply[end])) ++end;
    // The result is a view into the reply, which has to outlive it.
    return reply.substr(pos, end - pos);
}

std::optional<std::string_view> FirstInformationLine(std::string_view reply) {
    auto line = FirstResponseLine(reply);
    if (line && IsFinalResultLine(*line)) return std::nullopt;
    return line;
}

// Overwrites character by character, so length, quotes and commas stay: AT+CPWD="SC","1234"
// becomes AT+CPWD="SC","****". A value without quotes is starred too.
std::string MaskSecrets(std::string_view bytes) {
    std::string out(bytes);
    struct Secret {
        std::string_view command;
        bool firstFieldClear;  // the facility ("SC", "P2") is no secret
    };
    static constexpr std::array<Secret, 3> kSecrets{
        {{"+CPIN", false}, {"+CPWD", true}, {"+CLCK", true}}};
    for (const auto& s : kSecrets) {
        size_t searchFrom = 0;
        size_t hit = 0;
        while (ContainsNoCase(std::string_view(out).substr(searchFrom), s.command, hit)) {
            size_t i = searchFrom + hit + s.command.size();
            // "+CPIN2=" and the like carry secrets as well.
            while (i < out.size() && std::isalnum(static_cast<unsigned char>(out[i]))) ++i;
            // Without "=" there is no value to hide, as in "AT+CPIN?" or a "+CPIN: READY" answer;
            // the search goes on behind the name.
            if (i >= out.size() || out[i] != '=') {
                searchFrom = i;
                continue;
            }
            ++i;
            bool clear = s.firstFieldClear;
            for (; i < out.size() && !IsLineEnd(out[i]); ++i) {
                if (out[i] == ',') {
                    // The first comma ends the clear field for good, so everything after it up to
                    // the line end is masked.
                    clear = false;
                    continue;
                }
                if (out[i] == '"' || clear) continue;
                out[i] = '*';
            }
            // Going on behind the masked part ensures progress and finds further commands in the
            // same text.
            searchFrom = i;
        }
    }
    return out;
}

}  // namespace fonexor
