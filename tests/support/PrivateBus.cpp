/*
 * Gives a test its own dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it. start() writes a
 * config into a temporary folder, forks the daemon and learns its address through a pipe; only
 * then does it change the environment. stop() ends the daemon, puts the variable back and deletes
 * the folder, and the destructor calls it too.
 */
#include "support/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fonexor::test {

PrivateBus::PrivateBus(std::string serviceDir) : serviceDir_(std::move(serviceDir)) {}

PrivateBus::~PrivateBus() {
    stop();
}

void PrivateBus::start() {
    char tmpl[] = "/tmp/fonexor-bus-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::string config = dir_ + "/bus.conf";
    {
        // The enclosing block closes the stream, so the config is written out before the daemon
        // reads it.
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n"
               "  <listen>unix:path="
            << dir_ << "/bus</listen>\n";
        if (!serviceDir_.empty()) out << "  <servicedir>" << serviceDir_ << "</servicedir>\n";
        out << "  <policy context=\"default\">\n    <allow send_destination=\"*\" "
               "eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
               "</busconfig>\n";
    }
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        // The daemon goes when the test does, even when the test dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // The pipe is made without close-on-exec, so its write end survives the exec and the
        // daemon can be told its number: descriptor 7 gives "--print-address=7".
        std::string printAddress = "--print-address=" + std::to_string(fds[1]);
        execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork",
               printAddress.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Without this close, a daemon that dies early would never show as end of file, and the loop
    // would sit out its 10 s.
    close(fds[1]);
    // The daemon writes its address once it listens.
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (line.find('\n') == std::string::npos) {
        stop();
        throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = line.substr(0, line.find('\n'));
    const char* old = getenv("DBUS_SESSION_BUS_ADDRESS");
    // Remembers whether the variable existed at all, because an unset one must be unset again
    // rather than left empty.
    hadAddress_ = old != nullptr;
    if (old) savedAddress_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

void PrivateBus::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the daemon before its folder goes, so it is no longer using the socket there.
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (hadAddress_)
            setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        // With pid_ at -1 and dir_ empty, a second stop() does nothing, so the destructor may
        // follow an explicit call.
        dir_.clear();
    }
}

}  // namespace fonexor::test
