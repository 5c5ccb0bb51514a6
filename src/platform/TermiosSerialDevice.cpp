/*
 * Runs a tty as a raw byte pipe and maps serial-port settings onto termios flags and modem-line
 * ioctls. Open is the only way to get a device: it locks the port, puts it in raw mode and finds
 * out whether the driver has modem lines. SetLine then applies settings and remembers them in
 * line_, which GetLine returns and the next SetLine compares against. When a line-state client is
 * present, it receives changes of speed, DTR and RTS as well as purges and breaks, and it answers
 * status queries in place of the driver. Failures after opening leave their errno in errno_.
 */
#include "platform/TermiosSerialDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "automation/HResult.h"
#include "platform/Clock.h"
#include "platform/FdWait.h"
#include "platform/LineStateClient.h"

namespace fonexor {
namespace {

struct SpeedEntry {
    uint32_t rate;
    speed_t code;
};

// Searched in both directions, by SpeedCode and SpeedRate, so a rate added here works for setting
// and for reading back.
constexpr SpeedEntry kSpeeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedCode(uint32_t rate, speed_t& code) {
    for (const auto& s : kSpeeds)
        if (s.rate == rate) {
            code = s.code;
            return true;
        }
    return false;
}

// Gives 0 for a code outside the table, which GetLine takes as "keep the remembered rate".
uint32_t SpeedRate(speed_t code) {
    for (const auto& s : kSpeeds)
        if (s.code == code) return s.rate;
    return 0;
}

// Serves both open() and flock(): a lock held elsewhere gives EWOULDBLOCK, a port in exclusive
// mode EBUSY. Missing file permission (EACCES) falls to the default, so ERROR_ACCESS_DENIED means
// that the port is in use.
uint32_t OpenError(int err) {
    switch (err) {
        case EWOULDBLOCK:
        case EBUSY:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace

std::unique_ptr<TermiosSerialDevice> TermiosSerialDevice::Open(const std::string& path,
                                                               const std::string& linesSocket,
                                                               uint32_t& lastError, int& err) {
    lastError = ERROR_SUCCESS;
    err = 0;
    // O_NONBLOCK keeps open() from waiting for a carrier and stays on for later reads and writes.
    // O_NOCTTY stops the port from becoming the controlling terminal, whose hang-up would signal
    // this process.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        lastError = OpenError(err);
        return nullptr;
    }
    // flock is what keeps a second opener out (root passes TIOCEXCL); the lock goes with the fd.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close(), which may overwrite it.
        err = errno;
        lastError = OpenError(err);
        ::close(fd);
        return nullptr;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        err = errno;
        lastError = ERROR_GEN_FAILURE;  // not a tty
        ::close(fd);
        return nullptr;
    }
    // A byte pipe from the start: no echo, no line editing, no CR/LF translation, whatever the
    // speed settings later do (a virtual port never gets them).
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // With both at zero, read() hands over what is queued and does not wait for more.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        err = errno;
        lastError = ERROR_GEN_FAILURE;
        ::close(fd);
        return nullptr;
    }
    (void)::ioctl(fd, TIOCEXCL);
    // From here the object owns fd and closes it; the failure paths above had to do so by hand.
    // The constructor is private, so make_unique cannot be used.
    auto dev = std::unique_ptr<TermiosSerialDevice>(new TermiosSerialDevice(fd, path));
    int bits = 0;
    // Asks the driver once; a failure here marks a port without modem lines, and later calls skip
    // those ioctls.
    dev->hasModemLines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
    if (!linesSocket.empty()) dev->lines_ = LineStateClient::Connect(linesSocket);
    // Only the speed is taken from the port; the other fields of line_ keep their defaults until
    // SetLine.
    dev->line_.baudRate = SpeedRate(cfgetospeed(&tio));
    return dev;
}

TermiosSerialDevice::TermiosSerialDevice(int fd, std::string path)
    : fd_(fd), path_(std::move(path)) {}

TermiosSerialDevice::~TermiosSerialDevice() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns false so that a bool method can record the error and leave in one statement. No success
// clears errno_, so it means something only right after a failure.
bool TermiosSerialDevice::Fail(int err) {
    errno_ = err;
    return false;
}

// The settings come from line_ and not from the termios flags; only the speed is refreshed from
// the port, and only if the table knows it.
bool TermiosSerialDevice::GetLine(SerialLineSettings& settings) {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return Fail(errno);
    settings = line_;
    if (uint32_t rate = SpeedRate(cfgetospeed(&tio))) settings.baudRate = rate;
    return true;
}

// The rate is checked before the port is touched, and line_ changes only once tcsetattr has
// succeeded, so an earlier failure leaves the remembered settings as they were. Modem lines and
// reports follow last.
bool TermiosSerialDevice::SetLine(const SerialLineSettings& s) {
    speed_t code;
    if (!SpeedCode(s.baudRate, code)) return Fail(EINVAL);
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return Fail(errno);
    ::cfmakeraw(&tio);
    // CLOCAL: a carrier drop must not hang the line up under us; the watch reads DSR instead.
    tio.c_cflag |= CLOCAL | CREAD;
    // Starts from cleared bits, since tcgetattr brought back the previous call's choices and the
    // code below only sets flags.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (s.dataBits) {
        case 5:
            tio.c_cflag |= CS5;
            break;
        case 6:
            tio.c_cflag |= CS6;
            break;
        case 7:
            tio.c_cflag |= CS7;
            break;
        // Takes 8 and any other count not listed above.
        default:
            tio.c_cflag |= CS8;
            break;
    }
    if (s.parity == SerialParity::Odd) tio.c_cflag |= PARENB | PARODD;
    if (s.parity == SerialParity::Even) tio.c_cflag |= PARENB;
    if (s.parity != SerialParity::None && s.parityCheck) tio.c_iflag |= INPCK;
    if (s.stopBits != SerialStopBits::One) tio.c_cflag |= CSTOPB;
    // termios has one flag for RTS and CTS together, so asking for either direction turns on both.
    if (s.ctsOutputFlow || s.rts == SerialLineControl::Handshake) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (s.xonXoff) {
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
        tio.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, code);
    ::cfsetospeed(&tio, code);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return Fail(errno);

