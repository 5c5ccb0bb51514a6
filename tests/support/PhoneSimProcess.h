#pragma once

// Starts the phone simulator for an end-to-end test and talks to its control socket.
//
//   fonexor::test::PhoneSimProcess sim({.persona = "gsm"});
//   sim.start();                          // throws std::runtime_error when it does not come up
//   open(sim.ptyPath()) ...               // or map a COM port to sim.linkPath()
//   sim.control("error +CGMR cme 10");    // any fault command; returns the reply line
//   sim.unplug(); sim.plug();             // plug() returns the new pty path
//   sim.waitForLog("AT+CGMM", 5s);
//
// The binary is $FONEXOR_BUILD_DIR/apps/phonesim/fonexor-phonesim. Sockets, log and state file
// live in a fresh temporary folder that is removed again by the destructor (kept when the
// environment has FONEXOR_KEEP_PHONESIM=1).

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace fonexor::test {

struct PhoneSimConfig {
    std::string persona{};                 // empty: the state file's or "gsm"
    std::string stateJson{};               // written to the state file when not empty
    std::vector<std::string> speeds{};     // e.g. {"19200"}; empty: the persona's
    std::vector<std::string> faults{};     // --fault commands applied from the start
    std::vector<std::string> extraArgs{};  // passed through unchanged
};

class PhoneSimProcess {
  public:
    explicit PhoneSimProcess(PhoneSimConfig config = {});
    ~PhoneSimProcess();
    PhoneSimProcess(const PhoneSimProcess&) = delete;
    PhoneSimProcess& operator=(const PhoneSimProcess&) = delete;

    // Starts the simulator and waits (bounded) for its READY line.
    void start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Asks the simulator to quit, then terminates it if it does not; returns its exit status.
    int stop();
    bool running() const { return pid_ > 0; }

    const std::string& ptyPath() const { return ptyPath_; }
    // A symlink that follows the pty across unplug/plug; map serial ports to this.
    const std::string& linkPath() const { return linkPath_; }
    const std::string& linesSocket() const { return linesSocket_; }
    const std::string& controlSocket() const { return controlSocket_; }
    const std::string& logPath() const { return logPath_; }
    const std::string& directory() const { return dir_; }

    // Sends one control command and returns the reply line ("OK ...", "ERR ...").
    std::string control(const std::string& command);
    // control() that throws unless the reply starts with "OK".
    std::string mustControl(const std::string& command);
    void unplug();
    std::string plug();
    // The phone's state as JSON text (phonebooks, messages, SIM...).
    std::string stateJson();

    // The log's lines so far (timestamps included).
    std::vector<std::string> logLines() const;
    // Log lines of received commands only ("RX <speed> <command>"), without timestamps.
    std::vector<std::string> receivedCommands() const;
    // Whether a log line holds `text` after its timestamp (whose microseconds may hold any
    // digits, a PIN's among them).
    bool logContains(const std::string& text) const;
    // Waits until logContains(text); false on time-out.
    bool waitForLog(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    PhoneSimConfig config_;
    std::string dir_;
    std::string ptyPath_;
    std::string linkPath_;
    std::string linesSocket_;
    std::string controlSocket_;
    std::string logPath_;
    std::string statePath_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
};

// Path of the simulator binary (from FONEXOR_BUILD_DIR).
std::string phoneSimBinary();

}  // namespace fonexor::test
