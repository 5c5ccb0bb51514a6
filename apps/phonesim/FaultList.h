#pragma once

#include <functional>
#include <optional>
#include <string>

namespace fonexor::phonesim {

// Walks a fault list "name=value,name,..." as the BFB, OBEX and TCP fault options take it.
// The visitor gets each name and its value (none without "=") and returns an empty string or
// why it refused the item; a number conversion it throws on is reported as a bad value.
// Returns the first refusal, or an empty string.
using FaultItemVisitor =
    std::function<std::string(const std::string& name, const std::optional<std::string>& value)>;
std::string ForEachFaultItem(const std::string& list, const FaultItemVisitor& visit);

}  // namespace fonexor::phonesim
