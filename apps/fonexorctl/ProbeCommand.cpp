// fonexorctl probe: opens a serial port without a server, finds the phone's speed and reports
// who the phone is and how it is doing.

#include <string>

#include "CommandRegistry.h"
#include "at/CAtcConnection.h"
#include "connection/CSerialPort.h"
#include "objects/CMessageLoader.h"
#include "objects/ErrorMessages.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"

namespace fonexor::ctl {
namespace {

// Talks to the phone directly over the serial port and prints its identity and state. Run checks
// the port name, connects, and queries identity, signal, operator and clock in turn; the fields
// are written only after all queries are through, so a failed probe prints none of them. Fail ends
// the command at the first error that cannot be tolerated, joining the step's description with the
// message text for the code, while Missing marks the codes that are acceptable for operator and
// clock.
[[noreturn]] void Fail(const std::string& what, HRESULT hr) {
    std::string text = IsAtcMessageRange(hr) ? AtcMessageText(hr, GlobalMessageLoader())
                                             : GeneralMessageText(hr, GlobalMessageLoader()).text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // With no message text for the code, the description stands alone, without a dangling colon.
    throw CommandFailure(text.empty() ? what : what + ": " + text, hr);
}

// A status value the phone may legitimately not have (a handset without network, no operator).
bool Missing(HRESULT hr) {
    // Both callers test FAILED first, and S_FALSE is a success code, so in practice this lets
    // ATC_E_OPERATION_NOT_ALLOWED through.
    return hr == S_FALSE || hr == ATC_E_OPERATION_NOT_ALLOWED;
}

int Run(CommandContext& ctx) {
    const auto positionals = ctx.args.Positionals(1, 1);
    const auto port = NormalisePortName(positionals[0]);
    if (!port) throw UsageError("'" + positionals[0] + "' is not a port name (COM1..COM255)");
    // The entry may be absent; the probe goes on regardless and prints the device as null.
    const auto entry = LookupPort(SettingsStore::FromEnvironment(), *port);

    CAtcConnection atc;
    HRESULT hr = atc.PhysicalConnect(*port);
    if (FAILED(hr)) Fail("cannot connect to the phone on " + *port, hr);
    atc.Connect();

    std::string manufacturer, model, imei, firmware;
    int32_t charge = 0;
    hr = atc.GetMobileInfo(&manufacturer, &model, &imei, &firmware, &charge, true);
    if (FAILED(hr)) Fail("the phone on " + *port + " did not identify itself", hr);
    int32_t level = 0, ber = 0;
    hr = atc.GetSignalQuality(level, ber);
    if (FAILED(hr)) Fail("the phone did not report its signal", hr);
    // Stays empty when the phone has no operator to report, and an empty string is printed as null
    // below. The clock is handled the same way.
    std::string op;
    hr = atc.GetOperator(op);
    if (FAILED(hr) && !Missing(hr)) Fail("the phone did not report its operator", hr);
    std::string clock;
    hr = atc.GetDateTime(clock);
    if (FAILED(hr) && !Missing(hr)) Fail("the phone did not report its clock", hr);

    ctx.out.Field("port", *port);
    ctx.out.Field("device", entry ? Json(entry->device) : Json(nullptr));
    // The speed is read from the live connection, so this has to come before DisConnect.
    ctx.out.Field("baudrate", atc.SerialPort()->BaudRate());
    ctx.out.Field("manufacturer", manufacturer);
    ctx.out.Field("model", model);
    ctx.out.Field("imei", imei);
    ctx.out.Field("firmware", firmware);
    ctx.out.Field("charge", charge);
    ctx.out.Field("signal", level);
    ctx.out.Field("ber", ber);
    ctx.out.Field("operator", op.empty() ? Json(nullptr) : Json(op));
    ctx.out.Field("clock", clock.empty() ? Json(nullptr) : Json(clock));
    atc.DisConnect();
    return kExitOk;
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(probe, "probe", "identify the phone on a serial port, without a server", "COMn",
                   fonexor::ctl::Run)
