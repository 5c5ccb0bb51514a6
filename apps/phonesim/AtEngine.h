#pragma once

// The simulator's V.250 engine. A command line is split into its commands ("ATE0+CMEE=1;+CGMM");
// each command is looked up by name in the handler table that the feature files fill, and the
// replies are shaped as a real phone sends them: echo, "\r\n<info>\r\n", "\r\nOK\r\n", errors as
// "ERROR", "+CME ERROR: n" or "+CMS ERROR: n" depending on AT+CMEE. Command vocabulary:
// exec "AT+CGMM", read "AT+CSCS?", test "AT+CPBR=?", set "AT+CPBR=1,10".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Faults.h"
#include "PtyLink.h"
#include "SimLog.h"

namespace fonexor::phonesim {

enum class AtKind { Exec, Read, Test, Set };

struct AtCommand {
    std::string name;  // upper case: "+CGMM", "^SGDI", "E", "&F", "S"
    AtKind kind = AtKind::Exec;
    std::string args;  // after "=" for Set (quotes kept); the digits of a basic command
    std::string text;  // the command as it appeared on the line, without "AT"
};

class ByteMode;

struct AtResult {
    enum class Final { Ok, Error, Cme, Cms, Prompt, Mode };
    using DataHandler = std::function<AtResult(std::string_view data, bool cancelled)>;

    std::vector<std::string> lines;
    Final final = Final::Ok;
    int code = 0;
    DataHandler onData;
    std::shared_ptr<ByteMode> mode;

    static AtResult ok(std::vector<std::string> lines = {});
    static AtResult error();
    static AtResult cme(int code);
    static AtResult cms(int code);
    // Sends "\r\n> " and hands the bytes up to Ctrl-Z (or ESC: cancelled) to `handler`.
    static AtResult prompt(DataHandler handler);
    // Sends `lines` and OK, then gives the line to `mode` until it calls ModeLink::returnToAt().
    static AtResult switchMode(std::shared_ptr<ByteMode> mode, std::vector<std::string> lines = {});
};

using AtHandler = std::function<AtResult(const AtCommand&)>;

// What a byte mode (BFB, OBEX) sees of the line while it owns it.
class ModeLink {
  public:
    virtual ~ModeLink() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void returnToAt() = 0;
    virtual SimLog& log() = 0;
};

// A protocol that takes over the pty byte stream after an AT mode switch.
class ByteMode {
  public:
    virtual ~ByteMode() = default;
    virtual void onBytes(std::span<const std::uint8_t> bytes, ModeLink& link) = 0;
    // Line events from the line-state channel, e.g. "BREAK 1".
    virtual void onLineEvent(std::string_view /*event*/, ModeLink& /*link*/) {}
    // The other end closed the port; the engine is back in AT mode after this call.
    virtual void onHangup() {}
};

class AtEngine : public ModeLink {
  public:
    AtEngine(PtyLink& pty, SimLog& log, Faults& faults);

    void add(const std::string& name, AtHandler handler);
    // A command whose "=" parameters run to the end of the line, taken as they are (the DECT
    // handsets' length-prefixed texts may hold quotes and semicolons).
    void addRaw(const std::string& name, AtHandler handler);
    // Called on ATZ/AT&F and when the phone is unplugged, so features drop session state.
    void onReset(std::function<void()> callback) { resetHooks_.push_back(std::move(callback)); }

    void onBytes(std::string_view bytes);
    void onLineEvent(std::string_view event);
    void onPeerClosed();
    void resetSession();

    // An unsolicited result code, sent at once as "\r\n<line>\r\n".
    void sendUnsolicited(const std::string& line);

    // ModeLink
    void write(std::string_view bytes) override { pty_.enqueue(std::string(bytes)); }
    void returnToAt() override;
    SimLog& log() override { return log_; }

    // Splits a command line (without "AT") into commands; false on a syntax error.
    static bool parseLine(std::string_view body, std::vector<AtCommand>& out,
                          const std::set<std::string>& rawNames = {});

  private:
    void handleLine(const std::string& raw, std::string_view terminator);
    void finishData(bool cancelled);
    std::string shapeInfo(const AtResult& result) const;
    std::string shapeResult(const AtResult& result) const;
    std::string shapeFinal(const AtResult& result) const;
    void emit(std::string bytes, bool isReply);
    AtResult dispatch(const AtCommand& command);
    void registerSessionCommands();

    PtyLink& pty_;
    SimLog& log_;
    Faults& faults_;
    std::map<std::string, AtHandler> handlers_;
    std::set<std::string> rawNames_;
    std::vector<std::function<void()>> resetHooks_;

    std::string line_;
    bool overflow_ = false;
    AtResult::DataHandler dataHandler_;
    std::string data_;
    std::shared_ptr<ByteMode> mode_;

    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    int cmee_ = 0;
    std::map<int, int> sregs_;
    std::chrono::milliseconds lineDelay_{0};  // per-command delay of the line being answered
};

// Case-insensitive glob with '*' and '?', used for forced-error patterns.
bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace fonexor::phonesim
