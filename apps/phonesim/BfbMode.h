#pragma once

// The phone's side of the BFB link after "AT^SBFB=1": frames of at most 32 bytes, link checks,
// speed changes, AT lines in frames, and secured blocks that carry the OBEX packets, with
// acknowledgements and retransmission. Written independently of the PC's codec, so a fault in
// either shows up as a failed transfer instead of cancelling out.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "AtEngine.h"
#include "EventLoop.h"
#include "ObexServer.h"

namespace fonexor::phonesim {

// Faults of the BFB link, from --bfb-fault "name=value,...":
//   crc=N       every N-th response block first goes out with a corrupted byte
//   lose=N      every N-th response block is first not sent at all
//   dup=N       every N-th response block is sent twice
//   noack=N     every N-th request block is not acknowledged (the PC sends it again)
//   truncate=N  every N-th response block first goes out cut in half
//   slow=MS     every block is written MS after the previous one
//   irda        "at^sifs" answers IRDA: blocks travel without CRC and acknowledgement
//   refusespeed the speed change is not answered
//   deaf        data blocks are ignored: nothing is acknowledged or answered
//   retry=MS    how long to wait for an acknowledgement before sending a block again (500)
struct BfbFaults {
    int crc = 0, lose = 0, dup = 0, noAck = 0, truncate = 0, slowMs = 0, retryMs = 500;
    bool irda = false;
    bool refuseSpeed = false;
    bool deaf = false;
    std::string configure(const std::string& list);
};

std::uint16_t simCrc16X25(std::span<const std::uint8_t> bytes);

class BfbMode : public ByteMode, public std::enable_shared_from_this<BfbMode> {
  public:
    BfbMode(EventLoop& loop, SimLog& log, FileTree& tree, ObexFaults& obexFaults, BfbFaults faults)
        : loop_(loop), log_(log), server_(tree, log, obexFaults), faults_(faults) {}
    ~BfbMode() override;

    void onBytes(std::span<const std::uint8_t> bytes, ModeLink& link) override;
    void onHangup() override;

  private:
    void onFrame(std::uint8_t type, std::span<const std::uint8_t> payload);
    void onAtText(std::span<const std::uint8_t> text);
    void onFragment(std::span<const std::uint8_t> fragment);
    void onBlock();
    void sendFrame(std::uint8_t type, std::string_view payload);
    void sendBlock(bool first);
    void writeBlockBytes(const Bytes& block);
    void armRetry();
    void stopRetry();

    EventLoop& loop_;
    SimLog& log_;
    ObexServer server_;
    BfbFaults faults_;
    ModeLink* link_ = nullptr;
    bool leaving_ = false;

    Bytes header_;
    Bytes payload_;
    std::size_t want_ = 0;
    bool inFrame_ = false;
    std::string atLine_;

    Bytes block_;
    std::size_t blockTotal_ = 0;
    bool collecting_ = false;
    std::uint8_t expectedSeq_ = 0;
    std::uint8_t sendSeq_ = 0;
    long requestBlocks_ = 0;
    bool skippedAck_ = false;
    long responseBlocks_ = 0;

    Bytes pending_;  // the response block awaiting its acknowledgement
    bool awaitingAck_ = false;
    EventLoop::TimerId retryTimer_ = 0;
    int retries_ = 0;
};

}  // namespace fonexor::phonesim
