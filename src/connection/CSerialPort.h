#pragma once
// The byte pipe to a phone on a serial line: opens (or borrows) the port through the platform's
// serial-device layer, sets the fixed line configuration, finds the fastest speed at which the
// phone answers, and offers time-limited block reads and writes. It knows the two probe queries
// ("AT+CGMM", "AT+CGSN") and nothing else of AT or OBEX.
//
// Used by one thread at a time (the connection's worker). Times are milliseconds of the clock
// layer, so tests that speed the clock up also shorten every wait here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "automation/HResult.h"
#include "platform/Event.h"
#include "platform/ISerialDevice.h"

namespace fonexor {

// Set by the IrMC service to stop a running discovery; ports hold it open while they live.
inline constexpr const char* kCancelDiscoverEventName =
    "CancelDiscoverEvent_{3F6A2C1D-8B47-4E95-A0D3-5C7E9B1F2846}";

class CSerialPort {
  public:
    // `portName` is "COMn". With `lent` the object uses that open device and never closes it;
    // without it, it opens the port through `opener` (the process's port map when null). Check
    // IsOpen() and GetLastError() afterwards: ERROR_ACCESS_DENIED means the port is held
    // elsewhere (KLV_E_PORTUSED), any other error an invalid port (KLV_E_INVALIDPORT).
    CSerialPort(const std::string& portName, bool irComPort, ISerialDevice* lent = nullptr,
                ISerialOpener* opener = nullptr);
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // --- reads and writes ---------------------------------------------------------------
    // Waits up to 2 x timeOut for the first data, then returns what has arrived (up to the
    // capacity in `length`; out: bytes read). S_OK, KLV_E_TIMEOUT, KLV_E_NOCONNECTION (device
    // gone), E_FAIL, or E_ABORT when the port is not open.
    virtual HRESULT ReadCommBlock(void* buffer, size_t& length, uint32_t timeOut);
    // Short read without time-out: polls up to four times 200 ms; with `readMore`, reads once
    // more if data follows within 50 ms. Returns the bytes read.
    enum class ReadMore : bool { No, Yes };
    virtual size_t ReadCommBlock(void* buffer, size_t toRead, ReadMore readMore);
    // Reads until `length` bytes arrived or `timeOut` passed. S_OK, S_FALSE (a read failed; what
    // came is returned), KLV_E_TIMEOUT, or E_ABORT when the port is not open.
    virtual HRESULT ReadCommBlock4Obex(void* buffer, size_t& length, uint32_t timeOut);
    // Returns the bytes written (0 when the port is not open or the write failed).
    virtual size_t WriteCommBlock(const void* buffer, size_t toWrite);
    virtual int ProcessData() { return 0; }
    // Line events: arm, wait up to `ms` for one, fetch the captured mask.
    virtual bool WaitCommEvent();
    virtual bool WaitForCommEvent(uint32_t ms);
    virtual uint32_t CheckForCommEvent(bool wait);

    // Discards input that is already queued (stale replies) without waiting.
    size_t DrainInput();

    // --- speed search and probes --------------------------------------------------------
    // S_OK: a working rate was found and set; S_FALSE: no rate of the ladder answered; E_FAIL:
    // quick sync is on and the stored rate did not answer; KLV_E_NOCONNECTION: the port is not
    // open and nothing answers at 19200.
    HRESULT SyncBaudrate(bool skipStored);
    HRESULT SyncBaudrateForDiscover();
    // Reconfigures the line and probes the phone (up to two tries); true when it answered.
    bool ResetPort(uint32_t baudRate, uint8_t byteSize, SerialParity parity,
                   SerialStopBits stopBits);
    bool WaitForOK() { return GetMobilePhoneName(); }
    bool GetMobilePhoneName();
    bool GetMobileIMEI();
    bool CheckHigherBaudratePossible(uint32_t& usedBaudrate);
    static uint32_t GetSlowerBaudrate(uint32_t rate);
    static uint32_t GetMaxBaudrate4PC() { return 921600; }

    // --- thin wrappers over the device (false and a recorded last error on failure) -----
    bool SetBaudRate(uint32_t rate);
    bool SetParityDataStop(SerialParity parity, uint8_t dataBits, SerialStopBits stopBits);
    // Mode bit 0: DSR/DTR handshake, bit 1: CTS/RTS handshake, bit 4: XON/XOFF both ways.
    bool SetFlowControl(uint32_t mode, uint16_t xonLimit, uint16_t xoffLimit, uint8_t xonChar,
                        uint8_t xoffChar);
    bool SetBufferSizes(uint32_t inQueue, uint32_t outQueue);
    bool SetReadTimeouts(uint32_t interval, uint32_t multiplier, uint32_t constant);
    bool SetWriteTimeouts(uint32_t multiplier, uint32_t constant);
    bool PurgeCommPort(uint32_t flags);
    // kModem* bits; false when the device has no modem lines (a pty without line-state channel).
    bool GetCommPortModemStatus(uint32_t& status);
    bool ClearPort();
    bool SetBreak(bool on);

    // --- state --------------------------------------------------------------------------
    bool IsOpen() const { return device_ != nullptr; }
    uint32_t GetLastError() const { return lastError_; }
    // A read or write found the device gone (hang-up, unplug): nothing more will pass.
    bool IsDeviceLost() const { return lost_; }
    ISerialDevice* Device() const { return device_; }
    const std::string& PortName() const { return portName_; }
    int32_t PortNumber() const { return portNumber_; }
    bool IsIrComPort() const { return irComPort_; }
    bool IsBluetooth() const { return bluetooth_; }
    uint32_t BaudRate() const { return baudRate_; }
    void SetQuickSync(bool on) { quickSync_ = on; }
    // What the probe and the IMEI query read (empty until they succeeded).
    const std::string& ModelName() const { return modelName_; }
    const std::string& Imei() const { return imei_; }

    // The process-wide IMEI of the phone last identified; the stored speed is only tried for it.
    static std::string LastImei();
    static void ClearLastImei();

    // The port number of a name: the digits after "COM"/"com", else the whole name as a number.
    static int32_t PortNumberOf(const std::string& portName);

    // How long closing an owned Bluetooth port waits for the stack to let go (10000 ms).
    static void SetBluetoothCloseDelayForTesting(uint32_t ms);

  private:
    bool Fail(bool result);
    // Sends a probe command and collects its reply until a final line or 2 x 700 ms.
    bool Probe(const char* command, std::string& reply);
    void TraceBytes(const char* what, const void* bytes, size_t count);

    std::string modelName_;
    std::string imei_;
    std::string portName_;
    int32_t portNumber_ = 0;
    std::unique_ptr<ISerialDevice> owned_;
    ISerialDevice* device_ = nullptr;
    uint32_t lastError_ = 0;
    bool irComPort_ = false;
    bool bluetooth_ = false;
    uint32_t baudRate_ = 0;
    bool quickSync_ = false;
    bool lost_ = false;
    std::shared_ptr<Event> disconnectEvent_;
    std::shared_ptr<Event> cancelDiscoverEvent_;
    // Line events: set when a read completed, taken by CheckForCommEvent.
    std::mutex eventLock_;
    uint32_t eventMask_ = 0;
    uint32_t eventBase_ = 0;
    bool eventArmed_ = false;
    bool readCompleted_ = false;
    static constexpr int kProbeAttempts = 2;
};

}  // namespace fonexor
