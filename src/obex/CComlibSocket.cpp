/*
 * Puts a traced and replaceable layer over socket calls. CComlibSocket owns one descriptor and
 * forwards its operations to the ISocketApi it was built with; PosixSocketApi implements that
 * interface with the Linux calls. Most failures leave an errno value in lastError_, and
 * WsaErrorFromErrno turns such a value into a Windows number. PosixSocketApi writes the error only
 * on failure, so a success does not clear an older one and LastError() is meaningful just after a
 * failed call. The device list functions convert between records and their packed bytes.
 */
#include "obex/CComlibSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Trace.h"

namespace fonexor {

std::uint32_t WsaErrorFromErrno(int err) {
    switch (err) {
        case ECONNREFUSED:
            return kWsaEConnRefused;
        case ETIMEDOUT:
            return kWsaETimedOut;
        case ENETUNREACH:
            return kWsaENetUnreach;
        case EHOSTUNREACH:
            return kWsaEHostUnreach;
        // Sending on a connection that is no longer open gives EPIPE on Linux; clients see it as a
        // reset.
        case ECONNRESET:
        case EPIPE:
            return kWsaEConnReset;
        case ENETDOWN:
            return kWsaENetDown;
        case EFAULT:
            return kWsaEFault;
        case EAFNOSUPPORT:
            return kWsaEAfNoSupport;
        default:
            // Some low numbers agree in both systems, so EINVAL, 22 on Linux, correctly becomes
            // 10022. The network errors do not: ECONNREFUSED is 111 on Linux and would become
            // 10111 instead of 10061, hence the cases above.
            return 10000u + static_cast<std::uint32_t>(err);
    }
}

std::vector<std::uint8_t> PackDeviceList(const std::vector<IrdaDeviceRecord>& devices) {
    // The size is fixed up front, so the copies below stay within it: two devices take 4 + 2 * 29
    // = 62 bytes, with the second record at offset 33.
    std::vector<std::uint8_t> out(4 + devices.size() * kIrdaDeviceRecordSize);
    const auto n = static_cast<std::uint32_t>(devices.size());
    // Shifting out the low byte first gives the same layout whatever the byte order of the host.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::size_t pos = 4;
    for (const auto& d : devices) {
        std::memcpy(&out[pos], d.deviceId, 4);
        // The whole field is copied, so a name of 22 characters has no terminating zero and must
        // be read with its length limit.
        std::memcpy(&out[pos + 4], d.name, 22);
        out[pos + 26] = d.hints1;
        out[pos + 27] = d.hints2;
        out[pos + 28] = d.charSet;
        pos += kIrdaDeviceRecordSize;
    }
    return out;
}

std::vector<IrdaDeviceRecord> UnpackDeviceList(const std::vector<std::uint8_t>& bytes) {
    std::vector<IrdaDeviceRecord> out;
    if (bytes.size() < 4) return out;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t{bytes[i]} << (8 * i);
    // Counts the whole records present, and the loop stops at the smaller of this and the
    // announced count. A list of 43 bytes that announces 3 devices gives one record, and the last
    // 10 bytes are ignored.
    const std::size_t fit = (bytes.size() - 4) / kIrdaDeviceRecordSize;
    for (std::size_t i = 0; i < std::min<std::size_t>(n, fit); ++i) {
        const std::uint8_t* r = &bytes[4 + i * kIrdaDeviceRecordSize];
        IrdaDeviceRecord d;
        std::memcpy(d.deviceId, r, 4);
        std::memcpy(d.name, r + 4, 22);
        d.hints1 = r[26];
        d.hints2 = r[27];
        d.charSet = r[28];
        out.push_back(d);
    }
    return out;
}

namespace {

// Turns the system's results into the -1 plus err convention of the interface. Calls that can
// block are repeated after EINTR, so a signal does not reach callers as an error.
class PosixSocketApi : public ISocketApi {
  public:
    int Socket(int family, int type, int protocol, int& err) override {
        // SOCK_CLOEXEC keeps programs started through exec from inheriting the descriptor.
        const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
        if (fd < 0) err = errno;
        return fd;
    }
    int ConnectIpv4(int fd, std::uint32_t address, std::uint16_t port, int& err) override {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // Port and address arrive in host order, but sockaddr_in needs network order.
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(address);
        int r;
        do {
            r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        } while (r < 0 && errno == EINTR);
        if (r < 0) err = errno;
        return r;
    }
    int ConnectIrda(int, const std::uint8_t*, const std::string&, int& err) override {
        // Fails without a system call. WsaErrorFromErrno maps this value to 10047.
        err = EAFNOSUPPORT;
        return -1;
    }
    long Send(int fd, const void* data, std::size_t count, int& err) override {
        long r;
        do {
            // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends
            // the process by default; with it the call fails with EPIPE. The result may be smaller
            // than count, and the caller then has to send the rest.
            r = ::send(fd, data, count, MSG_NOSIGNAL);
        } while (r < 0 && errno == EINTR);
        if (r < 0) err = errno;
        return r;
    }
    long Recv(int fd, void* buffer, std::size_t count, int& err) override {
        long r;
        do {
            // A result of 0 for a non-empty buffer means that the peer has finished sending; it is
            // not a failure and leaves err alone.
            r = ::recv(fd, buffer, count, 0);
        } while (r < 0 && errno == EINTR);
        if (r < 0) err = errno;
        return r;
    }
    int WaitReadable(int fd, std::uint32_t timeoutMs, int& err) override {
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            // poll takes a signed int and waits without limit when it is negative. A timeout above
            // 0x7FFFFFFF, such as 0xFFFFFFFF, therefore becomes an endless wait.
            r = ::poll(&p, 1, timeoutMs > 0x7FFFFFFF ? -1 : static_cast<int>(timeoutMs));
        } while (r < 0 && errno == EINTR);
        if (r < 0) err = errno;
        // poll also reports hang-ups and errors that were not asked for. They count as ready, and
        // the next recv shows which it is.
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    long Available(int fd, int& err) override {
        int n = 0;
        if (::ioctl(fd, FIONREAD, &n) < 0) {
            err = errno;
            return -1;
        }
        return n;
    }
    int SetNoDelay(int fd, int& err) override {
        const int one = 1;
        const int r = ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (r < 0) err = errno;
        return r;
    }
    int IrdaEnumDevices(int, std::vector<std::uint8_t>&, int& err) override {
        // The list is left untouched, so only the return value tells a failure from an empty
        // discovery.
        err = EAFNOSUPPORT;
        return -1;
    }
    int IrdaIasQueryOctets(int, const std::uint8_t*, const std::string&, const std::string&,
                           std::vector<std::uint8_t>&, int& err) override {
        err = EAFNOSUPPORT;
        return -1;
    }
    int IrdaSetNineWire(int, bool, int& err) override {
        err = EAFNOSUPPORT;
        return -1;
    }
    int Close(int fd) override { return ::close(fd); }
};

}  // namespace

ISocketApi& SystemSocketApi() {
    // Created on first use and kept until the program ends, so sockets can hold a reference to it.
    static PosixSocketApi api;
    return api;
}

// The api is kept by reference and must outlive the object, because the destructor may still close
// the descriptor through it.
CComlibSocket::CComlibSocket(std::uint32_t kind, ISocketApi& api) : api_(api) {
    FX_ENTRY(MainTrace(), "CComlibSocket::CComlibSocket(kind:0x%x)", kind);
    const std::uint32_t base = kind & ~kBindOnly;
    if (base == kTcp) {
        fd_ = api_.Socket(AF_INET, SOCK_STREAM, 0, lastError_);
    } else if (base == kIrda || base == kIrdaOld) {
        // For kIrda with kBindOnly, base is 2 and no socket is made, so fd_ stays -1.
        if (!(kind & kBindOnly)) fd_ = api_.Socket(kAfIrda, SOCK_STREAM, 0, lastError_);
    } else {
        lastError_ = EAFNOSUPPORT;
    }
    // A missing descriptor is expected for a bind-only IrDA object, whose status stays S_OK. A TCP
    // kind needs its socket even with the flag set.
    if (fd_ < 0 && !(base != kTcp && (kind & kBindOnly))) status_ = KLV_E_SOCKETNOTSUPPORTED;
    FX_RETURN_CODE(MainTrace(), "CComlibSocket::CComlibSocket", status_);
}

CComlibSocket::~CComlibSocket() {
    closesocket();
}

// Finds out by opening a socket of the family and closing it at once. The local err keeps the
// probe from changing lastError_.
bool CComlibSocket::IsSocketSupported(int family) {
    int err = 0;
    const int fd = api_.Socket(family, SOCK_STREAM, 0, err);
    if (fd < 0) return false;
    api_.Close(fd);
    return true;
}

int CComlibSocket::connect(std::uint32_t address, std::uint16_t port) {
    FX_ENTRY(IoTrace(), "CComlibSocket::connect(%u.%u.%u.%u:%u)", address >> 24,
             (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF, port);
    int r = api_.ConnectIpv4(fd_, address, port, lastError_);
    if (r == 0) {
        int ignored = 0;
        // Makes small writes go out without waiting to be combined. The connection works without
        // this option, so a failure changes neither the result nor lastError_.
        api_.SetNoDelay(fd_, ignored);
    }
    return FX_RETURN_INT(IoTrace(), "CComlibSocket::connect", r);
}

int CComlibSocket::connectIrda(const std::uint8_t deviceId[4], const std::string& service) {
    FX_ENTRY(IoTrace(), "CComlibSocket::connect(IrDA %02x%02x%02x%02x %s)", deviceId[0],
             deviceId[1], deviceId[2], deviceId[3], service.c_str());
    return FX_RETURN_INT(IoTrace(), "CComlibSocket::connect",
                         api_.ConnectIrda(fd_, deviceId, service, lastError_));
}

long CComlibSocket::send(const void* data, std::size_t count) {
    const long r = api_.Send(fd_, data, count, lastError_);
    IoTrace().Trace(9, "CComlibSocket::send %zu bytes -> %ld", count, r);
    // Dumps just the bytes that were accepted, which may be fewer than count.
    if (r > 0) IoTrace().TraceHex(9, data, static_cast<std::size_t>(r));
    return r;
}

long CComlibSocket::recv(void* buffer, std::size_t count) {
    const long r = api_.Recv(fd_, buffer, count, lastError_);
    IoTrace().Trace(9, "CComlibSocket::recv %zu bytes -> %ld", count, r);
    // The buffer holds received data only up to r; the rest was not filled by this call.
    if (r > 0) IoTrace().TraceHex(9, buffer, static_cast<std::size_t>(r));
    return r;
}

int CComlibSocket::waitReadable(std::uint32_t timeoutMs) {
    return api_.WaitReadable(fd_, timeoutMs, lastError_);
}

long CComlibSocket::available() {
    return api_.Available(fd_, lastError_);
}

int CComlibSocket::getDeviceList(std::vector<std::uint8_t>& list) {
    // The list comes back in packed form, for UnpackDeviceList to decode.
    const int r = api_.IrdaEnumDevices(fd_, list, lastError_);
    IoTrace().Trace(9, "CComlibSocket::getsockopt(IRLMP_ENUMDEVICES) -> %d, %zu bytes", r,
                    list.size());
    return r;
}

int CComlibSocket::iasQuery(const std::uint8_t deviceId[4], const std::string& className,
                            const std::string& attribute, std::vector<std::uint8_t>& octets) {
    const int r = api_.IrdaIasQueryOctets(fd_, deviceId, className, attribute, octets, lastError_);
    IoTrace().Trace(9, "CComlibSocket::getsockopt(IRLMP_IAS_QUERY %s/%s) -> %d", className.c_str(),
                    attribute.c_str(), r);
    return r;
}

int CComlibSocket::setNineWire(bool on) {
    const int r = api_.IrdaSetNineWire(fd_, on, lastError_);
    IoTrace().Trace(9, "CComlibSocket::setsockopt(IRLMP_9WIRE_MODE %d) -> %d", on ? 1 : 0, r);
    return r;
}

int CComlibSocket::closesocket() {
    if (fd_ < 0) return 0;
    // The result goes to the caller only; a failed close does not change lastError_.
    const int r = api_.Close(fd_);
    IoTrace().Trace(9, "CComlibSocket::closesocket -> %d", r);
    // Makes a second call, such as the one from the destructor, do nothing. Otherwise the same
    // number could be closed again after the system had given it to another file.
    fd_ = -1;
    return r;
}

}  // namespace fonexor
