/*
 * Parses the registration switch and writes or deletes the per-user D-Bus activation file. Both
 * operations take their path from ServiceFilePath, so they act on the same file as long as the
 * environment is the same. An empty path means that no base directory is known, and both then fail
 * with a reason.
 */
#include "core/ServerRegistration.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fonexor {

RegistrationSwitch ParseRegistrationSwitch(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    // The first '-' or '/' anywhere decides, and the whole rest must match: "-RegServer"
    // registers, but "--RegServer" leaves "-RegServer" and "-RegServer x" leaves "RegServer x",
    // which both give None.
    size_t pos = line.find_first_of("-/");
    if (pos == std::string::npos) return RegistrationSwitch::None;
    const char* rest = line.c_str() + pos + 1;
    if (strcasecmp(rest, "UnregServer") == 0) return RegistrationSwitch::Unregister;
    if (strcasecmp(rest, "RegServer") == 0) return RegistrationSwitch::Register;
    return RegistrationSwitch::None;
}

std::string ServiceFileDirectory() {
    std::string base;
    // A variable that is set but empty counts as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    return base + "/dbus-1/services";
}

std::string ServiceFilePath() {
    std::string dir = ServiceFileDirectory();
    return dir.empty() ? dir : dir + "/" + kBusName + ".service";
}

std::string ServiceFileText(const std::string& executable) {
    return std::string("[D-BUS Service]\nName=") + kBusName + "\nExec=" + executable + "\n";
}

bool RegisterServer(const std::string& executable, std::string& error) {
    std::string path = ServiceFilePath();
    if (path.empty()) {
        error = "neither XDG_DATA_HOME nor HOME is set";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(ServiceFileDirectory(), ec);
    if (ec) {
        error = ServiceFileDirectory() + ": " + ec.message();
        return false;
    }
    // Written beside the target and renamed, so the bus never reads half a file.
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << ServiceFileText(executable);
        // Pushes buffered text out first, so the test below catches a failed write as well as a
        // failed open.
        out.flush();
        if (!out) {
            error = tmp + ": " + std::strerror(errno);
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    // Replaces an existing registration in one step, since both names are in the same directory.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        error = path + ": " + ec.message();
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

bool UnregisterServer(std::string& error) {
    std::string path = ServiceFilePath();
    if (path.empty()) {
        error = "neither XDG_DATA_HOME nor HOME is set";
        return false;
    }
    std::error_code ec;
    // A missing file leaves ec clear, so unregistering twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace fonexor
