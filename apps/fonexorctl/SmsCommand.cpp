// fonexorctl sms: list, read, send, write, delete and mark short messages through the server.

#include <fmt/format.h>

#include <string>

#include "CommandRegistry.h"
#include "ServerSession.h"
#include "VariantTable.h"

namespace fonexor::ctl {
namespace {

using dbus::Json;

// Lists, reads, sends, stores, deletes and marks short messages through IATC calls. Run takes the
// options and the verb, and each verb opens its own ServerSession and binds the phone before
// calling. ListRows fetches a listing in one call and serves both the plain list and read, while
// list --step walks the messages one call at a time and prints raw PDUs. StatusType and StatusName
// translate between the words of the command line and the server's numbers, and DateText makes
// dates readable.
constexpr const char* kUsage =
    "list [--status unread|read|unsent|sent|all] [--mark] [--step [--storage sm|me|both]] | "
    "read INDEX | send --to NUMBER --text TEXT | write --to NUMBER --text TEXT | "
    "delete INDEX [--storage sm|me] | mark INDEX [--port COMn] [--system]";

// Single bits above the status numbers, so storages can be combined with each other and with a
// status: all messages in both storages is 0x10000 | 0x20000 | 100 = 0x30064.
constexpr int32_t kSmSm = 0x10000, kSmMe = 0x20000;

int32_t StatusType(const std::string& s) {
    if (s == "unread") return 3;
    if (s == "read") return 1;
    if (s == "unsent") return 7;
    if (s == "sent") return 5;
    if (s == "all") return 100;
    throw UsageError("--status takes unread, read, unsent, sent or all");
}

// The reverse of StatusType for a single message. 100 selects all messages in a query and is no
// message's state, so it has no name here.
const char* StatusName(int64_t type) {
    switch (type) {
        case 3:
            return "unread";
        case 1:
            return "read";
        case 7:
            return "unsent";
        case 5:
            return "sent";
        default:
            return "?";
    }
}

int32_t Storage(const std::optional<std::string>& s, int32_t fallback) {
    if (!s) return fallback;
    if (*s == "sm") return kSmSm;
    if (*s == "me") return kSmMe;
    if (*s == "both") return kSmSm | kSmMe;
    throw UsageError("--storage takes sm, me or both");
}

// Accepts a number only if it fills the whole text and is not negative: "12" passes, "12a" and
// "-1" end in the UsageError.
int32_t Index(const std::string& text) {
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size() && value >= 0) return value;
    } catch (const std::exception&) {
    }
    throw UsageError("'" + text + "' is not a message index");
}

// An automation date (days since 1899-12-30) as the phone's local time stamp text.
Json DateText(const Json& date) {
    // Zero counts as no date and becomes null, as does anything that is not a number.
    if (!date.is_number() || date.get<double>() == 0.0) return nullptr;
    const double d = date.get<double>();
    // Rounds to the nearest second, since a time held as a fraction of a day can land just below
    // it. Rounding before the split lets 23:59:59.7 carry into the next day. Example: 45292.5
    // gives 3913272000 seconds, that is day 45292 and a rest of 43200, or 12:00:00.
    const int64_t seconds = static_cast<int64_t>(d * 86400.0 + 0.5);
    int64_t days = seconds / 86400 - 25569;  // to 1970-01-01
    const int64_t rest = seconds % 86400;
    // Civil date from days (proleptic Gregorian).
    days += 719468;
    // The shift above counts days from 1 March of year 0, which puts the leap day at the end of a
    // year. 400 years have 146097 days; the adjustment for negative values makes the division
    // round down. For day 45292, days is 19723 + 719468 = 739191, so era is 5 and doe 8706.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. In the example (8706 - 5) / 365 gives year
    // 23 of the era, and doy becomes 306.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0, and five of them in a row from March have 153 days. Day 306
    // gives mp 10 and day 1, which is 1 January.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they need one more:
    // 23 + 2000 + 1 = 2024.
    const int64_t year = yoe + era * 400 + (month <= 2);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, rest / 3600,
                       rest / 60 % 60, rest % 60);
}

std::vector<std::vector<Json>> ListRows(ServerSession& session, int32_t status, bool mark) {
    Json out;
    session.Call("IATC", "ATCListSM", Json::array({nullptr, status, mark}), &out);
    const VariantTable table(out["pvSMSList"]);
    std::vector<std::vector<Json>> rows;
    for (size_t r = 0; r < table.Rows(); ++r)
        rows.push_back({table.Cell(r, 0), StatusName(table.Cell(r, 1).get<int64_t>()),
                        table.Cell(r, 2), DateText(table.Cell(r, 3)), table.Cell(r, 4)});
    return rows;
}

