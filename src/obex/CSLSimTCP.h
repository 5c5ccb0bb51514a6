#pragma once
// OBEX packets as raw bytes over TCP to a configured host and port (by default a phone
// simulator on this computer): user settings "Host" (dotted IPv4, "." or ",") and "Service".

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "obex/CComlibSocket.h"
#include "obex/TransportLayer.h"

namespace fonexor {

class CSLSimTCP : public TransportLayer {
  public:
    explicit CSLSimTCP(ISocketApi& api = SystemSocketApi()) : api_(api) {}
    ~CSLSimTCP() override;

    std::string GetName() const override { return "CSLSimTCP"; }
    HRESULT Connect(const std::u16string& port) override;
    HRESULT Disconnect() override;
    HRESULT MTDisconnect() override { return Disconnect(); }
    HRESULT ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t timeoutMs,
                   std::uint32_t capacity) override;
    HRESULT GetDeviceInfo(std::string&) override { return E_NOTIMPL; }

    // "a.b.c.d" with "." or "," between the numbers -> address in host order.
    static std::optional<std::uint32_t> ParseHost(std::string_view text);
    // The configured endpoint (defaults 127.0.0.1:650).
    static void ReadEndpoint(std::uint32_t& address, std::uint16_t& port);

  private:
    HRESULT ReadExact(std::uint8_t* to, std::size_t count, std::uint32_t timeoutMs);

    ISocketApi& api_;
    std::unique_ptr<CComlibSocket> socket_;
};

}  // namespace fonexor
