#pragma once
// OBEX over infra-red through IrDA sockets: IrCOMM in its 9-wire mode, the phone switched to OBEX
// mode with "AT^SQWE=3" and back with "+++", and discovery of phones in range. Current Linux
// kernels have no IrDA sockets, so on this system the factory reports "not supported"; the
// logic runs against any ISocketApi.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "obex/CComlibSocket.h"
#include "obex/TransportLayer.h"

namespace fonexor {

class CIrDASocket : public TransportLayer {
  public:
    explicit CIrDASocket(ISocketApi& api);

    std::string GetName() const override { return "CIrDASocket"; }
    // `device` is the 4-byte device id as 8 hex digits, as Discover reports it.
    HRESULT Connect(const std::u16string& device) override;
    HRESULT Disconnect() override;
    HRESULT MTDisconnect() override { return E_NOTIMPL; }
    HRESULT ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t timeoutMs,
                   std::uint32_t capacity) override;
    HRESULT GetDeviceInfo(std::string&) override { return E_NOTIMPL; }

    // Asks for the phones in range (3 tries, 300 ms apart). On success `deviceList` holds the
    // count and the 29-byte records, `deviceId` the first phone's id text.
    HRESULT Discover(std::vector<std::uint8_t>& deviceList, std::string& deviceId);
    const std::string& PhoneName() const { return phoneName_; }
    int OpenConnections() const { return connections_; }

    // Pure helpers.
    static std::string DeviceIdText(const std::uint8_t id[4]);
    static bool ParseDeviceId(std::u16string_view text, std::uint8_t id[4]);
    // The IrCOMM "Parameters" octets offer 9-wire mode (service-type record, bit 0x04).
    static bool OffersNineWire(const std::vector<std::uint8_t>& octets);
    // The phone's name without the maker's prefix.
    static std::string StripMakerPrefix(std::string name);
    static HRESULT DiscoveryError(std::uint32_t wsaError);

  private:
    HRESULT IrCOMMConnect(const std::uint8_t id[4]);
    HRESULT Send(const std::uint8_t* data, std::size_t count);
    HRESULT Recv(std::uint8_t* to, std::size_t count, std::uint32_t timeoutMs);
    // Sends, waits a second for the answer and discards it.
    void SendAndDiscardAnswer(const std::uint8_t* data, std::size_t count);

    ISocketApi& api_;
    std::unique_ptr<CComlibSocket> socket_;
    std::string phoneName_;
    bool switched_ = false;
    int connections_ = 0;
};

// KLV_E_IRDASOCKETNOTSUPPORTED when the system has no IrDA sockets; E_OUTOFMEMORY.
HRESULT CreateIrDASocketInstance(std::unique_ptr<CIrDASocket>& out,
                                 ISocketApi& api = SystemSocketApi());

}  // namespace fonexor
