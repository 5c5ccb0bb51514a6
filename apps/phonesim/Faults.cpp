/*
 * Turns text commands into the settings of a Faults object. Faults::configure splits off a verb
 * and up to four words, and the branch for that verb checks them and stores the result. An empty
 * return means success; otherwise the text says what was expected. Settings stay in force until
 * they are changed, switched off or reset by "clear".
 */
#include "Faults.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace fonexor::phonesim {

namespace {

// The whole text must be a number of at least 0: "12a", "-1" and an empty text all fail.
bool toNumber(const std::string& text, long long& out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size() && out >= 0;
}

// An empty part between two separators is kept, but a trailing separator adds none. So toNumber
// refuses "1,,2", while "1," passes as one number.
std::vector<std::string> splitOn(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// "AT+CMSS*" and "+CMSS*" mean the same: commands are matched without their "AT".
std::string commandPattern(const std::string& text) {
    // A bare "AT" is left as it is, since cutting it would leave an empty pattern.
    bool at =
        text.size() > 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'T' || text[1] == 't');
    return at ? text.substr(2) : text;
}

}  // namespace

std::vector<int> parseSpeedList(const std::string& text, bool* ok) {
    std::vector<int> speeds;
    *ok = true;
    for (const auto& part : splitOn(text, ',')) {
        long long baud = 0;
        // Speeds run from 1 to 4000000. One bad entry rejects the whole list, and so does an empty
        // text.
        if (!toNumber(part, baud) || baud == 0 || baud > 4000000) {
            *ok = false;
            return {};
        }
        speeds.push_back(static_cast<int>(baud));
    }
    if (speeds.empty()) *ok = false;
    return speeds;
}

bool Faults::acceptsSpeed(int baud) const {
    // An empty list stands for no restriction, which is what "speeds any" sets.
    return speeds.empty() || std::find(speeds.begin(), speeds.end(), baud) != speeds.end();
}

