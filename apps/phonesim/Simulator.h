#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "AtEngine.h"
#include "EventLoop.h"
#include "Faults.h"
#include "Persona.h"
#include "PtyLink.h"
#include "SimCard.h"
#include "SimLog.h"
#include "SimOptions.h"
#include "UnixServer.h"

namespace fonexor::phonesim {

// Modem status bits sent on the line-state channel.
constexpr std::uint32_t kLineCts = 0x10;
constexpr std::uint32_t kLineDsr = 0x20;

// Wires the pty, the engine, the feature files and the two sockets together.
class Simulator {
  public:
    explicit Simulator(SimOptions options);
    ~Simulator();

    // Returns the process exit status.
    int run();

    // One control-socket command; the reply line without its newline.
    std::string control(const std::string& command);

  private:
    bool setUp(std::string& error);
    void sendLineWord(int client);
    void plugIn(std::string& error);
    void unplug();
    nlohmann::json dumpState() const;

    SimOptions options_;
    EventLoop loop_;
    SimLog log_;
    Faults faults_;
    PtyLink pty_;
    AtEngine engine_;
    nlohmann::json state_ = nlohmann::json::object();
    Persona persona_;
    SimCard sim_;
    std::map<std::string, std::function<nlohmann::json()>> stateSections_;
    std::map<std::string, std::function<std::string(const std::string&)>> controls_;
    std::unique_ptr<UnixServer> lines_;
    std::unique_ptr<UnixServer> control_;
    std::uint32_t lineWord_ = 0;
    int signalFd_ = -1;
};

}  // namespace fonexor::phonesim
