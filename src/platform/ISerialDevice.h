#pragma once
// The serial-device boundary: everything the connection layer does to a tty goes through this
// interface, so tests can put a scripted phone behind it and the termios code stays in one place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fonexor {

// Modem status bits, as the callers test them (DSR is the phone-attached line).
inline constexpr uint32_t kModemCts = 0x10;
inline constexpr uint32_t kModemDsr = 0x20;
inline constexpr uint32_t kModemRing = 0x40;
inline constexpr uint32_t kModemDcd = 0x80;

// Purge flags; 15 aborts and clears both directions.
inline constexpr uint32_t kPurgeTxAbort = 0x1;
inline constexpr uint32_t kPurgeRxAbort = 0x2;
inline constexpr uint32_t kPurgeTxClear = 0x4;
inline constexpr uint32_t kPurgeRxClear = 0x8;
inline constexpr uint32_t kPurgeAll = 0xF;

enum class SerialParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class SerialStopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };
// A control line is held low, held high, or driven by the driver's handshake.
enum class SerialLineControl : uint8_t { Off = 0, On = 1, Handshake = 2 };

struct SerialLineSettings {
    uint32_t baudRate = 19200;
    uint8_t dataBits = 8;
    SerialParity parity = SerialParity::None;
    SerialStopBits stopBits = SerialStopBits::One;
    bool parityCheck = false;
    bool ctsOutputFlow = false;
    // No termios equivalent; kept so that the settings read back as they were written.
    bool dsrOutputFlow = false;
    SerialLineControl dtr = SerialLineControl::On;
    SerialLineControl rts = SerialLineControl::On;
    bool xonXoff = false;
    uint8_t xonChar = 17;
    uint8_t xoffChar = 19;
    uint16_t xonLimit = 0;
    uint16_t xoffLimit = 0;

    bool operator==(const SerialLineSettings&) const = default;
};

// The line the phone links run on: the given framing with no parity check and no flow control
// of any kind (nothing can hold the data up), RTS high, DTR low.
inline void SetPlainLine(SerialLineSettings& s, uint32_t baudRate, uint8_t dataBits = 8,
                         SerialParity parity = SerialParity::None,
                         SerialStopBits stopBits = SerialStopBits::One) {
    s.baudRate = baudRate;
    s.dataBits = dataBits;
    s.parity = parity;
    s.stopBits = stopBits;
    s.parityCheck = false;
    s.ctsOutputFlow = false;
    s.dsrOutputFlow = false;
    s.rts = SerialLineControl::On;
    s.dtr = SerialLineControl::Off;
    s.xonXoff = false;
    s.xonLimit = 0;
    s.xoffLimit = 0;
    s.xonChar = 0;
    s.xoffChar = 0;
}

enum class SerialIoStatus {
    Ok,      // `count` bytes moved
    Lost,    // the device went away (hang-up, unplug); nothing more will come
    Failed,  // another error; see `error`
};

struct SerialIoResult {
    SerialIoStatus status = SerialIoStatus::Ok;
    size_t count = 0;
    int error = 0;  // errno of a failure
};

class ISerialDevice {
  public:
    virtual ~ISerialDevice() = default;

    // The device path it was opened from (for traces).
    virtual const std::string& Path() const = 0;

    virtual bool GetLine(SerialLineSettings& settings) = 0;
    virtual bool SetLine(const SerialLineSettings& settings) = 0;
    virtual bool Purge(uint32_t flags) = 0;
    virtual bool SetBreak(bool on) = 0;
    // kModem* bits; nullopt when the device has neither modem lines nor a line-state channel.
    virtual std::optional<uint32_t> ModemStatus() = 0;

    // Bytes waiting in the input queue, or -1 when the device is gone.
    virtual long QueuedBytes() = 0;
    // Takes what is queued, up to `capacity`, without waiting (count 0 when nothing is there).
    virtual SerialIoResult Read(void* buffer, size_t capacity) = 0;
    // Writes all bytes, waiting at most `timeoutMs` in total for the driver to take them.
    virtual SerialIoResult Write(const void* data, size_t count, uint32_t timeoutMs) = 0;
    // Waits until input is queued, the device is gone, or `timeoutMs` passed; true when there is
    // something to read (or a hang-up to report).
    virtual bool WaitReadable(uint32_t timeoutMs) = 0;
    // Waits until the modem status changes or `timeoutMs` passed; true on a change.
    virtual bool WaitModemChange(uint32_t timeoutMs) = 0;

    // errno of the last failed operation.
    virtual int LastErrno() const = 0;
};

// What the port map says about a port besides its device.
struct SerialPortFlags {
    bool virtualPort = false;  // IrCOMM-like: line settings untouched, no speed search
    bool bluetooth = false;    // closing waits until the stack has let go of the link
};

// Opens serial devices by their "COMn" port names.
class ISerialOpener {
  public:
    virtual ~ISerialOpener() = default;
    virtual SerialPortFlags Flags(const std::string& portName) = 0;
    // On failure returns null and sets `lastError`: ERROR_ACCESS_DENIED when another process holds
    // the port (the callers report KLV_E_PORTUSED), ERROR_FILE_NOT_FOUND for an unmapped name or a
    // missing device, ERROR_GEN_FAILURE otherwise.
    virtual std::unique_ptr<ISerialDevice> Open(const std::string& portName,
                                                uint32_t& lastError) = 0;
};

}  // namespace fonexor
