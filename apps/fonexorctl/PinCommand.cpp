// fonexorctl pin: PIN2 state and attempts, entering and changing PINs, unblocking with PUK2.

#include <string>

#include "CommandRegistry.h"
#include "ServerSession.h"
#include "VariantTable.h"

namespace fonexor::ctl {
namespace {

using dbus::Json;

// Reports the PIN2 state or passes PINs and PUK2 on to the phone through IATC calls. Run reads the
// flags and words, and each verb checks its argument count before it opens a ServerSession and
// binds the phone, so a mistyped command sends no PIN. ATCSetPIN serves both entering and
// changing; its second input tells the two apart. Failures leave Run as CommandFailure, except for
// the attempt counter, where a failure is an answer.
constexpr const char* kUsage =
    "status | enter PIN [--pin2] | change OLDPIN2 NEWPIN2 | unblock PUK2 NEWPIN2 [--port COMn] "
    "[--system]";

int Run(CommandContext& ctx) {
    const bool pin2 = ctx.args.Flag("--pin2");
    Args forSession = TakeSessionArgs(ctx.args);
    const auto port = ctx.args.Option("--port");
    const auto words = ctx.args.Positionals(1, 3);
    const std::string& verb = words[0];
    // The verb itself is the first word, hence the + 1: "enter 1234" has two words and passes
    // expect(1).
    auto expect = [&](size_t count) {
        if (words.size() != count + 1)
            throw UsageError(verb + " takes " + std::to_string(count) + " arguments");
    };
    Json out;
    if (verb == "status") {
        expect(0);
        ServerSession session(forSession);
        BindPhone(session, port);
        session.Call("IATC", "ATCPINMaxLength", Json::array(), &out);
        ctx.out.Field("pin2_max_length", out["plLength"]);
        // The counter is known only while the phone waits for PIN2 or PUK2.
        dbus::CallError error;
        // TryCall is used because Call would throw and end the command here, while a failure code
        // just means that no counter is available.
        const bool waiting =
            SUCCEEDED(session.TryCall("IATC", "ATCPINCounter", Json::array(), &out, &error));
        // When the counter call failed, `out` is not read and the field is printed as JSON null.
        ctx.out.Field("pin2_attempts_left", waiting ? out["plNumber"] : Json());
        ctx.out.Field("pin2_required", waiting);
        return kExitOk;
    }
    if (verb == "enter") {
        expect(1);
        ServerSession session(forSession);
        BindPhone(session, port);
        // --pin2 matters for this verb alone. Without it the second input of ATCSetPIN stays
        // empty, as there is no new PIN to set.
        if (pin2)
            session.Call("IATC", "ATCSetFixedDialPIN", Json::array({words[1]}), &out);
        else
            session.Call("IATC", "ATCSetPIN", Json::array({words[1], ""}), &out);
        ctx.out.Field("accepted", true);
        return kExitOk;
    }
    if (verb == "change") {
        expect(2);
        ServerSession session(forSession);
        BindPhone(session, port);
        session.Call("IATC", "ATCSetPIN", Json::array({words[1], words[2]}), &out);
        ctx.out.Field("changed", true);
        return kExitOk;
    }
    if (verb == "unblock") {
        expect(2);
        ServerSession session(forSession);
        BindPhone(session, port);
        session.Call("IATC", "ATCNewPIN2WithPUK2", Json::array({words[1], words[2]}), &out);
        ctx.out.Field("unblocked", true);
        return kExitOk;
    }
    throw UsageError("unknown pin command '" + verb + "'");
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(pin, "pin", "PIN2 attempts and length; enter, change and unblock PINs",
                   fonexor::ctl::kUsage, fonexor::ctl::Run)