    // Must be worked out before line_ is overwritten, or nothing would ever appear changed.
    const bool dtrChanged = s.dtr != line_.dtr;
    const bool rtsChanged = s.rts != line_.rts;
    const bool speedChanged = s.baudRate != line_.baudRate;
    line_ = s;
    if (hasModemLines_) {
        int dtr = TIOCM_DTR, rts = TIOCM_RTS;
        (void)::ioctl(fd_, s.dtr == SerialLineControl::Off ? TIOCMBIC : TIOCMBIS, &dtr);
        // Under handshake the driver moves RTS itself, and setting it by hand would interfere. DTR
        // has no such case: anything but Off raises it.
        if (s.rts != SerialLineControl::Handshake)
            (void)::ioctl(fd_, s.rts == SerialLineControl::Off ? TIOCMBIC : TIOCMBIS, &rts);
    }
    if (lines_) {
        if (speedChanged) lines_->Report("SPEED " + std::to_string(s.baudRate));
        if (dtrChanged) lines_->Report(s.dtr == SerialLineControl::Off ? "DTR 0" : "DTR 1");
        if (rtsChanged) lines_->Report(s.rts == SerialLineControl::Off ? "RTS 0" : "RTS 1");
    }
    return true;
}

// An abort flag and a clear flag have the same effect here: either one discards the queue for its
// direction. The line-state client gets the raw flags even if they name neither direction.
bool TermiosSerialDevice::Purge(uint32_t flags) {
    const bool rx = flags & (kPurgeRxAbort | kPurgeRxClear);
    const bool tx = flags & (kPurgeTxAbort | kPurgeTxClear);
    if (lines_) lines_->Report("PURGE " + std::to_string(flags));
    if (!rx && !tx) return true;
    if (::tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0) return Fail(errno);
    return true;
}

// The break lasts until a call with false; nothing here times it.
bool TermiosSerialDevice::SetBreak(bool on) {
    if (lines_) lines_->Report(on ? "BREAK 1" : "BREAK 0");
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) return Fail(errno);
    return true;
}

