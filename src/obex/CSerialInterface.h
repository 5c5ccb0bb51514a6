#pragma once
// The port under the BFB layer: opens (or borrows) the serial device, writes bytes under a lock,
// and runs the receive thread that cuts the incoming bytes into AT text or BFB frames and hands
// them to its owner.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "automation/HResult.h"
#include "obex/Bfb.h"
#include "platform/ISerialDevice.h"

namespace fonexor {

// What the receive thread reports to the layer above.
class ISerialInterfaceOwner {
  public:
    virtual ~ISerialInterfaceOwner() = default;
    virtual void TempCollector(
        std::span<const std::uint8_t> fragment) = 0;                   // a 0x16 frame's payload
    virtual void BFBReceiver(const bfb::Frame& frame) = 0;             // 0x01, 0x02, 0x06 frames
    virtual void ATCollector(std::span<const std::uint8_t> text) = 0;  // AT mode bytes
    // Run by the receive thread between reads (fragment timer).
    virtual void OnIdle() = 0;
    // The device went away (hang-up, unplug).
    virtual void OnLost() = 0;
};

class CSerialInterface {
  public:
    explicit CSerialInterface(ISerialInterfaceOwner& owner, ISerialOpener* opener = nullptr)
        : owner_(owner), opener_(opener) {}
    ~CSerialInterface();
    CSerialInterface(const CSerialInterface&) = delete;
    CSerialInterface& operator=(const CSerialInterface&) = delete;

    // Opens the port by name, or uses `lent` (never closed here). KLV_E_PORTUSED,
    // KLV_E_INVALIDPORT, STG_E_MEDIUMFULL (no receive thread).
    HRESULT OpenConnection(const std::string& portName, ISerialDevice* lent);
    void CloseConnection();
    bool IsOpen() const { return device_ != nullptr; }

    // 8 data bits, no parity, one stop bit; DTR off, RTS on, no flow control.
    bool SerialSettings(std::uint32_t baudRate);
    bool SetBreak(bool on) { return device_ && device_->SetBreak(on); }

    // Writes all bytes under the write lock. KLV_E_NOCONNECTION when the port is not open;
    // write failures are not reported (the acknowledgement time-outs notice them).
    HRESULT SendBlock(std::span<const std::uint8_t> bytes);
    HRESULT SendBFB(std::uint8_t type, std::span<const std::uint8_t> payload);

    void BFBOn() { bfbMode_ = true; }
    void BFBOff() { bfbMode_ = false; }

    // Park the receive thread around line changes, so no read is in progress meanwhile.
    void StopReceiver();
    void RunReceiver();

  private:
    void ReceiveThread();

    ISerialInterfaceOwner& owner_;
    ISerialOpener* opener_;
    std::unique_ptr<ISerialDevice> owned_;
    ISerialDevice* device_ = nullptr;
    std::mutex writeLock_;
    std::thread thread_;
    std::atomic<bool> open_{false};
    std::atomic<bool> bfbMode_{false};
    std::mutex parkLock_;
    std::condition_variable parkCv_;
    bool runRequested_ = true;
    bool parked_ = false;
};

}  // namespace fonexor
