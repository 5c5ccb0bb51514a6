// The SIM's passwords: AT+CPIN, AT+CPWD and the maker's attempt counter AT^SPIC.
#include <fmt/format.h>

#include "AtArgs.h"
#include "Feature.h"

namespace fonexor::phonesim {

namespace {

constexpr int kNotAllowed = 3;
constexpr int kNotSupported = 4;
constexpr int kIncorrectPassword = 16;
constexpr int kBadParameters = 50;

// The SimCard calls report success as 0 and otherwise the error number to answer with.
AtResult fromCme(int code) {
    return code == 0 ? AtResult::ok() : AtResult::cme(code);
}

void install(SimContext& ctx) {
    SimCard& sim = ctx.sim;
    // Copied into each handler. On a DECT phone these commands stay registered and refuse by
    // themselves, while the phonebook commands are not registered at all.
    bool dect = ctx.persona.dect;
    ctx.at.add("+CPIN", [&sim, dect](const AtCommand& c) {
        if (dect) return AtResult::cme(kNotSupported);
        switch (c.kind) {
            case AtKind::Test:
                return AtResult::ok();
            case AtKind::Read:
                return AtResult::ok({"+CPIN: " + sim.cpinStatus()});
            case AtKind::Exec:
                return AtResult::error();
            case AtKind::Set:
                break;
        }
        auto args = splitArgs(c.args);
        if (!args || args->empty() || args->size() > 2 || !(*args)[0].present)
            return AtResult::cme(kBadParameters);
        // Covers the new PIN too. A password with a character other than a digit is answered as
        // incorrect without calling sim.enter().
        for (const auto& a : *args)
            for (char ch : a.text)
                if (ch < '0' || ch > '9') return AtResult::cme(kIncorrectPassword);
        // One argument is a plain password. With two, the first is the unblocking code and the
        // second the new PIN.
        std::optional<std::string> newPin;
        if (args->size() == 2) newPin = (*args)[1].text;
        return fromCme(sim.enter((*args)[0].text, newPin));
    });
    ctx.at.add("+CPWD", [&sim, dect](const AtCommand& c) {
        if (dect) return AtResult::cme(kNotSupported);
        if (c.kind == AtKind::Test) return AtResult::ok({"+CPWD: (\"SC\",8),(\"P2\",8)"});
        if (c.kind != AtKind::Set) return AtResult::error();
        auto args = splitArgs(c.args);
        // Needs exactly three arguments: the facility, the old password and the new one.
        if (!args || args->size() != 3) return AtResult::cme(kBadParameters);
        return fromCme(sim.change((*args)[0].text, (*args)[1].text, (*args)[2].text));
    });
    ctx.at.add("+CLCK", [&sim, dect](const AtCommand& c) {
        if (dect) return AtResult::cme(kNotSupported);
        if (c.kind == AtKind::Test) return AtResult::ok({"+CLCK: (\"SC\",\"FD\")"});
        // args stays empty for every form but Set, so Read and Exec end in the same bad-parameters
        // answer as a malformed list.
        auto args = c.kind == AtKind::Set ? splitArgs(c.args) : std::nullopt;
        auto mode = args ? argNumber(*args, 1) : std::nullopt;
        if (!args || !mode || args->size() > 3 || !(*args)[0].quoted)
            return AtResult::cme(kBadParameters);
        std::string password = args->size() == 3 ? (*args)[2].text : "";
        // Filled in by facilityLock() and reported only for mode 2, the status query; the other
        // modes answer a plain OK.
        bool enabled = false;
        if (int r = sim.facilityLock((*args)[0].text, *mode, password, enabled))
            return AtResult::cme(r);
        if (*mode != 2) return AtResult::ok();
        return AtResult::ok({fmt::format("+CLCK: {}", enabled ? 1 : 0)});
    });
    ctx.at.add("+CIMI", [&sim, dect](const AtCommand& c) {
        if (dect) return AtResult::cme(kNotSupported);
        if (c.kind == AtKind::Test) return AtResult::ok();
        if (c.kind != AtKind::Exec) return AtResult::error();
        // The subscriber identity is given out only once the SIM is unlocked.
        if (int gate = sim.unlocked()) return AtResult::cme(gate);
        return AtResult::ok({sim.imsi()});
    });
    ctx.at.add("^SPIC", [&sim, dect](const AtCommand& c) {
        if (dect) return AtResult::cme(kNotSupported);
        // Without a name the counter is the one sim.pendingCounter() picks, with a name that
        // password's own. The value stays empty for Read and for a Set without exactly one
        // argument, and then the command is refused.
        std::optional<int> count;
        if (c.kind == AtKind::Exec) {
            count = sim.pendingCounter();
        } else if (c.kind == AtKind::Set) {
            auto args = splitArgs(c.args);
            if (args && args->size() == 1) count = sim.counter((*args)[0].text);
        } else if (c.kind == AtKind::Test) {
            return AtResult::ok();
        }
        if (!count) return AtResult::cme(kNotAllowed);
        return AtResult::ok({fmt::format("^SPIC: {}", *count)});
    });
}

}  // namespace

PHONESIM_FEATURE(Pin, install);

}  // namespace fonexor::phonesim
