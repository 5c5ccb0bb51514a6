#pragma once
// A tty driven through termios: raw mode, non-blocking reads, exclusive use by flock (TIOCEXCL
// does not stop root). A device without modem lines (a pty) can report them through a
// line-state socket (LineStateClient).

#include <memory>
#include <string>

#include "platform/ISerialDevice.h"

namespace fonexor {

class LineStateClient;

class TermiosSerialDevice : public ISerialDevice {
  public:
    // Opens `path`; null on failure with `lastError` ERROR_ACCESS_DENIED (held by another
    // opener), ERROR_FILE_NOT_FOUND (no such device) or ERROR_GEN_FAILURE, and `err` the errno.
    // `linesSocket` (may be empty) is the line-state socket to connect to.
    static std::unique_ptr<TermiosSerialDevice> Open(const std::string& path,
                                                     const std::string& linesSocket,
                                                     uint32_t& lastError, int& err);
    ~TermiosSerialDevice() override;

    const std::string& Path() const override { return path_; }
    bool GetLine(SerialLineSettings& settings) override;
    bool SetLine(const SerialLineSettings& settings) override;
    bool Purge(uint32_t flags) override;
    bool SetBreak(bool on) override;
    std::optional<uint32_t> ModemStatus() override;
    long QueuedBytes() override;
    SerialIoResult Read(void* buffer, size_t capacity) override;
    SerialIoResult Write(const void* data, size_t count, uint32_t timeoutMs) override;
    bool WaitReadable(uint32_t timeoutMs) override;
    bool WaitModemChange(uint32_t timeoutMs) override;
    int LastErrno() const override { return errno_; }

    int Fd() const { return fd_; }

  private:
    TermiosSerialDevice(int fd, std::string path);
    bool Fail(int err);

    int fd_;
    std::string path_;
    int errno_ = 0;
    SerialLineSettings line_;
    bool hasModemLines_ = true;
    std::unique_ptr<LineStateClient> lines_;
};

}  // namespace fonexor
