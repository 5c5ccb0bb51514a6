/*
 * Packs and unpacks the two layers of the BFB link. On the way out, BuildDataBlock wraps data into
 * a block and AppendBlockFrames cuts that into small frames. On the way in, Deframer finds frames
 * in the byte stream, BlockCollector joins their payloads up to the length announced at the start,
 * and ParseBlock picks out the fields. Deframer and BlockCollector keep state between calls; the
 * other functions depend on their arguments alone.
 */
#include "obex/Bfb.h"

#include <algorithm>

#include "obex/Crc16X25.h"

namespace fonexor::bfb {

std::vector<std::uint8_t> EncodeFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    // A longer payload is cut to 32 bytes without an error. The third header byte is type XOR
    // length, so type 0x16 with 2 bytes gives 0x14.
    const auto n = static_cast<std::uint8_t>(std::min(payload.size(), kMaxFramePayload));
    std::vector<std::uint8_t> out{type, n, static_cast<std::uint8_t>(type ^ n)};
    out.insert(out.end(), payload.begin(), payload.begin() + n);
    return out;
}

void AppendBlockFrames(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out) {
    // Rounds up to whole frames of 3 header bytes each. A 40-byte block needs 2 frames and 46
    // bytes; the largest block, 16397 bytes, needs 513 frames and 17936 bytes, which equals
    // kSendBufferSize.
    out.reserve(out.size() + block.size() +
                3 * ((block.size() + kMaxFramePayload - 1) / kMaxFramePayload));
    for (std::size_t pos = 0; pos < block.size(); pos += kMaxFramePayload) {
        const auto n = static_cast<std::uint8_t>(std::min(kMaxFramePayload, block.size() - pos));
        out.push_back(kFrameBlock);
        out.push_back(n);
        out.push_back(static_cast<std::uint8_t>(kFrameBlock ^ n));
        out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(pos),
                   block.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
}

std::vector<std::uint8_t> FrameBlock(std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> out;
    AppendBlockFrames(block, out);
    return out;
}

std::vector<std::uint8_t> BuildDataBlock(std::uint8_t seq, std::span<const std::uint8_t> data,
                                         bool withCrc) {
    // Data beyond kMaxBlockData is left out without an error. The limit also keeps len within the
    // two length bytes.
    const std::size_t len = std::min(data.size(), kMaxBlockData);
    std::vector<std::uint8_t> block;
    block.reserve(len + kBlockOverhead);
    const std::uint8_t type = seq == 0 ? kBlockFirst : kBlockData;
    block.push_back(type);
    block.push_back(static_cast<std::uint8_t>(~type));
    block.push_back(seq);
    block.push_back(static_cast<std::uint8_t>(len >> 8));
    block.push_back(static_cast<std::uint8_t>(len));
    block.insert(block.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
    if (withCrc) {
        // Skips the type and its complement, and must run before the CRC bytes are added. A block
        // built without them is two bytes shorter than ParseBlock requires.
        const std::uint16_t crc = CalcCRC(std::span(block).subspan(2));
        block.push_back(static_cast<std::uint8_t>(crc));
        block.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    return block;
}

std::vector<std::uint8_t> SpeedChangePayload(std::uint32_t bitsPerSecond) {
    switch (bitsPerSecond) {
        case 115200:
            return {0xC0, 0x0D, 0xD2, 0x2B};
        case 200000:
            return {0xC0, 0x0C, 0x90, 0x2B};
        case 400000:
            return {0xC0, 0x4C, 0x90, 0x2B};
        // Speeds without a case of their own share this answer; there is no error result.
        default:
            return {0xC0, 0xCA, 0x89, 0xCF};
    }
}

void Deframer::Feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        // While have_ is below 3 the header is being filled; from 3 on, bytes belong to the
        // payload. The count survives the call, so a frame may arrive in several pieces.
        if (have_ < 3) {
            header_[have_++] = b;
            if (have_ < 3) continue;
            // Resynchronise one byte at a time until a valid header lines up.
            while (have_ == 3 && !IsValidHeader(header_[0], header_[1], header_[2])) {
                // For the input 00 16 02 14, the header 00 16 02 fails the check and 00 is
                // dropped; 14 then completes the valid header 16 02 14.
                header_[0] = header_[1];
                header_[1] = header_[2];
                have_ = 2;
            }
            if (have_ < 3) continue;
            frame_.type = header_[0];
            frame_.payload.clear();
            // A frame with length 0 is complete with its header and falls through to the sink.
            if (header_[1] != 0) continue;
        } else {
            frame_.payload.push_back(b);
            ++have_;
            if (frame_.payload.size() < header_[1]) continue;
        }
        // Cleared before the call, so Idle() is already true inside the sink. The sink gets a
        // reference to frame_, which the next frame overwrites, so it must copy what it wants to
        // keep.
        have_ = 0;
        sink_(frame_);
    }
}

void Deframer::Reset() {
    have_ = 0;
    frame_.payload.clear();
}

namespace {

// The total of the block a fragment opens, or 0 when it opens none.
std::size_t OpenedTotal(std::span<const std::uint8_t> fragment) {
    if (fragment.size() < 2) return 0;
    const std::uint8_t t = fragment[0];
    if ((t | fragment[1]) != 0xFF) return 0;
    if (t == kBlockAck) return 2;
    // The length is in bytes 3 and 4, so the first fragment must hold the whole 5-byte head to
    // open a data block.
    if ((t != kBlockFirst && t != kBlockData) || fragment.size() < 5) return 0;
    const std::size_t len = (std::size_t{fragment[3]} << 8) | fragment[4];
    return len > kMaxBlockData ? 0 : len + kBlockOverhead;
}

}  // namespace

BlockCollector::Result BlockCollector::Feed(std::span<const std::uint8_t> fragment) {
    // In the middle of a block a fragment is not tested for an opening, since data bytes may look
    // like one. After Expire() it is: an opening starts afresh, and anything else continues the
    // kept block.
    if (!inProgress_ || stale_) {
        const std::size_t total = OpenedTotal(fragment);
        if (total == 0 && !inProgress_) return Result::Dropped;
        if (total != 0) {
            total_ = total;
            block_.clear();
            inProgress_ = true;
        }
        stale_ = false;
    }
    // Bytes past the announced total are dropped. A block with 33 data bytes has a total of 40, so
    // fragments of 32 and 8 bytes complete it.
    const std::size_t room = total_ - block_.size();
    const std::size_t take = std::min(room, fragment.size());
    block_.insert(block_.end(), fragment.begin(),
                  fragment.begin() + static_cast<std::ptrdiff_t>(take));
    if (block_.size() < total_) return Result::InProgress;
    // block_ is left filled, so Block() stays usable until the next opening or Reset().
    inProgress_ = false;
    return Result::Complete;
}

void BlockCollector::Reset() {
    inProgress_ = false;
    stale_ = false;
    block_.clear();
}

unsigned BlockCollector::FragmentTimeoutMs(std::size_t total) {
    // The factor is the time in milliseconds of one byte sent as 10 bits. The fraction is cut off:
    // 40 bytes give 34 ms.
    return static_cast<unsigned>(static_cast<double>(total) * 10 * 0.08680555555555555);
}

std::optional<BlockView> ParseBlock(std::span<const std::uint8_t> block) {
    if (block.size() < 2 || (block[0] | block[1]) != 0xFF) return std::nullopt;
    if (block[0] == kBlockAck) {
        if (block.size() != 2) return std::nullopt;
        return BlockView{kBlockAck, 0, {}};
    }
    if ((block[0] != kBlockFirst && block[0] != kBlockData) || block.size() < kBlockOverhead) {
        return std::nullopt;
    }
    const std::size_t len = (std::size_t{block[3]} << 8) | block[4];
    // The size must match exactly: a length field of 3 needs a block of 10 bytes.
    if (len + kBlockOverhead != block.size()) return std::nullopt;
    // data points into the caller's block, which must outlive the view, and stops before the two
    // CRC bytes.
    return BlockView{block[0], block[2], block.subspan(5, len)};
}

}  // namespace fonexor::bfb
