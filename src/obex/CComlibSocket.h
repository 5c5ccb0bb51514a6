#pragma once
// A thin traced wrapper over the socket interface of the system. Every call goes through an
// ISocketApi, so tests can stand in for the system (IrDA sockets do not exist on current Linux
// kernels, but discovery and the device records are still exercised through a fake).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "automation/HResult.h"

namespace fonexor {

// Windows socket error numbers, which clients know from the result codes.
inline constexpr std::uint32_t kWsaEFault = 10014;
inline constexpr std::uint32_t kWsaENetDown = 10050;
inline constexpr std::uint32_t kWsaENetUnreach = 10051;
inline constexpr std::uint32_t kWsaEConnReset = 10054;
inline constexpr std::uint32_t kWsaETimedOut = 10060;
inline constexpr std::uint32_t kWsaEConnRefused = 10061;
inline constexpr std::uint32_t kWsaEHostUnreach = 10065;
inline constexpr std::uint32_t kWsaEAfNoSupport = 10047;

// errno -> Windows socket error number (the errno itself plus 10000 when there is no match).
std::uint32_t WsaErrorFromErrno(int err);

inline constexpr int kAfIrda = 26;  // the IrDA address family as the protocol knows it

// One IrDA device record as discovery reports it (29 bytes packed: id, name, hints, charset).
inline constexpr std::size_t kIrdaDeviceRecordSize = 29;
struct IrdaDeviceRecord {
    std::uint8_t deviceId[4]{};
    char name[22]{};
    std::uint8_t hints1 = 0;
    std::uint8_t hints2 = 0;
    std::uint8_t charSet = 0;
};
// A device list: 32-bit little-endian count, then the packed records.
std::vector<std::uint8_t> PackDeviceList(const std::vector<IrdaDeviceRecord>& devices);
std::vector<IrdaDeviceRecord> UnpackDeviceList(const std::vector<std::uint8_t>& bytes);

class ISocketApi {
  public:
    virtual ~ISocketApi() = default;
    // Each returns -1 and sets the error (errno numbering) on failure.
    virtual int Socket(int family, int type, int protocol, int& err) = 0;
    virtual int ConnectIpv4(int fd, std::uint32_t addressHostOrder, std::uint16_t port,
                            int& err) = 0;
    virtual int ConnectIrda(int fd, const std::uint8_t deviceId[4], const std::string& service,
                            int& err) = 0;
    virtual long Send(int fd, const void* data, std::size_t count, int& err) = 0;
    virtual long Recv(int fd, void* buffer, std::size_t count, int& err) = 0;
    // Waits up to timeoutMs for input (or a hang-up); 1 ready, 0 time-out, -1 error.
    virtual int WaitReadable(int fd, std::uint32_t timeoutMs, int& err) = 0;
    // Bytes waiting (FIONREAD), -1 on error.
    virtual long Available(int fd, int& err) = 0;
    virtual int SetNoDelay(int fd, int& err) = 0;
    // IrDA options: discovery (device list bytes), the IAS query for an octet sequence, 9-wire
    // mode.
    virtual int IrdaEnumDevices(int fd, std::vector<std::uint8_t>& deviceList, int& err) = 0;
    virtual int IrdaIasQueryOctets(int fd, const std::uint8_t deviceId[4],
                                   const std::string& className, const std::string& attribute,
                                   std::vector<std::uint8_t>& octets, int& err) = 0;
    virtual int IrdaSetNineWire(int fd, bool on, int& err) = 0;
    virtual int Close(int fd) = 0;
};

// The system's sockets (IrDA calls fail with EAFNOSUPPORT here).
ISocketApi& SystemSocketApi();

class CComlibSocket {
  public:
    enum Kind : std::uint32_t { kIrdaOld = 1, kIrda = 2, kTcp = 3, kBindOnly = 0x80000000u };

    // Creates the socket of the kind; Status() tells whether that worked.
    CComlibSocket(std::uint32_t kind, ISocketApi& api = SystemSocketApi());
    ~CComlibSocket();
    CComlibSocket(const CComlibSocket&) = delete;
    CComlibSocket& operator=(const CComlibSocket&) = delete;

    // S_OK, or KLV_E_SOCKETNOTSUPPORTED when the library or the socket is not there.
    HRESULT Status() const { return status_; }
    int LastError() const { return lastError_; }  // errno numbering
    bool IsSocketSupported(int family);

    int connect(std::uint32_t addressHostOrder, std::uint16_t port);
    int connectIrda(const std::uint8_t deviceId[4], const std::string& service);
    long send(const void* data, std::size_t count);
    long recv(void* buffer, std::size_t count);
    int waitReadable(std::uint32_t timeoutMs);
    long available();
    int getDeviceList(std::vector<std::uint8_t>& list);
    int iasQuery(const std::uint8_t deviceId[4], const std::string& className,
                 const std::string& attribute, std::vector<std::uint8_t>& octets);
    int setNineWire(bool on);
    int closesocket();

  private:
    ISocketApi& api_;
    int fd_ = -1;
    int lastError_ = 0;
    HRESULT status_ = S_OK;
};

}  // namespace fonexor
