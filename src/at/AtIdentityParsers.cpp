/*
 * Cuts single values out of the phone's identification and status answers and checks clock texts.
 * The parsers find their field by its commas, quotes or brackets and hand numeric text to one
 * strict decimal reader, so a missing field and a malformed number both end as nullopt, or as 0 in
 * the signal quality. They share no state, and the texts they return are copies.
 */
#include "at/AtIdentityParsers.h"

#include <cctype>

#include "at/AtText.h"

namespace fonexor {
namespace {

// A non-negative decimal of at most 9 digits, blanks around it allowed.
std::optional<int32_t> Number(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    // Nine digits at most keep the sum below within int32_t, the largest being 999999999. Blanks
    // are already gone and do not count.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int32_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "(a-b)" starting at `pos` (the "(").
std::optional<IndexRange> RangeAt(std::string_view text, size_t pos) {
    if (pos == std::string_view::npos || pos >= text.size() || text[pos] != '(')
        return std::nullopt;
    const size_t dash = text.find('-', pos);
    const size_t close = text.find(')', pos);
    // A dash behind the bracket belongs to a later group: in "(5),(1-2)" the first group has none,
    // so it is no range.
    if (dash == std::string_view::npos || close == std::string_view::npos || dash > close)
        return std::nullopt;
    auto lo = Number(text.substr(pos + 1, dash - pos - 1));
    auto hi = Number(text.substr(dash + 1, close - dash - 1));
    if (!lo || !hi) return std::nullopt;
    return IndexRange{*lo, *hi};
}

}  // namespace

std::optional<int32_t> parseCbcExec(std::string_view line) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // Without a CR, find gives npos and the count becomes huge, which substr cuts to the end of
    // the text.
    return Number(line.substr(comma + 1, line.find('\r', comma) - comma - 1));
}

SignalQuality parseCsqExec(std::string_view line) {
    SignalQuality q;
    const std::string rssi = ExtractField(line, ' ', ',');
    const std::string ber = ExtractField(line, ',', '\r');
    if (!rssi.empty()) {
        auto r = Number(rssi);
        // A level of 20 gives 60; 99 and unreadable text both give 0.
        q.level = (!r || *r == 99) ? 0 : *r * 3;
    }
    if (!ber.empty()) q.ber = Number(ber).value_or(0);
    return q;
}

std::optional<std::string> parseCopsRead(std::string_view line) {
    // The name is the first quoted text after the second comma, so the two numbers before it are
    // never looked at. An empty pair of quotes counts as no operator.
    size_t pos = line.find(',');
    if (pos != std::string_view::npos) pos = line.find(',', pos + 1);
    if (pos != std::string_view::npos) pos = line.find('"', pos + 1);
    if (pos == std::string_view::npos) return std::nullopt;
    const size_t end = line.find('"', pos + 1);
    if (end == std::string_view::npos || end == pos + 1) return std::nullopt;
    return std::string(line.substr(pos + 1, end - pos - 1));
}

std::optional<std::string> parseCclkRead(std::string_view line) {
    const size_t open = line.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

bool IsValidClockText(std::string_view t) {
    if (t.size() != 17 && t.size() != 20) return false;
    // The shape has 17 characters, the shorter permitted length, so t[i] stays inside the text. It
    // must be checked before the fields are computed, as those take both characters for digits.
    constexpr std::string_view shape = "dd/dd/dd,dd:dd:dd";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i])
            return false;
    }
    // In "24/05/17,14:03:00" position 3 gives 0 * 10 + 5 = 5 for the month and position 9 gives 14
    // for the hour.
    auto field = [&](size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
    const int month = field(3), day = field(6), hour = field(9), minute = field(12),
              second = field(15);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    if (t.size() == 20) {
        if (t[17] != '+' && t[17] != '-') return false;
        if (!std::isdigit(static_cast<unsigned char>(t[18])) ||
            !std::isdigit(static_cast<unsigned char>(t[19])))
            return false;
        if (field(18) > 96) return false;  // quarters of an hour
    }
    return true;
}

std::optional<IndexRange> parseSrtcTest(std::string_view reply, bool volume) {
    size_t pos = reply.find("^SRTC: (");
    if (pos == std::string_view::npos) return std::nullopt;
    // Seven characters precede the bracket in the searched text, so this lands on the "(" that
    // RangeAt expects.
    pos += 7;
    if (volume) {
        pos = reply.find(",(", pos);
        if (pos == std::string_view::npos) return std::nullopt;
        // Steps over the comma onto the second bracket.
        ++pos;
    }
    return RangeAt(reply, pos);
}

std::optional<IndexRange> parseSbnrTestVcs(std::string_view reply) {
    size_t pos = reply.find("\"vcs\"");
    if (pos == std::string_view::npos) return std::nullopt;
    auto range = RangeAt(reply, reply.find('(', pos));
    // "(0-99)" becomes 1 to 99; any other minimum stays as sent.
    if (range && range->min == 0) range->min = 1;
    return range;
}

std::optional<int32_t> parseCpmsReadTotal(std::string_view reply) {
    const size_t start = reply.find("+CPMS:");
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view line = reply.substr(start);
    // Cutting at the line end first keeps commas of later lines from being counted; without a line
    // end the whole rest stays.
    line = line.substr(0, line.find_first_of("\r\n"));
    size_t c1 = line.find(',');
    if (c1 == std::string_view::npos) return std::nullopt;
    size_t c2 = line.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return std::nullopt;
    size_t c3 = line.find(',', c2 + 1);
    // The third token ends at the third comma or, when there is none, at the end of the line.
    return Number(line.substr(c2 + 1, c3 == std::string_view::npos ? c3 : c3 - c2 - 1));
}

}  // namespace fonexor
