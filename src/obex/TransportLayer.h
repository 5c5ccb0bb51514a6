#pragma once
// The transport under one OBEX link: BFB over a serial line, plain OBEX on a serial line, IrDA
// or TCP. Every operation runs on the connection's worker thread.

#include <cstdint>
#include <string>

#include "automation/HResult.h"

namespace fonexor {

class TransportLayer {
  public:
    virtual ~TransportLayer() = default;

    // The class name; the connection manager compares it to decide whether to keep a transport.
    virtual std::string GetName() const = 0;
    // `port` names the port or device (UTF-16).
    virtual HRESULT Connect(const std::u16string& port) = 0;
    // Orderly close initiated by the PC.
    virtual HRESULT Disconnect() = 0;
    // Close after the phone side ended the link.
    virtual HRESULT MTDisconnect() = 0;
    // Sends `length` bytes of `buffer` (one request packet) and receives one response packet
    // into the same buffer, updating `length`. `capacity` is the size of the buffer; a response
    // that does not fit is a broken link, never an overrun.
    virtual HRESULT ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t timeoutMs,
                           std::uint32_t capacity) = 0;
    // A short device description (the model name where the transport knows it).
    virtual HRESULT GetDeviceInfo(std::string& text) = 0;
};

// The named disconnect event (manual reset, held open by the BFB layer): set when the phone side
// ends a BFB link, so that waits for a response end at once and the packet layer aborts the
// exchange. The IrMC cancel check opens it by the same name.
inline constexpr const char* kDisconnectEventName =
    "DisconnectEvent_{6B1C93E2-4F0A-4D8E-9C57-2A7D1E08B3F4}";

}  // namespace fonexor
