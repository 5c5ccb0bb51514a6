#pragma once
// OBEX on a serial line without BFB framing: raises the line speed, switches the phone into its
// OBEX mode with "AT^SQWE=3", carries the packets as raw bytes and returns the phone to AT mode
// with the "+++" escape.

#include <cstdint>
#include <memory>
#include <string>

#include "obex/TransportLayer.h"
#include "platform/ISerialDevice.h"

namespace fonexor {

class CSerialPort;

class CObexSerialAdapter : public TransportLayer {
  public:
    // `lent`: the open device the connection already holds (left open); `opener` for tests.
    explicit CObexSerialAdapter(ISerialDevice* lent = nullptr, ISerialOpener* opener = nullptr);
    ~CObexSerialAdapter() override;

    std::string GetName() const override { return "CObexSerialAdapter"; }
    HRESULT Connect(const std::u16string& port) override;
    HRESULT Disconnect() override;
    HRESULT MTDisconnect() override;
    HRESULT ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t timeoutMs,
                   std::uint32_t capacity) override;
    HRESULT GetDeviceInfo(std::string& text) override;

    void SetDescription(std::string text) { description_ = std::move(text); }
    bool HasPort() const { return port_ != nullptr; }

  private:
    HRESULT _Send(const std::uint8_t* data, std::size_t count);
    HRESULT _Recv(std::uint8_t* to, std::size_t count, std::uint32_t timeoutMs);
    HRESULT _SyncBaudrate();
    void SetLineSpeed(std::uint32_t baud);
    HRESULT WriteText(std::string_view text);
    // Reads what arrives within the time-out; fails only when the port does.
    HRESULT ReadAnswer(std::string& text, std::size_t capacity, std::uint32_t timeoutMs);

    ISerialDevice* lent_;
    ISerialOpener* opener_;
    std::unique_ptr<CSerialPort> port_;
    std::string description_;
};

}  // namespace fonexor
