/*
 * Builds the help text and turns the command line into a SimOptions. Built-in options are matched
 * by name, and what is left is looked up in OptionRegistry, which also supplies its lines of the
 * help. Persona and speed list are checked while parsing, whereas fault texts are only collected
 * for Simulator to apply.
 */
#include "SimOptions.h"

#include <fmt/format.h>

#include "Faults.h"
#include "Feature.h"
#include "Persona.h"

namespace fonexor::phonesim {

std::string usageText() {
    std::string text =
        "usage: fonexor-phonesim [options]\n"
        "  --state FILE      seed the phone from a JSON state file\n"
        "  --log FILE        record every command line and event with a timestamp\n"
        "  --link PATH       keep a symlink PATH pointing at the current pty\n"
        "  --lines SOCKET    serve the modem-line state on a UNIX socket\n"
        "  --control SOCKET  accept fault and plug commands on a UNIX socket\n"
        "  --persona NAME    one of:";
    for (const auto& id : personaIds()) text += " " + id;
    text +=
        "\n"
        "  --speeds LIST     answer only at these speeds, e.g. 19200,115200\n"
        "  --fault TEXT      a fault command as on the control socket, e.g. \"delay 300\"\n";
    for (const auto& o : OptionRegistry::all())
        text += fmt::format("  {} {}  {}\n", o.name, o.value, o.help);
    text += "Prints \"READY <pty path>\" on stdout once it listens.\n";
    return text;
}

bool parseOptions(int argc, char** argv, SimOptions& out, std::string& message, bool& help) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Help ends parsing at once with success; later arguments are not looked at, so the caller
        // should test `help` before using `out`.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        // Apart from help, an option takes the next argument as its value, whatever that looks
        // like. This test comes before the name is matched, so an unknown option in last place is
        // reported as lacking a value.
        if (i + 1 >= argc) {
            message = fmt::format("{} needs a value", arg);
            return false;
        }
        std::string value = argv[++i];
        if (arg == "--state")
            out.statePath = value;
        else if (arg == "--log")
            out.logPath = value;
        else if (arg == "--link")
            out.linkPath = value;
        else if (arg == "--lines")
            out.linesPath = value;
        else if (arg == "--control")
            out.controlPath = value;
        else if (arg == "--fault")
            out.faults.push_back(value);
        else if (arg == "--persona") {
            if (!findPersona(value)) {
                message = fmt::format("unknown persona '{}'", value);
                return false;
            }
            out.persona = value;
        } else if (arg == "--speeds") {
            bool ok = false;
            out.speeds = parseSpeedList(value, &ok);
            if (!ok) {
                message = fmt::format("bad speed list '{}'", value);
                return false;
            }
        } else {
            bool known = false;
            for (const auto& o : OptionRegistry::all())
                if (arg == o.name) known = true;
            if (!known) {
                message = fmt::format("unknown option {}", arg);
                return false;
            }
            // Stored under the full name as typed, which equals the registered o.name; if
            // repeated, the last value wins.
            out.extra[arg] = value;
        }
    }
    return true;
}

}  // namespace fonexor::phonesim
