#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fonexor::phonesim {

// One parameter of an extended command: `"SM"` is quoted with text SM, `129` plain, and an
// omitted one (",,") is absent.
struct AtArg {
    std::string text;
    bool quoted = false;
    bool present = false;
};

// Splits "1,\"a,b\",,129" at the commas outside quotes; nullopt for an unterminated quote or
// text after a closing quote.
std::optional<std::vector<AtArg>> splitArgs(std::string_view args);

// A plain decimal parameter, nullopt when absent or not a number.
std::optional<int> argNumber(const std::vector<AtArg>& args, std::size_t i);

}  // namespace fonexor::phonesim
