#pragma once
// A command's connection to the server: the bus (--system for the system bus), one server
// object for the command's lifetime, and calls that turn a failure into CommandFailure with the
// server's text.

#include <memory>
#include <string>

#include "CommandRegistry.h"
#include "dbus/FonexorClient.h"

namespace fonexor::ctl {

class ServerSession {
  public:
    // Reads --system from the arguments; throws CommandFailure when the bus or the server
    // cannot be reached.
    explicit ServerSession(Args& args);
    ~ServerSession();

    // Throws CommandFailure for a failure code; returns the code (S_OK, S_FALSE ...) otherwise.
    HRESULT Call(const std::string& iface, const std::string& method, const dbus::Json& inputs,
                 dbus::Json* outputs);
    // As Call, but a failure comes back as its code with `error` filled.
    HRESULT TryCall(const std::string& iface, const std::string& method, const dbus::Json& inputs,
                    dbus::Json* outputs, dbus::CallError* error);

    dbus::FonexorClient& Client() { return *client_; }
    const std::string& ObjectPath() const { return path_; }

  private:
    std::unique_ptr<dbus::FonexorClient> client_;
    std::string path_;
};

// "message (0x80042016 ATC_E_NOTFOUND)" style text for a failed call.
std::string FailureText(const dbus::CallError& error);

}  // namespace fonexor::ctl
