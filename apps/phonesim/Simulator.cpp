/*
 * Sets up the simulated phone from its options and state file, then runs the event loop until a
 * signal or the quit command stops it. Bytes from the pty go to the engine, while the lines socket
 * carries modem status out and line events in. The control socket feeds control(), which plugs and
 * unplugs the cable, injects output and configures faults. Setup has a fixed order: state and
 * persona first, then the SIM and the features, then sockets and signals, and the pty last.
 */
#include "Simulator.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Feature.h"

namespace fonexor::phonesim {

Simulator::Simulator(SimOptions options)
    : options_(std::move(options)), pty_(loop_, log_), engine_(pty_, log_, faults_) {}

Simulator::~Simulator() {
    if (signalFd_ >= 0) ::close(signalFd_);
}

bool Simulator::setUp(std::string& error) {
    if (!options_.logPath.empty() && !log_.open(options_.logPath)) {
        error = fmt::format("cannot open log {}", options_.logPath);
        return false;
    }
    if (!options_.statePath.empty()) {
        std::ifstream in(options_.statePath);
        if (!in) {
            error = fmt::format("cannot read state file {}", options_.statePath);
            return false;
        }
        try {
            state_ = nlohmann::json::parse(in);
        } catch (const nlohmann::json::exception& e) {
            error = fmt::format("state file {}: {}", options_.statePath, e.what());
            return false;
        }
        if (!state_.is_object()) {
            error = "state file: the document must be an object";
            return false;
        }
    }
    std::string personaId = options_.persona;
    // The command line wins over the state file, and "gsm" is used when neither names a persona.
    if (personaId.empty()) personaId = state_.value("persona", std::string("gsm"));
    const Persona* persona = findPersona(personaId);
    if (!persona) {
        error = fmt::format("unknown persona '{}'", personaId);
        return false;
    }
    persona_ = *persona;
    // Speeds are layered, each source replacing the one before: persona, state file, then
    // --speeds.
    faults_.speeds = persona_.speeds;
    if (state_.contains("speeds")) {
        try {
            faults_.speeds = state_["speeds"].get<std::vector<int>>();
        } catch (const nlohmann::json::exception&) {
            error = "state file: speeds must be a list of numbers";
            return false;
        }
    }
    if (!options_.speeds.empty()) faults_.speeds = options_.speeds;
    for (const auto& fault : options_.faults) {
        // configure() returns the reason for a refusal, so an empty string means the fault was
        // accepted.
        std::string why = faults_.configure(fault);
        if (!why.empty()) {
            error = fmt::format("--fault '{}': {}", fault, why);
            return false;
        }
    }

    // Features use the two callbacks to add state sections and control verbs. Registering a name
    // again replaces the earlier entry.
    SimContext context{
        loop_,
        engine_,
        log_,
        persona_,
        sim_,
        state_,
        options_.extra,
        [this](const std::string& section, std::function<nlohmann::json()> dump) {
            stateSections_[section] = std::move(dump);
        },
        [this](const std::string& verb, std::function<std::string(const std::string&)> handler) {
            controls_[verb] = std::move(handler);
        }};
    try {
        // The SIM is loaded before the features are installed, so they find it in its seeded
        // state. Exceptions from either end up as the setup error.
        sim_.load(state_);
        for (const auto& feature : FeatureRegistry::all()) feature.install(context);
    } catch (const std::exception& e) {
        error = fmt::format("state file: {}", e.what());
        return false;
    }

    pty_.setLinkPath(options_.linkPath);
    pty_.onData([this](std::string_view bytes) { engine_.onBytes(bytes); });
    pty_.onPeerClosed([this] { engine_.onPeerClosed(); });

    if (!options_.linesPath.empty()) {
        lines_ = std::make_unique<UnixServer>(loop_);
        if (!lines_->listen(options_.linesPath, &error)) return false;
        // A new watcher gets the current word at once and need not wait for a change.
        lines_->onAccept([this](int client) { sendLineWord(client); });
        lines_->onLine([this](int, const std::string& line) {
            log_.write(fmt::format("LINE {}", line));
            engine_.onLineEvent(line);
        });
    }
    if (!options_.controlPath.empty()) {
        control_ = std::make_unique<UnixServer>(loop_);
        if (!control_->listen(options_.controlPath, &error)) return false;
        control_->onLine([this](int client, const std::string& line) {
            std::string reply = control(line);
            if (control_) control_->send(client, reply + "\n");
        });
    }

    // The signals must be blocked, or their default action would end the process before signalfd
    // could report them. With SIGPIPE ignored, writing to a client that has gone gives an error
    // instead of killing the simulator.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ >= 0) loop_.watch(signalFd_, POLLIN, [this](short) { loop_.stop(); });

    // Plugging in comes last, when the data handlers are in place. Earlier failures have already
    // returned, so `error` can only be filled by this call.
    plugIn(error);
    return error.empty();
}

void Simulator::sendLineWord(int client) {
    // The word goes out low byte first on any host: 0x30 is sent as 30 00 00 00. A negative client
    // means all of them.
    unsigned char word[4] = {
        static_cast<unsigned char>(lineWord_), static_cast<unsigned char>(lineWord_ >> 8),
        static_cast<unsigned char>(lineWord_ >> 16), static_cast<unsigned char>(lineWord_ >> 24)};
    std::string_view bytes(reinterpret_cast<const char*>(word), sizeof word);
    if (!lines_) return;
    if (client < 0)
        lines_->broadcast(bytes);
    else
        lines_->send(client, bytes);
}

// If the pty cannot be opened, the session and the line word stay as they were and `error` tells
// why.
void Simulator::plugIn(std::string& error) {
    if (!pty_.plug(&error)) return;
    engine_.resetSession();
    lineWord_ = kLineCts | kLineDsr;
    sendLineWord(-1);
}

void Simulator::unplug() {
    if (!pty_.plugged()) return;
    // The lines drop first, then the cable is gone: the order a watcher sees on a real port.
    lineWord_ = 0;
    sendLineWord(-1);
    pty_.unplug();
    engine_.onPeerClosed();
    engine_.resetSession();
}

nlohmann::json Simulator::dumpState() const {
    nlohmann::json out = nlohmann::json::object();
    out["persona"] = persona_.id;
    out["speeds"] = faults_.speeds;
    out["sim"] = sim_.dump();
    // Feature sections are written last, so one that shares a built-in name replaces it.
    for (const auto& [section, dump] : stateSections_) out[section] = dump();
    return out;
}

std::string Simulator::control(const std::string& command) {
    log_.write(fmt::format("CTRL {}", escapeBytes(command)));
    // Without a space, find() gives npos and the whole command is the verb. "send RING" splits
    // into "send" and "RING".
    std::string verb = command.substr(0, command.find(' '));
    std::string rest = command.size() > verb.size() ? command.substr(verb.size() + 1) : "";
    if (verb == "ping") return "OK";
    if (verb == "path") return pty_.plugged() ? "OK " + pty_.path() : "ERR unplugged";
    if (verb == "unplug") {
        unplug();
        return "OK";
    }
    if (verb == "plug") {
        std::string error;
        if (!pty_.plugged()) plugIn(error);
        return error.empty() ? "OK " + pty_.path() : "ERR " + error;
    }
    if (verb == "state") return "OK " + dumpState().dump();
    if (verb == "send") {
        if (rest.empty()) return "ERR send <line>";
        engine_.sendUnsolicited(rest);
        return "OK";
    }
    if (verb == "lines") {
        // A line word without unplugging, e.g. DSR dropping while the cable stays in.
        char* end = nullptr;
        // Base 0 accepts hex and decimal, so "0x30" and "48" both raise CTS and DSR. Empty text
        // needs its own test, because strtoul would stop at its terminator and look successful.
        unsigned long word = std::strtoul(rest.c_str(), &end, 0);
        if (rest.empty() || *end != '\0' || word > 0xffffffffUL) return "ERR lines <word>";
        lineWord_ = static_cast<std::uint32_t>(word);
        log_.write(fmt::format("LINES 0x{:x}", lineWord_));
        sendLineWord(-1);
        return "OK";
    }
    // Feature verbs cannot replace the ones above, but they are found before quit and the fault
    // commands.
    if (auto it = controls_.find(verb); it != controls_.end()) return it->second(rest);
    if (verb == "quit") {
        loop_.stop();
        return "OK";
    }
    // Whatever is left is tried as a fault command, and the whole text is passed on, not just
    // `rest`.
    std::string why = faults_.configure(command);
    if (!why.empty()) return "ERR " + why;
    if (faults_.stallAfter >= 0) {
        pty_.setOutputBudget(faults_.stallAfter);
        // The limit now lives in the pty; resetting it here keeps the next fault command from
        // starting the budget afresh.
        faults_.stallAfter = -1;
    }
    if (verb == "clear" || command == "silence off") pty_.setOutputBudget(-1);
    return "OK";
}

// Exits with 2 when setup fails, 1 when the loop fails and 0 after a normal stop.
int Simulator::run() {
    std::string error;
    if (!setUp(error)) {
        std::fprintf(stderr, "fonexor-phonesim: %s\n", error.c_str());
        return 2;
    }
    log_.write(fmt::format("READY {} persona {}", pty_.path(), persona_.id));
    std::printf("READY %s\n", pty_.path().c_str());
    // Stdout is usually block-buffered when it is a pipe, so without the flush a parent waiting
    // for READY could hang.
    std::fflush(stdout);
    bool ok = loop_.run();
    unplug();
    return ok ? 0 : 1;
}

}  // namespace fonexor::phonesim
