/*
 * Parses a subcommand's arguments by using them up, and keeps the table of subcommands. Flag and
 * Option erase what they match from the shared list, so Positionals has to come last: whatever
 * still begins with "--" by then is refused as unknown. A bare "--" ends option parsing for all
 * three.
 */
#include "CommandRegistry.h"

#include <algorithm>

namespace fonexor::ctl {

bool Args::Flag(std::string_view name) {
    for (auto it = args_.begin(); it != args_.end() && *it != "--"; ++it) {
        if (*it == name) {
            // Only the first match goes; a repeated flag stays behind and Positionals then refuses
            // it.
            args_.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<std::string> Args::Option(std::string_view name) {
    const std::string prefix = std::string(name) + "=";
    for (auto it = args_.begin(); it != args_.end() && *it != "--"; ++it) {
        if (*it == name) {
            if (it + 1 == args_.end()) throw UsageError(std::string(name) + " needs a value");
            // The next argument is taken as it stands, even if it begins with "--".
            std::string value = *(it + 1);
            args_.erase(it, it + 2);
            return value;
        }
        if (it->rfind(prefix, 0) == 0) {
            std::string value = it->substr(prefix.size());
            args_.erase(it);
            return value;
        }
    }
    return std::nullopt;
}

std::vector<std::string> Args::Positionals(size_t min, size_t max) {
    std::vector<std::string> out;
    bool literal = false;
    for (const std::string& a : args_) {
        if (!literal && a == "--") {
            literal = true;
            continue;
        }
        // A single dash passes, so "-5" can be a positional argument.
        if (!literal && a.size() > 1 && a[0] == '-' && a[1] == '-') {
            throw UsageError("unknown option " + a);
        }
        out.push_back(a);
    }
    if (out.size() < min) throw UsageError("missing argument");
    if (out.size() > max) throw UsageError("too many arguments");
    return out;
}

CommandRegistry& CommandRegistry::Instance() {
    // Built on first use, because commands register from static initialisers whose order across
    // source files is not fixed.
    static CommandRegistry registry;
    return registry;
}

bool CommandRegistry::Add(Command command) {
    if (Find(command.name)) return false;
    commands_.push_back(std::move(command));
    return true;
}

const Command* CommandRegistry::Find(std::string_view name) const {
    for (const Command& c : commands_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::vector<const Command*> CommandRegistry::All() const {
    std::vector<const Command*> out;
    // The pointers lead into the vector, so a later Add may leave them dangling.
    for (const Command& c : commands_) out.push_back(&c);
    std::sort(out.begin(), out.end(),
              [](const Command* a, const Command* b) { return a->name < b->name; });
    return out;
}

}  // namespace fonexor::ctl
