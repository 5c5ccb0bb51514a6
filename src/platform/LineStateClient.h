#pragma once
// Client end of a line-state socket: the far side (the phone simulator, or a test) sends a
// 4-byte little-endian word of kModem* bits after the connection is made and whenever its
// lines change; this side reports its own line events as text lines ("DTR 0", "RTS 1",
// "BREAK 1", "PURGE 15", "SPEED 115200"). Thread-safe: the watch thread may ask for the status
// while the worker reports events.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fonexor {

class LineStateClient {
  public:
    // Connects to the AF_UNIX stream socket at `path`; null when that fails.
    static std::unique_ptr<LineStateClient> Connect(const std::string& path);
    ~LineStateClient();

    // The latest status word; nullopt until the first word arrived or after the far side left.
    std::optional<uint32_t> Status();
    // Waits until a new word arrives (or the far side leaves) or `timeoutMs` of clock time
    // passed; true when the status changed. Once the far side has left, every wait lasts its
    // whole time-out (an INFINITE one returns false at once).
    bool WaitChange(uint32_t timeoutMs);
    // Sends one event line (without its "\n"); failures are ignored, the far side may be gone.
    void Report(std::string_view event);

    int Fd() const { return fd_; }

  private:
    explicit LineStateClient(int fd) : fd_(fd) {}
    // Takes what the socket holds without blocking; true when the status changed. Needs lock_.
    bool PumpLocked();

    std::mutex lock_;
    int fd_;
    std::optional<uint32_t> status_;
    uint8_t partial_[4] = {};
    size_t partialCount_ = 0;
};

}  // namespace fonexor
