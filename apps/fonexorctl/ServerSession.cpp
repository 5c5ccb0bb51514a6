/*
 * Holds one server object for as long as a command runs and sends the command's calls to it. The
 * constructor connects to the chosen bus and creates the object, the calls address it by its path,
 * and the destructor releases it. Call is built on TryCall and differs only in turning a failure
 * code into an exception.
 */
#include "ServerSession.h"

#include <fmt/format.h>

namespace fonexor::ctl {

std::string FailureText(const dbus::CallError& error) {
    return error.message.empty() ? std::string("the call failed") : error.message;
}

ServerSession::ServerSession(Args& args) {
    bool system = args.Flag("--system");
    std::string reason;
    client_ = dbus::FonexorClient::Connect(system ? dbus::BusKind::System : dbus::BusKind::Session,
                                           reason);
    if (!client_) throw CommandFailure(reason, MakeHResult(0x80010108));
    dbus::CallError error;
    HRESULT hr = client_->CreateInstance(&path_, &error);
    if (FAILED(hr)) throw CommandFailure("cannot reach the server: " + FailureText(error), hr);
}

ServerSession::~ServerSession() {
    // A constructor that throws never gets here, so a release always belongs to an object that was
    // created.
    if (client_ && !path_.empty()) client_->ReleaseObject(path_);
}

HRESULT ServerSession::TryCall(const std::string& iface, const std::string& method,
                               const dbus::Json& inputs, dbus::Json* outputs,
                               dbus::CallError* error) {
    return client_->Call(path_, iface, method, inputs, outputs, error);
}

HRESULT ServerSession::Call(const std::string& iface, const std::string& method,
                            const dbus::Json& inputs, dbus::Json* outputs) {
    dbus::CallError error;
    HRESULT hr = TryCall(iface, method, inputs, outputs, &error);
    // S_FALSE is no failure and is returned to the caller; BindPhone relies on that to notice a
    // missing port.
    if (FAILED(hr))
        throw CommandFailure(fmt::format("{}.{}: {}", iface, method, FailureText(error)), hr);
    return hr;
}

}  // namespace fonexor::ctl
