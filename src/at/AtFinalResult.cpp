#include "at/AtFinalResult.h"

namespace fonexor {
namespace {

constexpr std::string_view kCme = "+CME ERROR:";
constexpr std::string_view kCms = "+CMS ERROR:";

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// The first line at or after `from` (line ends before it skipped): [start, stop), where stop is
// its line end or the end of the data. start is data.size() when no line is left.
struct LineSpan {
    size_t start;
    size_t stop;
};
LineSpan NextLine(std::string_view data, size_t from) {
    size_t start = from;
    while (start < data.size() && IsLineEnd(data[start])) ++start;
    size_t stop = start;
    while (stop < data.size() && !IsLineEnd(data[stop])) ++stop;
    return {start, stop};
}

// Number after the error prefix; non-numeric (verbose) codes count as 0.
int32_t ParseCode(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    int32_t value = 0;
    size_t digits = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && digits < 9; ++i, ++digits)
        value = value * 10 + (rest[i] - '0');
    return value;
}

// Phone error number of an error final line, -1 when the line is none.
int32_t ErrorLineCode(std::string_view line) {
    if (line == "ERROR") return 0;
    if (line.starts_with(kCme)) return ParseCode(line.substr(kCme.size()));
    if (line.starts_with(kCms)) {
        // Message-service 1 and 21 would collide with the equipment codes of the same number.
        int32_t code = ParseCode(line.substr(kCms.size()));
        if (code == 1) return 769;
        if (code == 21) return 770;
        return code;
    }
    return -1;
}

struct Expected {
    std::string_view text;  // without surrounding line ends
    bool wholeLine = false;
};

Expected SplitExpected(const char* expected) {
    std::string_view e(expected);
    while (!e.empty() && IsLineEnd(e.front())) e.remove_prefix(1);
    bool whole = !e.empty() && IsLineEnd(e.back());
    while (!e.empty() && IsLineEnd(e.back())) e.remove_suffix(1);
    return {e, whole};
}

}  // namespace

bool IsFinalResultLine(std::string_view line) {
    return line == "OK" || ErrorLineCode(line) >= 0;
}

AtFinal RecogniseFinal(std::string_view data, const char* expected, size_t from) {
    AtFinal result;
    if (expected == nullptr) {
        if (!data.empty()) {
            result.state = AtFinalState::Response;
            result.end = data.size();
        }
        result.resume = data.size();
        return result;
    }
    const Expected exp = SplitExpected(expected);
    // `from` is a line start by contract; line ends between lines are skipped.
    size_t next = from > data.size() ? data.size() : from;
    for (;;) {
        const auto [start, stop] = NextLine(data, next);
        if (start >= data.size()) break;
        std::string_view line = data.substr(start, stop - start);
        const bool complete = stop < data.size();
        if (!exp.wholeLine && !exp.text.empty() && line.starts_with(exp.text)) {
            result.state = AtFinalState::Response;
            result.end = start + exp.text.size();
            result.resume = result.end;
            return result;
        }
        if (!complete) {
            result.resume = start;
            return result;
        }
        size_t after = stop + 1;
        if (data[stop] == '\r' && after < data.size() && data[after] == '\n') ++after;
        if (exp.wholeLine && line == exp.text) {
            result.state = AtFinalState::Response;
            result.end = after;
            result.resume = after;
            return result;
        }
        if (int32_t code = ErrorLineCode(line); code >= 0) {
            result.state = AtFinalState::Error;
            result.phoneError = code;
            result.end = after;
            result.resume = after;
            return result;
        }
        next = after;
    }
    result.resume = data.size();
    return result;
}

int32_t ParseFinalErrorCode(std::string_view data) {
    for (size_t next = 0;;) {
        const auto [start, stop] = NextLine(data, next);
        if (start >= data.size()) return -1;
        // The last line may lack its line end when a caller's buffer was cut; still count it.
        if (int32_t code = ErrorLineCode(data.substr(start, stop - start)); code >= 0) return code;
        next = stop;
    }
}

}  // namespace fonexor