std::string Faults::configure(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    std::string rest;
    std::getline(in, rest);
    // If only spaces are left, find_first_not_of returns npos and the erase empties the string.
    rest.erase(0, rest.find_first_not_of(' '));
    std::istringstream args(rest);
    std::string a, b, c, d;
    args >> a >> b >> c >> d;

    if (verb == "silence") {
        if (a != "on" && a != "off") return "silence on|off";
        silent = a == "on";
        return {};
    }
    if (verb == "ring") {
        if (a == "off") {
            ringOffsets.clear();
            return {};
        }
        std::vector<std::size_t> offsets;
        for (const auto& part : splitOn(a, ',')) {
            long long n = 0;
            if (!toNumber(part, n)) return "ring <offset>[,<offset>...]|off";
            offsets.push_back(static_cast<std::size_t>(n));
        }
        if (offsets.empty()) return "ring <offset>[,<offset>...]|off";
        // Offsets are gathered in a local list and stored sorted, so a refused command leaves the
        // earlier ones in place.
        std::sort(offsets.begin(), offsets.end());
        ringOffsets = offsets;
        return {};
    }
    if (verb == "split") {
        // The two forms, by size and by offset, exclude each other, so both are cleared before
        // either is set. A refused command therefore leaves splitting off.
        splitBytes = 0;
        splitOffsets.clear();
        splitDelay = {};
        if (a == "off") return {};
        long long ms = 0;
        if (a == "at") {
            std::vector<std::size_t> offsets;
            for (const auto& part : splitOn(b, ',')) {
                long long n = 0;
                if (!toNumber(part, n) || n == 0) return "split at <offset>[,<offset>...] <ms>";
                offsets.push_back(static_cast<std::size_t>(n));
            }
            if (offsets.empty() || !toNumber(c, ms)) return "split at <offset>[,<offset>...] <ms>";
            std::sort(offsets.begin(), offsets.end());
            splitOffsets = offsets;
            splitDelay = std::chrono::milliseconds(ms);
            return {};
        }
        long long bytes = 0;
        if (!toNumber(a, bytes) || bytes == 0 || !toNumber(b, ms)) return "split <bytes> <ms>|off";
        splitBytes = static_cast<std::size_t>(bytes);
        splitDelay = std::chrono::milliseconds(ms);
        return {};
    }
    if (verb == "delay") {
        long long ms = 0;
        if (a == "off") {
            replyDelay = {};
            commandDelays.clear();
            return {};
        }
        // A third word is refused. "delay 200" sets the general delay, while "delay 200 AT+CMSS*"
        // adds one for the pattern +CMSS* and leaves the general one alone.
        if (!toNumber(a, ms) || !c.empty()) return "delay <ms> [<pattern>]|off";
        if (b.empty())
            replyDelay = std::chrono::milliseconds(ms);
        else
            commandDelays.emplace_back(commandPattern(b), std::chrono::milliseconds(ms));
        return {};
    }
    if (verb == "error") {
        if (a == "clear") {
            errors.clear();
            return {};
        }
        ForcedError e;
        e.pattern = commandPattern(a);
        std::string timesText;
        if (b == "error") {
            e.kind = ForcedError::Kind::Error;
            timesText = c;
        } else if (b == "cme" || b == "cms") {
            // The code takes up a word, which moves the count along: in "error AT+CMGS cme 500 2"
            // the code is 500 and the count 2, while "error AT+CMGS error 2" has its count in
            // third place. Without a count, remaining keeps its default.
            long long code = 0;
            if (!toNumber(c, code) || code > 65535) return "error <pattern> cme|cms <n> [times]";
            e.kind = b == "cme" ? ForcedError::Kind::Cme : ForcedError::Kind::Cms;
            e.code = static_cast<int>(code);
            timesText = d;
        } else {
            return "error <pattern> cme <n>|cms <n>|error [times]|clear";
        }
        if (e.pattern.empty()) return "error <pattern> ...";
        if (!timesText.empty()) {
            long long times = 0;
            if (!toNumber(timesText, times) || times == 0) return "times must be a positive number";
            e.remaining = static_cast<int>(times);
        }
        errors.push_back(e);
        return {};
    }
    if (verb == "urc") {
        if (a == "off") {
            urcOnce.clear();
            urcEvery.clear();
            return {};
        }
        if (a == "every") {
            // The line is cut from rest, not from the split words, so spaces inside it survive:
            // "urc every +CREG: 1" stores "+CREG: 1".
            std::string line = rest.substr(rest.find("every") + 5);
            line.erase(0, line.find_first_not_of(' '));
            if (line.empty()) return "urc every <line>";
            urcEvery.push_back(line);
            return {};
        }
        if (rest.empty()) return "urc <line>|every <line>|off";
        urcOnce.push_back(rest);
        return {};
    }
    if (verb == "stall") {
        long long bytes = 0;
        // Zero is accepted here, unlike the byte count of "split".
        if (!toNumber(a, bytes)) return "stall <bytes>";
        stallAfter = bytes;
        return {};
    }
    if (verb == "speeds") {
        if (a == "any") {
            speeds.clear();
            return {};
        }
        bool ok = false;
        // Parsed into a local list first, so a refused list does not disturb the speeds in force.
        auto list = parseSpeedList(a, &ok);
        if (!ok) return "speeds <baud>[,<baud>...]|any";
        speeds = list;
        return {};
    }
    if (verb == "wrongspeed") {
        if (a != "silent" && a != "garbage") return "wrongspeed silent|garbage";
        garbageAtWrongSpeed = a == "garbage";
        return {};
    }
    if (verb == "log") {
        if (a != "replies" && a != "commands") return "log replies|commands";
        logReplies = a == "replies";
        return {};
    }
    if (verb == "clear") {
        // A default object resets everything not copied over. The speeds, the kind of log and the
        // behaviour at a wrong speed survive; a new setting that should survive too must be copied
        // here.
        Faults fresh;
        fresh.speeds = speeds;
        fresh.logReplies = logReplies;
        fresh.garbageAtWrongSpeed = garbageAtWrongSpeed;
        *this = fresh;
        return {};
    }
    return "unknown fault '" + verb + "'";
}

}  // namespace fonexor::phonesim
