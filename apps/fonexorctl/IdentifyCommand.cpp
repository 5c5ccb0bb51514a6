// fonexorctl identify: the attached phone's identity and state, through the server.

#include "CommandRegistry.h"
#include "ServerSession.h"

namespace fonexor::ctl {
namespace {

using dbus::Json;

int Run(CommandContext& ctx) {
    ServerSession session(ctx.args);
    ctx.args.Positionals(0, 0);
    Json out;
    dbus::CallError error;
    // Asking for the model selects the remembered port when no connection exists yet; the
    // model itself comes with the identity below.
    HRESULT hr = session.TryCall("IKLVGeneral", "GetMobileModel", Json::array(), &out, &error);
    if (hr == S_FALSE) {
        throw CommandFailure(
            "no port is configured (fonexorctl config set '\\Software\\Tevrano\\Phonexa' Port "
            "COMn)",
            hr);
    }
    session.Call("IATC", "ATCGetMobileInfo", Json::array(), &out);
    ctx.out.Field("manufacturer", out["pbstrManufacturer"]);
    ctx.out.Field("model", out["pbstrMobileType"]);
    ctx.out.Field("imei", out["pbstrIMEI"]);
    ctx.out.Field("firmware", out["pbstrSoftVersion"]);
    ctx.out.Field("charge", out["plCharge"]);
    session.Call("IATC", "ATCGetSignalQuality", Json::array(), &out);
    ctx.out.Field("signal", out["plLevel"]);
    ctx.out.Field("ber", out["plBER"]);
    // Operator and clock are not known to every phone; their absence is no failure here.
    bool known = SUCCEEDED(session.TryCall("IATC", "ATCGetOperator", Json::array(), &out, &error));
    ctx.out.Field("operator", known ? out["pbstrOperator"] : Json());
    known = SUCCEEDED(session.TryCall("IATC", "ATCGetDateTime", Json::array(), &out, &error));
    ctx.out.Field("clock", known ? out["pbstrDateTime"] : Json());
    return kExitOk;
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(identify, "identify",
                   "show the attached phone: manufacturer, model, IMEI, firmware, charge, signal, "
                   "operator, clock",
                   "[--system]", fonexor::ctl::Run)
