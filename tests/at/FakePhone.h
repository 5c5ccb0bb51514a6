#pragma once
// A scripted phone behind the serial-device interface, for tests of the port and the AT
// channel that need exact control of what arrives when: replies split into chunks or single
// bytes, delays in clock time, unsolicited lines, silence, speeds it answers at.
//
// Single-threaded: time passes only inside WaitReadable (a clock-layer sleep), so tests are
// deterministic and a sped-up clock makes long time-outs quick.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "automation/HResult.h"
#include "platform/Clock.h"
#include "platform/ISerialDevice.h"

namespace fonexor::test {

class FakePhone : public ISerialDevice {
  public:
    struct Received {
        std::string line;  // without its CR
        uint32_t baud;
    };

    // Identity and status the built-in commands answer with.
    std::string model = "GPHONE1";
    std::string manufacturer = "TEVRANO";
    std::string imei = "350000000000001";
    std::string firmware = "21";
    std::string cbc = "+CBC: 0,75";
    std::string csq = "+CSQ: 20,0";
    std::string cops = "+COPS: 0,2,\"26201\"";
    std::string cclk = "24/05/17,14:03:00";
    // Speeds it answers at (empty: all).
    std::set<uint32_t> speeds;
    bool echo = true;
    bool cmee = false;
    bool silent = false;
    // Replies go out one byte at a time, `chunkDelayMs` apart.
    bool byteAtATime = false;
    uint32_t chunkDelayMs = 0;
    // Delay before the first byte of every reply.
    uint32_t replyDelayMs = 0;
    // Exact command line -> the whole raw reply (echo is added in front when on).
    std::map<std::string, std::string> raw;
    // Command line -> "+CME ERROR: n" style error final line (sent as is).
    std::map<std::string, std::string> errors;
    std::optional<uint32_t> modemStatus;
    bool lost = false;

    std::vector<Received> received;
    uint32_t baud = 0;
    std::string path = "/fake/phone";

    // Queues bytes as if the phone sent them on its own, after `delayMs`.
    void Push(const std::string& bytes, uint32_t delayMs = 0) {
        pending_.push_back({clock::GetTickCount() + delayMs, bytes});
    }
    // Received command lines, without speeds.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (const auto& r : received) out.push_back(r.line);
        return out;
    }
    size_t Count(const std::string& line) const {
        size_t n = 0;
        for (const auto& r : received) n += r.line == line;
        return n;
    }

    // --- ISerialDevice ---
    const std::string& Path() const override { return path; }
    bool GetLine(SerialLineSettings& s) override {
        s = line_;
        return true;
    }
    bool SetLine(const SerialLineSettings& s) override {
        line_ = s;
        baud = s.baudRate;
        return true;
    }
    bool Purge(uint32_t flags) override {
        if (flags & (kPurgeRxClear | kPurgeRxAbort)) queue_.clear();
        ++purges;
        return true;
    }
    bool SetBreak(bool) override { return true; }
    std::optional<uint32_t> ModemStatus() override { return modemStatus; }
    long QueuedBytes() override {
        Promote();
        if (lost && queue_.empty()) return -1;
        return static_cast<long>(queue_.size());
    }
    SerialIoResult Read(void* buffer, size_t capacity) override {
        Promote();
        if (lost && queue_.empty()) return {SerialIoStatus::Lost, 0, 5};
        size_t n = std::min(capacity, queue_.size());
        std::copy(queue_.begin(), queue_.begin() + static_cast<long>(n),
                  static_cast<char*>(buffer));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
        return {SerialIoStatus::Ok, n, 0};
    }
    SerialIoResult Write(const void* data, size_t count, uint32_t) override {
        if (lost) return {SerialIoStatus::Lost, 0, 5};
        const char* p = static_cast<const char*>(data);
        for (size_t i = 0; i < count; ++i) {
            if (p[i] == '\r') {
                Handle(lineBuf_);
                lineBuf_.clear();
            } else if (p[i] != '\n') {
                lineBuf_ += p[i];
            }
        }
        return {SerialIoStatus::Ok, count, 0};
    }
    bool WaitReadable(uint32_t ms) override {
        Promote();
        if (!queue_.empty() || lost) return true;
        if (!pending_.empty()) {
            const uint32_t now = clock::GetTickCount();
            const uint32_t due = pending_.front().due;
            const uint32_t wait = static_cast<int32_t>(due - now) > 0 ? due - now : 0;
            if (wait <= ms) {
                clock::Sleep(wait);
                // A sleep that overran (a loaded machine, times the speed-up) delays the later
                // chunks as much, so they keep their spacing instead of arriving together. The
                // tick may also lag a sleep by a rounding step; the chunk is due all the same.
                const uint32_t now = clock::GetTickCount();
                const int32_t late = static_cast<int32_t>(now - due);
                for (Chunk& c : pending_) c.due += late > 0 ? static_cast<uint32_t>(late) : 0;
                pending_.front().due = now;
                Promote();
                return true;
            }
        }
        clock::Sleep(ms);
        return false;
    }
    bool WaitModemChange(uint32_t ms) override {
        clock::Sleep(ms);
        return false;
    }
    int LastErrno() const override { return 0; }

