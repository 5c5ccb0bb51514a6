/*
 * Runs the phone simulator as a child process and drives it from a test. start() forks it with
 * paths inside a temporary folder and reads its stdout until the READY line gives the pty path.
 * After that each command opens its own connection to the control socket, while the log queries
 * reread the log file from disk. stop() reaps the child and closes the stdout pipe, but the folder
 * stays until the destructor, so the log can still be read after a stop.
 */
#include "support/PhoneSimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace fonexor::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative time-out as "wait for ever".
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::string phoneSimBinary() {
    const char* dir = std::getenv("FONEXOR_BUILD_DIR");
    if (!dir || !*dir) throw std::runtime_error("FONEXOR_BUILD_DIR is not set");
    return std::string(dir) + "/apps/phonesim/fonexor-phonesim";
}

PhoneSimProcess::PhoneSimProcess(PhoneSimConfig config) : config_(std::move(config)) {}

PhoneSimProcess::~PhoneSimProcess() {
    if (pid_ > 0) stop();
    // FONEXOR_KEEP_PHONESIM=1 keeps the log and sockets folder for a look after a failure.
    const char* keep = std::getenv("FONEXOR_KEEP_PHONESIM");
    if (!dir_.empty() && !(keep && *keep == '1')) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void PhoneSimProcess::start(std::chrono::milliseconds timeout) {
    if (pid_ > 0) throw std::runtime_error("simulator already running");
    std::string binary = phoneSimBinary();
    // A start after a stop reuses the folder, so the paths stay the same across restarts.
    if (dir_.empty()) {
        // Short paths: UNIX socket names are limited to 107 bytes.
        std::string pattern = "/tmp/fxsim.XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    linkPath_ = dir_ + "/phone";
    linesSocket_ = dir_ + "/lines.sock";
    controlSocket_ = dir_ + "/control.sock";
    logPath_ = dir_ + "/phone.log";
    std::vector<std::string> args = {binary,         "--link",     linkPath_,
                                     "--lines",      linesSocket_, "--control",
                                     controlSocket_, "--log",      logPath_};
    if (!config_.stateJson.empty()) {
        statePath_ = dir_ + "/state.json";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the child starts.
        std::ofstream(statePath_) << config_.stateJson;
        args.insert(args.end(), {"--state", statePath_});
    }
    if (!config_.persona.empty()) args.insert(args.end(), {"--persona", config_.persona});
    if (!config_.speeds.empty()) {
        std::string list;
        // Joins with commas and none in front: {"9600", "19200"} becomes "9600,19200".
        for (const auto& s : config_.speeds) list += (list.empty() ? "" : ",") + s;
        args.insert(args.end(), {"--speeds", list});
    }
    for (const auto& f : config_.faults) args.insert(args.end(), {"--fault", f});
    args.insert(args.end(), config_.extraArgs.begin(), config_.extraArgs.end());

    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of other programs the test starts. The
    // copy that dup2 puts on stdout does not carry the flag, so the simulator keeps it.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    std::string errPath = dir_ + "/stderr.txt";
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        // Descriptors the test left inheritable (another pty's slave, say) must not keep
        // anything open in the simulator.
        ::close_range(3, ~0U, 0);
        // The pointers refer to the strings in args, which must stay unchanged until execv. The
        // list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    pid_ = pid;
    // The read end stays open until stop(), so that a later write to stdout by the simulator does
    // not meet a broken pipe.
    stdoutFd_ = out[0];

    auto deadline = Clock::now() + timeout;
    std::string text;
    // A read may bring half a line or several. Complete lines that are not READY are dropped one
    // by one, and the pipe is polled only when no newline is left in text.
    for (;;) {
        auto nl = text.find('\n');
        if (nl != std::string::npos) {
            std::string line = text.substr(0, nl);
            if (line.rfind("READY ", 0) == 0) {
                ptyPath_ = line.substr(6);
                return;
            }
            text.erase(0, nl + 1);
            continue;
        }
        pollfd p{stdoutFd_, POLLIN, 0};
        int n = ::poll(&p, 1, remainingMs(deadline));
        char buf[256];
        ssize_t got = n > 0 ? ::read(stdoutFd_, buf, sizeof buf) : 0;
        // Covers a time-out, a poll or read error, and end of file, which arrives because the
        // parent closed its copy of the write end. stop() comes first so that the exit status is
        // known and stderr is fully written when it is read.
        if (got <= 0) {
            int status = stop();
            std::ifstream errIn(errPath);
            std::string stderrText((std::istreambuf_iterator<char>(errIn)), {});
            throw std::runtime_error(
                (n == 0 ? std::string("simulator did not become ready")
                        : "simulator exited with status " + std::to_string(status)) +
                ": " + stderrText);
        }
        text.append(buf, static_cast<size_t>(got));
    }
}

int PhoneSimProcess::stop() {
    if (pid_ <= 0) return -1;
    // The reply is ignored: a simulator that has already died just gives an "ERR" text, and the
    // loop below reaps it.
    control("quit");
    // Polite first, then firmer: quit, SIGTERM after 2 s, SIGKILL after 4 s.
    int status = 0;
    auto start = Clock::now();
    bool termSent = false, killSent = false;
    for (;;) {
        // With WNOHANG the result is 0 while the child still runs, which leads to another round
        // after 5 ms.
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        auto waited = Clock::now() - start;
        if (!termSent && waited > std::chrono::seconds(2)) {
            ::kill(pid_, SIGTERM);
            termSent = true;
        }
        if (!killSent && waited > std::chrono::seconds(4)) {
            ::kill(pid_, SIGKILL);
            killSent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    stdoutFd_ = -1;
    // Death by a signal gives -1, the same value as a call with nothing running.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PhoneSimProcess::control(const std::string& command) {
    if (pid_ <= 0) return "ERR not running";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "ERR socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the size keeps the final zero from the cleared struct, so the
    // name is always terminated.
    std::strncpy(addr.sun_path, controlSocket_.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "ERR connect";
    }
    std::string line = command + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        return "ERR send";
    }
    std::string reply;
    // One deadline covers the whole reply, so a peer that sends it in small pieces cannot stretch
    // the wait beyond 10 s.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (reply.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    auto nl = reply.find('\n');
    // A reply cut off before its newline is marked "ERR", so mustControl() refuses it even if it
    // began with "OK".
    if (nl == std::string::npos) return reply.empty() ? "ERR no reply" : "ERR " + reply;
    return reply.substr(0, nl);
}

std::string PhoneSimProcess::mustControl(const std::string& command) {
    std::string reply = control(command);
    if (reply.rfind("OK", 0) != 0)
        throw std::runtime_error("simulator refused '" + command + "': " + reply);
    // Skips "OK" and the space after it: "OK /dev/pts/5" gives "/dev/pts/5", and a bare "OK" gives
    // an empty string.
    return reply.size() > 3 ? reply.substr(3) : "";
}

void PhoneSimProcess::unplug() {
    mustControl("unplug");
}

std::string PhoneSimProcess::plug() {
    // The new pty may have another name, so the stored path is replaced; linkPath_ stays as it is.
    ptyPath_ = mustControl("plug");
    return ptyPath_;
}

std::string PhoneSimProcess::stateJson() {
    return mustControl("state");
}

std::vector<std::string> PhoneSimProcess::logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> PhoneSimProcess::receivedCommands() const {
    std::vector<std::string> out;
    for (const auto& line : logLines()) {
        auto sp = line.find(' ');
        // Compares just after the first space, so "RX " counts only directly behind the timestamp,
        // not inside a command's text.
        if (sp == std::string::npos || line.compare(sp + 1, 3, "RX ") != 0) continue;
        out.push_back(line.substr(sp + 1));
    }
    return out;
}

bool PhoneSimProcess::logContains(const std::string& text) const {
    for (const auto& line : logLines()) {
        const size_t sp = line.find(' ');
        if (line.find(text, sp == std::string::npos ? 0 : sp + 1) != std::string::npos) return true;
    }
    return false;
}

bool PhoneSimProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Looks before checking the time, so even a zero time-out searches the log once.
        if (logContains(text)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace fonexor::test
