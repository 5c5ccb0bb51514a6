// fonexorctl call: any method of the type library, by name. Each argument is read as JSON when
// it parses as JSON (numbers, true/false, null, lists, {"vt":...} variants), else as text.

#include <string>

#include "CommandRegistry.h"
#include "ServerSession.h"
#include "automation/TypeLibrary.h"

namespace fonexor::ctl {
namespace {

using dbus::Json;

int Run(CommandContext& ctx) {
    bool system = ctx.args.Flag("--system");
    std::vector<std::string> pos = ctx.args.Positionals(1, 32);
    size_t dot = pos[0].find('.');
    if (dot == std::string::npos)
        throw UsageError("name the method as INTERFACE.METHOD, e.g. IATC.ATCGetIMEI");
    std::string iface = pos[0].substr(0, dot), method = pos[0].substr(dot + 1);
    const InterfaceInfo* info = FindInterface(iface);
    if (!info || !info->findMethod(method))
        throw UsageError(pos[0] + " is not a method of the type library");
    Json inputs = Json::array();
    for (size_t i = 1; i < pos.size(); ++i) {
        Json v = Json::parse(pos[i], nullptr, false);
        inputs.push_back(v.is_discarded() ? Json(pos[i]) : v);
    }
    std::vector<std::string> sessionArgs;
    if (system) sessionArgs.push_back("--system");
    Args rest(sessionArgs);
    ServerSession session(rest);
    Json out;
    dbus::CallError error;
    HRESULT hr = session.TryCall(iface, method, inputs, &out, &error);
    if (FAILED(hr)) {
        // Inputs the type library refuses never reach the server: that is bad usage.
        if (error.name.empty() && hr == E_INVALIDARG) throw UsageError(error.message);
        throw CommandFailure(FailureText(error), hr);
    }
    ctx.out.Field("hr", DescribeCode(hr));
    for (auto& [key, value] : out.items()) {
        if (key != "hr") ctx.out.Field(key, value);
    }
    return kExitOk;
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(call, "call", "call any method of the server: INTERFACE.METHOD ARGS...",
                   "INTERFACE.METHOD [ARG...] [--system]", fonexor::ctl::Run)
