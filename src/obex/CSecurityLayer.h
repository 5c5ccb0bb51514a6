#pragma once
// OBEX over a serial line in BFB framing: switches the phone into BFB mode with speed
// negotiation, carries each OBEX packet as one secured block with sequence number and CRC,
// acknowledges the phone's blocks and repeats its own until they are acknowledged.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "obex/Bfb.h"
#include "obex/CSerialInterface.h"
#include "obex/TransportLayer.h"
#include "platform/Event.h"

namespace fonexor {

class CSecurityLayer : public TransportLayer, private ISerialInterfaceOwner {
  public:
    enum State : int { kIdle = 0, kReceiving = 1, kSending = 3 };

    // With `lent` the layer uses that open device (and leaves it open); otherwise it opens the
    // port by name through `opener` (the process's port map when null).
    explicit CSecurityLayer(ISerialDevice* lent = nullptr, ISerialOpener* opener = nullptr);
    ~CSecurityLayer() override;

    std::string GetName() const override { return "CSecurityLayer"; }
    HRESULT Connect(const std::u16string& port) override;
    HRESULT Disconnect() override;
    HRESULT MTDisconnect() override;
    HRESULT ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t timeoutMs,
                   std::uint32_t capacity) override;
    HRESULT GetDeviceInfo(std::string& text) override;

    bool NoCrc() const { return noCrc_; }
    bool Connected() const { return connected_; }
    std::uint32_t NegotiatedSpeed() const { return negotiatedSpeed_; }
    int State() const { return state_; }

    static constexpr std::uint32_t kAckTimeoutMs = 4000;

  private:
    // ISerialInterfaceOwner, on the receive thread.
    void TempCollector(std::span<const std::uint8_t> fragment) override;
    void BFBReceiver(const bfb::Frame& frame) override { GeneralBFBReceiver(frame); }
    void ATCollector(std::span<const std::uint8_t> text) override;
    void OnIdle() override;
    void OnLost() override;

    void Collector(std::span<const std::uint8_t> fragment);
    void ReceiveStateHandler(const std::vector<std::uint8_t>& block);
    void IdleStateHandler(const std::vector<std::uint8_t>& block);
    void GeneralBFBReceiver(const bfb::Frame& frame);
    void ReceiveTimeout();
    void SendAck();
    HRESULT SendSLBlock(std::span<const std::uint8_t> block);
    bool strstrCS(std::string_view text);
    void ClearResponse();
    void SetSpeed(std::uint32_t baud);
    // Waits for the data event or the disconnect event: 0 data, 1 disconnect, -1 time-out.
    int WaitData(std::uint32_t ms);
    std::uint32_t ConfiguredSpeed() const;

    CSerialInterface serial_;
    ISerialDevice* lent_;
    std::shared_ptr<Event> disconnectEvent_;
    Event dataEvent_{false};
    Event ackEvent_{false};

    std::mutex lock_;  // block buffer, response buffer, delivered block
    bfb::BlockCollector collector_;
    std::uint32_t fragmentDeadline_ = 0;
    bool fragmentTimerRunning_ = false;
    std::vector<std::uint8_t> delivered_;  // the data of the last accepted block
    bool haveBlock_ = false;
    std::string response_;  // at most 31 characters
    bool receiveTimeout_ = false;
    bool lost_ = false;

    std::string model_;
    std::atomic<bool> noCrc_{false};      // read by the receive thread
    std::atomic<bool> connected_{false};  // MTDisconnect may come from another thread
    std::atomic<int> state_{kIdle};
    std::atomic<std::uint8_t> expectedSeq_{0};  // the receive thread's
    std::uint8_t sendSeq_ = 0;
    std::uint32_t negotiatedSpeed_ = 0;
};

}  // namespace fonexor
