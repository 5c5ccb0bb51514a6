#pragma once

// A private session bus for a test: its own dbus-daemon, optionally with a service folder for
// bus activation. The constructor points DBUS_SESSION_BUS_ADDRESS at it (the old value comes
// back in the destructor), so that the code under test and the servers the daemon activates
// use it. Activated servers inherit the daemon's environment: set FONEXOR_CONFIG_DIR and the
// like before making the bus.
//
//   fonexor::test::PrivateBus bus(serviceDir);
//   bus.start();                 // throws std::runtime_error when the daemon does not come up

#include <sys/types.h>

#include <string>

namespace fonexor::test {

class PrivateBus {
  public:
    explicit PrivateBus(std::string serviceDir = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    void start();
    void stop();
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

  private:
    std::string serviceDir_;
    std::string dir_;
    std::string address_;
    std::string savedAddress_;
    bool hadAddress_ = false;
    pid_t pid_ = -1;
};

}  // namespace fonexor::test
