#pragma once
// The client side of the bus for programs that use the server: creating and releasing server
// objects, calling any method of the type library by name with JSON values, and receiving
// notifications on sink objects. One client is one bus connection, used from one thread.
//
// Values as JSON, by argument kind: numbers for long/short/WORD/handle/DATE, true/false (or
// -1/0) for VARIANT_BOOL, strings for BSTR, object paths as strings for sinks and streams
// handed out, a file name for content sent to the server (it receives a descriptor).
// A VARIANT is plain where that is unambiguous (null = VT_EMPTY, number = VT_I4 or VT_R8, string
// = VT_BSTR, boolean = VT_BOOL, list = one-dimensional VARIANT array), otherwise an object
// {"vt": tag, "value": v} or, for arrays, {"vt": tag, "bounds": [[lower, count], ...],
// "values": [... in storage order, first index fastest]}.
//
// Calls carry no time-out: a phone operation takes as long as the phone takes.

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "automation/HResult.h"
#include "automation/TypeLibrary.h"
#include "dbus/BusConnection.h"

namespace fonexor::dbus {

using Json = nlohmann::ordered_json;

// What a failed call reports.
struct CallError {
    HRESULT hr = S_OK;
    std::string name;     // the D-Bus error name
    std::string message;  // the server's localised text (may be empty)
};

class FonexorClient {
  public:
    static std::unique_ptr<FonexorClient> Connect(BusKind kind, std::string& error);
    ~FonexorClient();

    // Creates a server object (activating the server when needed).
    HRESULT CreateInstance(std::string* objectPath, CallError* error = nullptr);
    HRESULT ReleaseObject(const std::string& objectPath, CallError* error = nullptr);

    // Calls Interface.Method on a server object. `inputs` lists the in and in-out arguments in
    // order; left-out trailing optional ones take their defaults. On success (including S_FALSE)
    // `outputs` is an object with "hr" and the out values by name. A malformed input value gives
    // E_INVALIDARG, an unknown method DISP_E_MEMBERNOTFOUND, both without a call.
    HRESULT Call(const std::string& objectPath, const std::string& interfaceName,
                 const std::string& method, const Json& inputs, Json* outputs,
                 CallError* error = nullptr);

    // Exports a sink object; `onCall` hears (interface, member, text) of every notification.
    // Returns the object's path to pass as a sink argument.
    using SinkHandler = std::function<void(const std::string& iface, const std::string& member,
                                           const std::string& text)>;
    std::string ExportSink(SinkHandler onCall);
    // Processes incoming messages for up to `timeoutMs` (-1: until Stop); false when the bus
    // connection was lost.
    bool Dispatch(int timeoutMs);
    // Peer.Ping of the server (for measurements).
    HRESULT PingServer();

    sd_bus* Bus() const { return bus_; }

  private:
    explicit FonexorClient(sd_bus* bus) : bus_(bus) {}
    HRESULT Transact(sd_bus_message* m, MessageRef* reply, CallError* error);
    static int OnSinkCall(sd_bus_message* m, void* userdata, sd_bus_error* error);

    sd_bus* bus_;
    std::vector<std::unique_ptr<SinkHandler>> sinks_;
    std::vector<sd_bus_slot*> slots_;
    int nextSink_ = 1;
};

// The code a D-Bus error stands for: our own error names, and the bus's own errors mapped to
// the nearest automation code (no service: REGDB_E_CLASSNOTREG, object gone: RPC_E_DISCONNECTED,
// unknown interface: E_NOINTERFACE, unknown method: DISP_E_MEMBERNOTFOUND, bad arguments:
// DISP_E_TYPEMISMATCH...).
HRESULT HResultFromBusError(const sd_bus_error* error);

// JSON <-> wire for one argument kind (exposed for tests and tools).
int AppendJson(sd_bus_message* m, ArgKind kind, const Json& value);
int ReadJson(sd_bus_message* m, ArgKind kind, Json* value);

}  // namespace fonexor::dbus
