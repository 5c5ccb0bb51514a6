// fonexorctl phonebook: list, write and delete phonebook entries through the server.

#include <fmt/format.h>

#include <cctype>
#include <string>

#include "CommandRegistry.h"
#include "ServerSession.h"
#include "VariantTable.h"

namespace fonexor::ctl {
namespace {

using dbus::Json;

// Turns one phonebook verb into one IATC call on a server object. Run first collects the options
// and the verb, then resolves the book and checks the verb's own numbers, so a usage error is
// thrown before a session is opened. Each verb then follows the same order: open a ServerSession,
// bind it to the phone with BindPhone, make the call, print the result. A failed call leaves Run
// as CommandFailure, so the output lines after a call are reached only on success.
constexpr const char* kUsage =
    "list [--book NAME] [--start N] [--end N] | write [--book NAME] [--index N] --number NUMBER "
    "--name NAME [--pin PIN2] | delete [--book NAME] --index N [--pin PIN2]  (NAME: SM ME FD ON "
    "LD MC RC DC WW NE TB EM or the number; default SM) [--port COMn] [--system]";

// Tries the names first, ignoring case, then the whole text as a number: "ww" and "17" both give
// 17. A number is passed on as it stands, without a look at the table.
int32_t BookType(const std::string& name) {
    static const std::pair<const char*, int32_t> kBooks[] = {
        {"FD", 0}, {"SM", 1}, {"ME", 2},  {"DC", 3},  {"ON", 4},  {"LD", 5},
        {"MC", 6}, {"RC", 7}, {"WW", 17}, {"NE", 18}, {"TB", 19}, {"EM", 20}};
    std::string upper;
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char first.
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [book, type] : kBooks)
        if (upper == book) return type;
    try {
        size_t used = 0;
        const int value = std::stoi(name, &used);
        // stoi stops at the first character that is no digit, so "17x" yields 17 with used = 2
        // against a size of 3 and falls through to the error. Text without digits or beyond int
        // makes stoi throw, which ends at the same UsageError.
        if (used == name.size()) return value;
    } catch (const std::exception&) {
    }
    throw UsageError("unknown phonebook '" + name + "'");
}

// An absent option gives the fallback without any parsing; one that is present must be a number to
// its last character. `what` only names the option in the error text.
int32_t Number(const std::optional<std::string>& text, const char* what, int32_t fallback) {
    if (!text) return fallback;
    try {
        size_t used = 0;
        const int value = std::stoi(*text, &used);
        if (used == text->size()) return value;
    } catch (const std::exception&) {
    }
    throw UsageError(fmt::format("{} takes a number", what));
}

int Run(CommandContext& ctx) {
    const auto book = ctx.args.Option("--book");
    const auto start = ctx.args.Option("--start");
    const auto end = ctx.args.Option("--end");
    const auto index = ctx.args.Option("--index");
    const auto number = ctx.args.Option("--number");
    const auto name = ctx.args.Option("--name");
    const auto pin = ctx.args.Option("--pin");
    // Moves --system into an Args of its own, because the session that reads it is opened later,
    // inside the verb's branch.
    Args forSession = TakeSessionArgs(ctx.args);
    const auto port = ctx.args.Option("--port");
    const auto words = ctx.args.Positionals(1, 1);
    const std::string& verb = words[0];
    const int32_t type = BookType(book.value_or("SM"));

    if (verb == "list") {
        const int32_t first = Number(start, "--start", -1);
        const int32_t last = Number(end, "--end", -1);
        ServerSession session(forSession);
        BindPhone(session, port);
        Json out;
        session.Call("IATC", "ATCReadPhonebookEntries", Json::array({type, nullptr, first, last}),
                     &out);
        // A null reply makes a table of no rows, so an empty listing still prints its headings and
        // succeeds.
        const VariantTable table(out["pvPBEntries"]);
        std::vector<std::vector<Json>> rows;
        for (size_t r = 0; r < table.Rows(); ++r)
            rows.push_back({table.Cell(r, 0), table.Cell(r, 1), table.Cell(r, 2)});
        ctx.out.Table("entries", {"index", "number", "name"}, std::move(rows));
        return kExitOk;
    }
    if (verb == "write") {
        if (!number || !name) throw UsageError("write needs --number and --name");
        // Without --index the position is -1, and it goes into the call twice: inside the entry
        // and again after it, as in [1, [-1, number, name, ""], -1, ""] for the default book.
        const int32_t at = Number(index, "--index", -1);
        ServerSession session(forSession);
        BindPhone(session, port);
        Json out;
        session.Call(
            "IATC", "ATCWritePhonebookEntry",
            Json::array({type, Json::array({at, *number, *name, ""}), at, pin.value_or("")}), &out);
        ctx.out.Field("written", true);
        return kExitOk;
    }
    if (verb == "delete") {
        // Deleting has no default position, unlike writing; after this check the fallback of -1
        // below cannot be used.
        if (!index) throw UsageError("delete needs --index");
        const int32_t at = Number(index, "--index", -1);
        ServerSession session(forSession);
        BindPhone(session, port);
        Json out;
        session.Call("IATC", "ATCDeletePhonebookEntry", Json::array({type, at, pin.value_or("")}),
                     &out);
        ctx.out.Field("deleted", at);
        return kExitOk;
    }
    throw UsageError("unknown phonebook command '" + verb + "'");
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(phonebook, "phonebook", "list, write and delete phonebook entries",
                   fonexor::ctl::kUsage, fonexor::ctl::Run)