// The line-state client has precedence over the driver. An empty result means either that the port
// has no modem lines or that the query failed; only a failed ioctl sets errno_.
std::optional<uint32_t> TermiosSerialDevice::ModemStatus() {
    if (lines_) return lines_->Status();
    if (!hasModemLines_) return std::nullopt;
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
        Fail(errno);
        return std::nullopt;
    }
    uint32_t status = 0;
    if (bits & TIOCM_CTS) status |= kModemCts;
    if (bits & TIOCM_DSR) status |= kModemDsr;
    if (bits & TIOCM_RI) status |= kModemRing;
    if (bits & TIOCM_CD) status |= kModemDcd;
    return status;
}

long TermiosSerialDevice::QueuedBytes() {
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) {
        Fail(errno);
        return -1;
    }
    if (n == 0) {
        // A hung-up pty still says 0 queued; poll tells the difference.
        pollfd p{fd_, POLLIN, 0};
        // Input that is still readable wins over a hang-up, so the last bytes can be fetched
        // before the loss is reported as -1 with EIO.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
            Fail(EIO);
            return -1;
        }
    }
    return n;
}

SerialIoResult TermiosSerialDevice::Read(void* buffer, size_t capacity) {
    // A read() of zero bytes returns 0, which the code below would take for a lost port.
    if (capacity == 0) return {};
    for (;;) {
        ssize_t n = ::read(fd_, buffer, capacity);
        if (n > 0) return {SerialIoStatus::Ok, static_cast<size_t>(n), 0};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
        // read() == 0 or EIO: the other end is gone (unplugged, pty master closed).
        int err = n == 0 ? EIO : errno;
        Fail(err);
        if (err == EIO || err == ENXIO || err == ENODEV) return {SerialIoStatus::Lost, 0, err};
        return {SerialIoStatus::Failed, 0, err};
    }
}

// The timeout covers the whole call, not each write(): with 500 ms allowed and 120 gone, the next
// wait is at most 380. A timeout of 0 still sends what the driver takes at once. On failure the
// result carries the count already accepted. Ok means the driver has taken every byte, not that
// they have left the wire.
SerialIoResult TermiosSerialDevice::Write(const void* data, size_t count, uint32_t timeoutMs) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    const uint32_t start = clock::GetTickCount();
    while (done < count) {
        ssize_t n = ::write(fd_, p + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(errno);
            return {errno == EIO ? SerialIoStatus::Lost : SerialIoStatus::Failed, done, errno_};
        }
        const uint32_t elapsed = clock::TicksSince(start);
        if (elapsed >= timeoutMs) {
            Fail(ETIMEDOUT);
            return {SerialIoStatus::Failed, done, ETIMEDOUT};
        }
        pollfd pfd{fd_, POLLOUT, 0};
        // The result is not needed: the next write() either makes progress, fails with the real
        // error or meets the time check again.
        PollFor(&pfd, 1, timeoutMs - elapsed);
    }
    return {SerialIoStatus::Ok, done, 0};
}

// False stands for both a timeout and an error, and only an error updates errno_. A hang-up also
// ends the wait with true, as poll reports it unasked.
bool TermiosSerialDevice::WaitReadable(uint32_t timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    int r = PollFor(&p, 1, timeoutMs);
    if (r < 0) return Fail(errno);
    return r > 0;
}

bool TermiosSerialDevice::WaitModemChange(uint32_t timeoutMs) {
    if (lines_) return lines_->WaitChange(timeoutMs);
    if (!hasModemLines_) {
        // Sleeps the full time so that a caller waiting in a loop does not spin.
        clock::Sleep(timeoutMs);
        return false;
    }
    // TIOCMIWAIT cannot be interrupted by a stop request; polling the lines keeps the wait
    // bounded and works on drivers without it.
    const auto before = ModemStatus();
    const uint32_t start = clock::GetTickCount();
    // Looks every 100 ms: a 250 ms wait without a change checks at about 100, 200 and 300 ms, then
    // gives up.
    while (clock::TicksSince(start) < timeoutMs) {
        clock::Sleep(100);
        // Compares optionals, so a status that can no longer be read also counts as a change.
        if (ModemStatus() != before) return true;
    }
    return false;
}

}  // namespace fonexor