    int purges = 0;

  private:
    struct Chunk {
        uint32_t due;
        std::string bytes;
    };

    void Promote() {
        const uint32_t now = clock::GetTickCount();
        while (!pending_.empty() && static_cast<int32_t>(now - pending_.front().due) >= 0) {
            queue_ += pending_.front().bytes;
            pending_.pop_front();
        }
    }

    static std::string Info(const std::string& line) { return "\r\n" + line + "\r\n\r\nOK\r\n"; }

    std::string Answer(const std::string& line) {
        if (auto it = raw.find(line); it != raw.end()) return it->second;
        if (auto it = errors.find(line); it != errors.end()) return "\r\n" + it->second + "\r\n";
        if (line == "AT" || line == "AT+COPS=3,2") return "\r\nOK\r\n";
        if (line == "ATE0" || line == "ATE1") {
            echo = line == "ATE1";
            return "\r\nOK\r\n";
        }
        if (line.rfind("AT+CMEE=", 0) == 0) {
            cmee = line != "AT+CMEE=0";
            return "\r\nOK\r\n";
        }
        if (line == "AT+CGMM") return Info(model);
        if (line == "AT+CGMI") return Info(manufacturer);
        if (line == "AT+CGSN") return Info(imei);
        if (line == "AT+CGMR") return Info(firmware);
        if (line == "AT+CBC") return Info(cbc);
        if (line == "AT+CSQ") return Info(csq);
        if (line == "AT+COPS?") return Info(cops);
        if (line == "AT+CCLK?") return Info("+CCLK: \"" + cclk + "\"");
        if (line.rfind("AT+CCLK=\"", 0) == 0 && line.size() > 10) {
            cclk = line.substr(9, line.size() - 10);
            return "\r\nOK\r\n";
        }
        return cmee ? "\r\n+CME ERROR: 4\r\n" : "\r\nERROR\r\n";
    }

    void Handle(const std::string& line) {
        received.push_back({line, baud});
        if (silent || (!speeds.empty() && !speeds.count(baud))) return;
        std::string reply = (echo ? line + "\r" : "") + Answer(line);
        uint32_t delay = replyDelayMs;
        if (!byteAtATime) {
            Push(reply, delay);
            return;
        }
        uint32_t at = delay;
        for (char c : reply) {
            Push(std::string(1, c), at);
            at += chunkDelayMs;
        }
    }

    SerialLineSettings line_;
    std::string lineBuf_;
    std::string queue_;
    std::deque<Chunk> pending_;
};

// Opens FakePhones by port name; a port can be marked held (another process has it).
class FakeOpener : public ISerialOpener {
  public:
    std::map<std::string, FakePhone*> phones;
    std::set<std::string> held;
    std::set<std::string> virtualPorts;

    SerialPortFlags Flags(const std::string& name) override {
        SerialPortFlags f;
        f.virtualPort = virtualPorts.count(name) > 0;
        return f;
    }
    // Like a real tty under flock: a phone already open elsewhere refuses a second opener.
    bool exclusive = false;

    std::unique_ptr<ISerialDevice> Open(const std::string& name, uint32_t& lastError) override {
        if (held.count(name) || (exclusive && open_.count(name))) {
            lastError = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        auto it = phones.find(name);
        if (it == phones.end()) {
            lastError = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        lastError = ERROR_SUCCESS;
        open_.insert(name);
        return std::make_unique<Borrowed>(*it->second, [this, name] { open_.erase(name); });
    }

  private:
    std::set<std::string> open_;

    // The port owns what Open returns; the test keeps the phone.
    class Borrowed : public ISerialDevice {
      public:
        Borrowed(FakePhone& p, std::function<void()> onClose)
            : p_(p), onClose_(std::move(onClose)) {}
        ~Borrowed() override { onClose_(); }
        const std::string& Path() const override { return p_.Path(); }
        bool GetLine(SerialLineSettings& s) override { return p_.GetLine(s); }
        bool SetLine(const SerialLineSettings& s) override { return p_.SetLine(s); }
        bool Purge(uint32_t f) override { return p_.Purge(f); }
        bool SetBreak(bool on) override { return p_.SetBreak(on); }
        std::optional<uint32_t> ModemStatus() override { return p_.ModemStatus(); }
        long QueuedBytes() override { return p_.QueuedBytes(); }
        SerialIoResult Read(void* b, size_t c) override { return p_.Read(b, c); }
        SerialIoResult Write(const void* d, size_t c, uint32_t t) override {
            return p_.Write(d, c, t);
        }
        bool WaitReadable(uint32_t ms) override { return p_.WaitReadable(ms); }
        bool WaitModemChange(uint32_t ms) override { return p_.WaitModemChange(ms); }
        int LastErrno() const override { return p_.LastErrno(); }

      private:
        FakePhone& p_;
        std::function<void()> onClose_;
    };
};

}  // namespace fonexor::test