int Run(CommandContext& ctx) {
    const auto status = ctx.args.Option("--status");
    const bool mark = ctx.args.Flag("--mark");
    const bool step = ctx.args.Flag("--step");
    const auto storage = ctx.args.Option("--storage");
    const auto to = ctx.args.Option("--to");
    const auto text = ctx.args.Option("--text");
    Args forSession = TakeSessionArgs(ctx.args);
    const auto port = ctx.args.Option("--port");
    const auto words = ctx.args.Positionals(1, 2);
    const std::string& verb = words[0];
    // Called before the session is opened, so a missing or malformed index is reported without
    // contacting the server.
    auto needIndex = [&]() {
        if (words.size() != 2) throw UsageError(verb + " needs a message index");
        return Index(words[1]);
    };

    if (verb == "list") {
        const int32_t type = StatusType(status.value_or("all"));
        ServerSession session(forSession);
        BindPhone(session, port);
        if (!step) {
            ctx.out.Table("messages", {"index", "status", "number", "date", "text"},
                          ListRows(session, type, mark));
            return kExitOk;
        }
        // Step by step: each message as raw PDU the moment it has arrived.
        const int32_t statusStorage = type | Storage(storage, kSmSm | kSmMe);
        std::vector<std::vector<Json>> rows;
        Json out;
        dbus::CallError error;
        HRESULT hr = session.TryCall("IATC", "ATCMSGGetFirst",
                                     Json::array({nullptr, statusStorage, mark}), &out, &error);
        // The listing ends with a call that succeeds without a message.
        while (SUCCEEDED(hr) && out["pvSMSList"].is_object()) {
            const Json& pdu = out["pvSMSList"];
            std::string hex;
            // Two digits for each byte, so 7 becomes "07" and the PDU text keeps its alignment.
            if (pdu.contains("values"))
                for (const auto& b : pdu["values"]) hex += fmt::format("{:02X}", b.get<int>());
            rows.push_back({out["lIndex"], StatusName(out["enuStatus"].get<int64_t>()),
                            out["enuStorage"].get<int64_t>() == kSmMe ? "me" : "sm", hex});
            // `pdu` refers into `out`, so the row has to be complete before this. Starting from an
            // empty value keeps the loop test from seeing the previous message again.
            out = Json();
            hr = session.TryCall("IATC", "ATCMSGGetNext",
                                 Json::array({nullptr, statusStorage, mark}), &out, &error);
        }
        // A failure midway discards the rows gathered so far; the table is printed only for a
        // complete listing.
        if (FAILED(hr)) throw CommandFailure("ATCMSGGetNext: " + FailureText(error), hr);
        ctx.out.Table("messages", {"index", "status", "storage", "pdu"}, std::move(rows));
        return kExitOk;
    }
    if (verb == "read") {
        const int32_t index = needIndex();
        ServerSession session(forSession);
        BindPhone(session, port);
        // Fetches the full listing without marking anything and picks out the row with the wanted
        // index. Only that message is then set to read, and the status printed is the one from
        // before: an unread message still shows "unread".
        for (auto& row : ListRows(session, 100, false)) {
            if (row[0].get<int64_t>() != index) continue;
            Json out;
            session.Call("IATC", "ATCSetSMRead", Json::array({index}), &out);
            ctx.out.Field("index", row[0]);
            ctx.out.Field("status", row[1]);
            ctx.out.Field("number", row[2]);
            ctx.out.Field("date", row[3]);
            ctx.out.Field("text", row[4]);
            return kExitOk;
        }
        throw CommandFailure(fmt::format("no message at index {}", index), MakeHResult(0x80042016));
    }
    if (verb == "send" || verb == "write") {
        if (!to || !text) throw UsageError(verb + " needs --to and --text");
        ServerSession session(forSession);
        BindPhone(session, port);
        Json out;
        // One server method does both jobs: the last input is true to send and false to store.
        // Only storing yields an index to print.
        session.Call("IATC", "ATCWriteSM", Json::array({*text, *to, verb == "send"}), &out);
        if (verb == "send") {
            ctx.out.Field("sent", true);
        } else {
            ctx.out.Field("index", out["plIndex"]);
        }
        return kExitOk;
    }
    if (verb == "delete") {
        const int32_t index = needIndex();
        ServerSession session(forSession);
        BindPhone(session, port);
        Json out;
        // The storage is passed on only when the user named one, through a different method; the
        // fallback of 0 is therefore never used.
        if (storage)
            session.Call("IATC", "ATCDeleteSMEx", Json::array({index, Storage(storage, 0)}), &out);
        else
            session.Call("IATC", "ATCDeleteSM", Json::array({index}), &out);
        ctx.out.Field("deleted", index);
        return kExitOk;
    }
    if (verb == "mark") {
        const int32_t index = needIndex();
        ServerSession session(forSession);
        BindPhone(session, port);
        Json out;
        session.Call("IATC", "ATCSetSMRead", Json::array({index}), &out);
        ctx.out.Field("marked_read", index);
        return kExitOk;
    }
    throw UsageError("unknown sms command '" + verb + "'");
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(sms, "sms", "list, read, send, write, delete and mark short messages",
                   fonexor::ctl::kUsage, fonexor::ctl::Run)
