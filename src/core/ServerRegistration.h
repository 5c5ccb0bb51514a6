#pragma once
// Self-registration: "-RegServer" / "/UnregServer" on the command line write or remove the bus
// activation file, so a client's first call starts the server.

#include <string>
#include <vector>

namespace fonexor {

enum class RegistrationSwitch { None, Register, Unregister };

// The switch of a command line (the arguments after the program name, joined by blanks): the
// text after the first '-' or '/' must be exactly "RegServer" or "UnregServer", ignoring case.
RegistrationSwitch ParseRegistrationSwitch(const std::vector<std::string>& args);

inline constexpr const char* kBusName = "com.tevrano.Fonexor";

// $XDG_DATA_HOME/dbus-1/services (XDG_DATA_HOME defaults to ~/.local/share).
std::string ServiceFileDirectory();
std::string ServiceFilePath();
// The activation file's text for a server started as `executable` (an absolute path).
std::string ServiceFileText(const std::string& executable);

// Both return false, with a reason in `error`, when the file could not be written or removed.
// Removing a file that is not there succeeds.
bool RegisterServer(const std::string& executable, std::string& error);
bool UnregisterServer(std::string& error);

}  // namespace fonexor
