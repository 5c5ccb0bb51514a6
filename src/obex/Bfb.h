#pragma once
// BFB link framing: 3-byte-header frames of at most 32 payload bytes, and the secured (SL) blocks
// that carry one OBEX packet each inside frames of type 0x16. Pure codecs, no I/O.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace fonexor::bfb {

inline constexpr std::uint8_t kFrameSpeed = 0x01;
inline constexpr std::uint8_t kFrameLinkCheck = 0x02;
inline constexpr std::uint8_t kFrameAt = 0x06;
inline constexpr std::uint8_t kFrameBlock = 0x16;

inline constexpr std::size_t kMaxFramePayload = 32;
inline constexpr std::size_t kMaxBlockData = 16390;
inline constexpr std::size_t kBlockOverhead = 7;  // type, complement, seq, length(2), crc(2)
inline constexpr std::size_t kMaxBlock = kMaxBlockData + kBlockOverhead;  // 16397
inline constexpr std::size_t kSendBufferSize = 17936;

inline constexpr std::uint8_t kBlockAck = 0x01;
inline constexpr std::uint8_t kBlockFirst = 0x02;  // data block with sequence number 0
inline constexpr std::uint8_t kBlockData = 0x03;

// The acknowledgement block and the whole frame that carries it.
inline constexpr std::uint8_t kAckBlock[] = {0x01, 0xFE};
inline constexpr std::uint8_t kAckFrame[] = {0x16, 0x02, 0x14, 0x01, 0xFE};

inline bool IsValidHeader(std::uint8_t type, std::uint8_t len, std::uint8_t check) {
    return len <= kMaxFramePayload && static_cast<std::uint8_t>(type ^ len) == check;
}

// One frame; payload must not exceed 32 bytes.
std::vector<std::uint8_t> EncodeFrame(std::uint8_t type, std::span<const std::uint8_t> payload);

// Cuts a block into 0x16 frames, appended to out (all frames of one block go out in one write).
void AppendBlockFrames(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> FrameBlock(std::span<const std::uint8_t> block);

// A data block: type by sequence number, length big-endian, data, and the CRC (low byte first)
// over sequence number, length and data unless withCrc is false.
std::vector<std::uint8_t> BuildDataBlock(std::uint8_t seq, std::span<const std::uint8_t> data,
                                         bool withCrc = true);

// Speed code bytes of the speed-change frame (payload 0xC0 + code).
std::vector<std::uint8_t> SpeedChangePayload(std::uint32_t bitsPerSecond);

struct Frame {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
};

// Splits a byte stream into frames. An invalid header is skipped one byte at a time; Reset()
// drops a partial frame (the line went quiet mid-frame).
class Deframer {
  public:
    using Sink = std::function<void(const Frame&)>;
    explicit Deframer(Sink sink) : sink_(std::move(sink)) {}

    void Feed(std::span<const std::uint8_t> bytes);
    void Reset();
    bool Idle() const { return have_ == 0; }

  private:
    Sink sink_;
    std::uint8_t header_[3]{};
    std::size_t have_ = 0;  // header bytes, then 3 + payload bytes
    Frame frame_;
};

// Gathers SL block pieces (payloads of 0x16 frames) into complete blocks.
class BlockCollector {
  public:
    enum class Result { Dropped, InProgress, Complete };

    // Feed one fragment; on Complete, Block() holds exactly the announced total.
    Result Feed(std::span<const std::uint8_t> fragment);
    // The fragment timer ran out. The partial block is kept for a slow line, but the next
    // fragment that opens a block starts afresh: a retransmission is never appended to stale bytes.
    void Expire() { stale_ = inProgress_; }
    // Forgets any partial block.
    void Reset();

    bool InProgress() const { return inProgress_; }
    std::size_t ExpectedTotal() const { return total_; }
    const std::vector<std::uint8_t>& Block() const { return block_; }

    // Fragment timer for a block of the given total: ten times its transfer at 115200 bit/s.
    static unsigned FragmentTimeoutMs(std::size_t total);

  private:
    bool inProgress_ = false;
    bool stale_ = false;
    std::size_t total_ = 0;
    std::vector<std::uint8_t> block_;
};

// A complete block as received, after the outer checks.
struct BlockView {
    std::uint8_t type = 0;
    std::uint8_t seq = 0;
    std::span<const std::uint8_t> data;  // the OBEX packet
};

// Interprets a complete block (data or acknowledgement). nullopt for malformed ones.
std::optional<BlockView> ParseBlock(std::span<const std::uint8_t> block);

}  // namespace fonexor::bfb
