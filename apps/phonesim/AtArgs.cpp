/*
 * Turns the parameter text of an AT command into separate values. splitArgs cuts it at the commas
 * and notes whether each piece was quoted or left out; argNumber then reads one piece of that
 * result as an int.
 */
#include "AtArgs.h"

#include <charconv>

namespace fonexor::phonesim {

std::optional<std::vector<AtArg>> splitArgs(std::string_view args) {
    std::vector<AtArg> out;
    std::size_t i = 0;
    for (;;) {
        // Each pass yields one parameter, so empty input gives a single absent one, not an empty
        // vector, and "1," gives 1 followed by an absent one.
        AtArg arg;
        while (i < args.size() && args[i] == ' ') ++i;
        if (i < args.size() && args[i] == '"') {
            auto close = args.find('"', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            arg.text = std::string(args.substr(i + 1, close - i - 1));
            arg.quoted = true;
            arg.present = true;
            i = close + 1;
            while (i < args.size() && args[i] == ' ') ++i;
            if (i < args.size() && args[i] != ',') return std::nullopt;
        } else {
            auto comma = args.find(',', i);
            std::string_view raw =
                args.substr(i, comma == std::string_view::npos ? args.size() - i : comma - i);
            while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
            arg.text = std::string(raw);
            arg.present = !raw.empty();
            i = comma == std::string_view::npos ? args.size() : comma;
        }
        out.push_back(std::move(arg));
        if (i >= args.size()) break;
        ++i;  // the comma
    }
    return out;
}

std::optional<int> argNumber(const std::vector<AtArg>& args, std::size_t i) {
    // A quoted "12" is text and is refused as a number; an index past the end is treated like an
    // omitted parameter.
    if (i >= args.size() || !args[i].present || args[i].quoted) return std::nullopt;
    const std::string& t = args[i].text;
    int value = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole text must be used up: for "12x" parsing stops at the x and the result is nullopt.
    // A leading minus is accepted, a leading plus is not.
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return value;
}

}  // namespace fonexor::phonesim
