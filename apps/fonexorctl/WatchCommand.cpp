// fonexorctl watch: phone-change notifications (the phone plugged in or removed) as they arrive.

#include <fmt/format.h>

#include <chrono>
#include <iostream>

#include "CommandRegistry.h"
#include "ServerSession.h"

namespace fonexor::ctl {
namespace {

using dbus::Json;

// Watches until the requested count is reached, the time runs out or the connection drops. Only
// the last of these fails; a timeout with nothing heard still returns kExitOk.
int Run(CommandContext& ctx) {
    ServerSession session(ctx.args);
    std::optional<std::string> count = ctx.args.Option("--count");
    std::optional<std::string> timeout = ctx.args.Option("--timeout");
    ctx.args.Positionals(0, 0);
    // Zero stands for "no limit" in both variables, so an explicit --count 0 or --timeout 0 acts
    // like leaving the option out.
    long wanted = 0;
    double seconds = 0;
    try {
        // std::stol and std::stod throw on text without a leading number and on values out of
        // range; the catch turns both cases into a usage error.
        if (count) wanted = std::stol(*count);
        if (timeout) seconds = std::stod(*timeout);
    } catch (const std::exception&) {
        throw UsageError("--count and --timeout take numbers");
    }
    if (wanted < 0 || seconds < 0) throw UsageError("--count and --timeout take numbers >= 0");

    long heard = 0;
    // The callback captures heard and ctx by reference, so it depends on this call of Run still
    // being active.
    std::string sink = session.Client().ExportSink(
        [&](const std::string&, const std::string&, const std::string& text) {
            // Each notification is printed when it arrives, as one result of its own.
            Output event(ctx.out.IsJson(), std::cout, std::cerr);
            auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::localtime(&now));
            event.Field("time", stamp);
            event.Field("phone", text);
            event.Flush();
            std::cout.flush();
            ++heard;
        });
    Json out;
    // Watching needs a connection: asking for the model selects the remembered port.
    dbus::CallError error;
    // A failure here lands in error and is not looked at, so the watch goes on without a model
    // name.
    session.TryCall("IKLVGeneral", "GetMobileModel", Json::array(), &out, &error);
    session.Call("IATC", "AddPhoneChangeNotification", Json::array({sink}), &out);
    int32_t token = out["token"];

    // The deadline is fixed once, on the steady clock, so changes to the wall clock don't move it;
    // --timeout 2.5 gives 2500 ms.
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    bool lost = false;
    while (!wanted || heard < wanted) {
        // -1 is passed when there is no timeout. Otherwise the remaining time is worked out afresh
        // on each pass, so handled messages don't stretch the total.
        int waitMs = -1;
        if (seconds > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            waitMs = static_cast<int>(left.count());
        }
        if (!session.Client().Dispatch(waitMs)) {
            lost = true;
            break;
        }
    }
    // With the connection gone there is nobody to unregister with, so this throw comes before the
    // Remove call.
    if (lost)
        throw CommandFailure("the connection to the server was lost", MakeHResult(0x80010108));
    session.TryCall("IATC", "RemovePhoneChangeNotification", Json::array({token}), nullptr, &error);
    return kExitOk;
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(watch, "watch", "print phone-change notifications as they arrive",
                   "[--count N] [--timeout SECONDS] [--system]", fonexor::ctl::Run)
