/*
 * Checks a framing protocol from the bottom up: the CRC, the small frames that carry up to 32
 * bytes, and the blocks that are cut into such frames. The encoding tests compare whole byte
 * strings as they go onto the wire. The decoding tests go the other way: a Deframer turns a byte
 * stream into frames and hands them to a callback, a BlockCollector joins frame payloads into a
 * block, and ParseBlock gives access to the block's fields. The tests share no objects, just the
 * helpers that build and cut byte vectors.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "obex/Bfb.h"
#include "obex/Crc16X25.h"

namespace fonexor::bfb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Values wrap to 0 after 255, so long blocks get defined contents too. Seq(32, 32) gives 32 to 63,
// the second half of Seq(64).
Bytes Seq(std::size_t n, std::uint8_t start = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), start);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Crc16X25, MatchesTheStandardCheckValueAndResidue) {
    const std::string check = "123456789";
    const Bytes data(check.begin(), check.end());
    EXPECT_EQ(CalcCRC(data), 0x906E);
    Bytes withCrc = data;
    // The CRC goes out low byte first, so 0x906E is appended as 6E 90, and CheckCRC runs over data
    // and CRC together.
    withCrc.push_back(0x6E);
    withCrc.push_back(0x90);
    EXPECT_TRUE(CheckCRC(withCrc));
    withCrc[3] ^= 0x01;
    EXPECT_FALSE(CheckCRC(withCrc));
}

// A frame is type, payload length, the XOR of these two, then the payload: for type 0x16 and 2
// bytes the check byte is 0x16 ^ 0x02 = 0x14. A block of exactly 64 bytes ends with a full frame,
// and no empty frame follows it.
TEST(BfbFrames, EncodeAsOnTheWire) {
    struct Case {
        const char* what;
        Bytes block;
        Bytes wire;
    };
    const Bytes b32 = Seq(32);
    const Bytes b33 = Seq(33);
    const Case cases[] = {
        {"acknowledgement", Bytes{0x01, 0xFE}, Bytes{0x16, 0x02, 0x14, 0x01, 0xFE}},
        {"32 bytes in one frame", b32, Cat({{0x16, 0x20, 0x36}, b32})},
        {"33 bytes in two frames", b33, Cat({{0x16, 0x20, 0x36}, Seq(32), {0x16, 0x01, 0x17, 32}})},
        {"64 bytes in two full frames", Seq(64),
         Cat({{0x16, 0x20, 0x36}, Seq(32), {0x16, 0x20, 0x36}, Seq(32, 32)})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameBlock(c.block), c.wire) << c.what;
    }
    EXPECT_EQ(Bytes(std::begin(kAckFrame), std::end(kAckFrame)), FrameBlock(Bytes{0x01, 0xFE}));
    EXPECT_EQ(EncodeFrame(kFrameLinkCheck, Bytes{0x14}), (Bytes{0x02, 0x01, 0x03, 0x14}));
    const std::string sifs = "at^sifs\r";
    EXPECT_EQ(EncodeFrame(kFrameAt, Bytes(sifs.begin(), sifs.end())),
              Cat({{0x06, 0x08, 0x0E}, Bytes(sifs.begin(), sifs.end())}));
}

// The 26 data bytes (0x1A) grow to 33 with the five-byte block header and the two CRC bytes. That
// is one more than a frame holds, so the CRC is torn apart: its low byte B4 ends the first frame
// and its high byte 09 travels alone in the second.
TEST(BfbBlocks, FileSystemConnectGoesOutExactly) {
    const Bytes connect = {0x80, 0x00, 0x1A, 0x10, 0x00, 0x40, 0x06, 0x46, 0x00,
                           0x13, 0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                           0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
    const Bytes wire = {0x16, 0x20, 0x36, 0x02, 0xFD, 0x00, 0x00, 0x1A, 0x80, 0x00,
                        0x1A, 0x10, 0x00, 0x40, 0x06, 0x46, 0x00, 0x13, 0xF9, 0xEC,
                        0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54,
                        0x00, 0xDC, 0x9E, 0x09, 0xB4, 0x16, 0x01, 0x17, 0x09};
    EXPECT_EQ(FrameBlock(BuildDataBlock(0, connect)), wire);
}

// Number 0 gets type 0x02, while 7 and 255 get 0x03; the second byte is the complement of the
// type. The CRC starts at the sequence number, which is why the CalcCRC input leaves out both type
// bytes and subspan(2) skips them.
TEST(BfbBlocks, TypeFollowsSequenceNumberAndNoCrcModeOmitsTheCrc) {
    const Bytes data = {0xA0, 0x00, 0x03};
    EXPECT_EQ(BuildDataBlock(0, data),
              (Bytes{0x02, 0xFD, 0x00, 0x00, 0x03, 0xA0, 0x00, 0x03,
                     static_cast<std::uint8_t>(CalcCRC(Bytes{0x00, 0x00, 0x03, 0xA0, 0x00, 0x03})),
                     static_cast<std::uint8_t>(CalcCRC(Bytes{0x00, 0x00, 0x03, 0xA0, 0x00, 0x03}) >>
                                               8)}));
    const Bytes b255 = BuildDataBlock(255, data);
    EXPECT_EQ(b255[0], 0x03);
    EXPECT_EQ(b255[1], 0xFC);
    EXPECT_EQ(b255[2], 0xFF);
    EXPECT_TRUE(CheckCRC(std::span(b255).subspan(2)));
    EXPECT_EQ(BuildDataBlock(7, data, false),
              (Bytes{0x03, 0xFC, 0x07, 0x00, 0x03, 0xA0, 0x00, 0x03}));
}

TEST(BfbBlocks, SpeedCodes) {
    EXPECT_EQ(SpeedChangePayload(115200), (Bytes{0xC0, 0x0D, 0xD2, 0x2B}));
    EXPECT_EQ(SpeedChangePayload(200000), (Bytes{0xC0, 0x0C, 0x90, 0x2B}));
    EXPECT_EQ(SpeedChangePayload(400000), (Bytes{0xC0, 0x4C, 0x90, 0x2B}));
    EXPECT_EQ(SpeedChangePayload(230400), (Bytes{0xC0, 0xCA, 0x89, 0xCF}));
}

// The callback captures this, so a Collected must stay where it was built: a copied callback would
// still push into the original's vector.
struct Collected {
    std::vector<Frame> frames;
    Deframer deframer{[this](const Frame& f) { frames.push_back(f); }};
};

TEST(BfbDeframer, ResynchronisesAfterGarbageAndLosesNoFrame) {
    // Garbage can line up into a valid header by chance (00 02 02 is one), so the first frame
    // after it is one whose bytes cannot combine with the garbage.
    const Bytes frame1 = FrameBlock(Bytes{0x01, 0xFE});
    const Bytes frame2 = EncodeFrame(kFrameLinkCheck, Bytes{0x14, 0xAA});
    struct Case {
        const char* what;
        Bytes garbage;
    };
    // 0x16 ^ 0x05 is 0x13, so the check byte 00 is wrong. Lengths 33 and 64 come with a correct
    // check byte and are refused for exceeding 32.
    const Case cases[] = {
        {"nothing", {}},
        {"bad check byte", {0x16, 0x05, 0x00}},
        {"length 33", {0x16, 0x21, 0x37}},
        {"length 64 with matching check", {0x16, 0x40, 0x56}},
        {"mixed", {0xFF, 0x16, 0x40, 0x00}},
    };
    for (const auto& c : cases) {
        const Bytes stream = Cat({c.garbage, frame1, frame2});
        // Every split point of the stream must give the same frames.
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            Collected col;
            col.deframer.Feed(std::span(stream).first(cut));
            col.deframer.Feed(std::span(stream).subspan(cut));
            ASSERT_EQ(col.frames.size(), 2u) << c.what << " cut " << cut;
            EXPECT_EQ(col.frames[0].type, kFrameBlock);
            EXPECT_EQ(col.frames[0].payload, (Bytes{0x01, 0xFE}));
            EXPECT_EQ(col.frames[1].type, kFrameLinkCheck);
            EXPECT_EQ(col.frames[1].payload, (Bytes{0x14, 0xAA}));
        }
    }
}

TEST(BfbDeframer, ResetDropsAPartialFrame) {
    Collected col;
    const Bytes frame = EncodeFrame(kFrameAt, Bytes{'O', 'K'});
    // The header is valid (0x06 ^ 0x05 = 0x03) and promises five bytes, of which one arrives.
    // Without the Reset the next four bytes, 06 02 04 'O', would be swallowed as the rest of that
    // payload.
    col.deframer.Feed(Bytes{0x06, 0x05, 0x03, 'x'});
    col.deframer.Reset();
    col.deframer.Feed(frame);
    ASSERT_EQ(col.frames.size(), 1u);
    EXPECT_EQ(col.frames[0].payload, (Bytes{'O', 'K'}));
}

// Cuts a block the way FrameBlock does but adds no frame headers, because the collector is fed
// bare payloads.
std::vector<Bytes> Fragments(const Bytes& block) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < block.size(); i += 32) {
        out.emplace_back(block.begin() + i, block.begin() + std::min(block.size(), i + 32));
    }
    return out;
}

TEST(BfbCollector, AssemblesBlocksAndDropsMalformedStarts) {
    const Bytes data = Seq(100);
    const Bytes block = BuildDataBlock(3, data);
    BlockCollector c;
    const auto frags = Fragments(block);
    // 107 bytes (5 + 100 + 2) make pieces of 32, 32, 32 and 11, so the first three leave the block
    // open.
    for (std::size_t i = 0; i + 1 < frags.size(); ++i) {
        ASSERT_EQ(c.Feed(frags[i]), BlockCollector::Result::InProgress);
    }
    ASSERT_EQ(c.Feed(frags.back()), BlockCollector::Result::Complete);
    EXPECT_EQ(c.Block(), block);
    const auto view = ParseBlock(c.Block());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->seq, 3);
    EXPECT_EQ(Bytes(view->data.begin(), view->data.end()), data);

    // A finished block needs no Reset: the next fragment starts a new one, and the two-byte
    // acknowledgement is complete at once.
    EXPECT_EQ(c.Feed(Bytes{0x01, 0xFE}), BlockCollector::Result::Complete);
    EXPECT_EQ(ParseBlock(c.Block())->type, kBlockAck);

    struct Bad {
        const char* what;
        Bytes fragment;
    };
    const Bad bad[] = {
        {"type and complement do not OR to 0xFF", {0x03, 0x7C, 0x01, 0x00, 0x03}},
        {"unknown type", {0x04, 0xFB, 0x01, 0x00, 0x03}},
        {"too short to hold the length", {0x03, 0xFC, 0x01}},
        {"announces more than the block buffer", {0x03, 0xFC, 0x01, 0x40, 0x07}},
        {"one byte", {0x03}},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(c.Feed(b.fragment), BlockCollector::Result::Dropped) << b.what;
        EXPECT_FALSE(c.InProgress()) << b.what;
    }
}

TEST(BfbCollector, LargestBlockFitsAndExpiryStartsAfresh) {
    const Bytes block = BuildDataBlock(1, Seq(kMaxBlockData));
    ASSERT_EQ(block.size(), kMaxBlock);
    BlockCollector c;
    auto frags = Fragments(block);
    for (std::size_t i = 0; i < 10; ++i) c.Feed(frags[i]);
    EXPECT_TRUE(c.InProgress());
    c.Expire();  // the retransmission must not be appended to the stale piece
    BlockCollector::Result r{};
    for (const auto& f : frags) r = c.Feed(f);
    EXPECT_EQ(r, BlockCollector::Result::Complete);
    EXPECT_EQ(c.Block(), block);
    EXPECT_EQ(BlockCollector::FragmentTimeoutMs(kMaxBlock), 14233u);

    // A slow line: after the timer the rest of the same block still completes it.
    for (std::size_t i = 0; i < 10; ++i) c.Feed(frags[i]);
    // Expire keeps the 320 bytes collected so far, and what comes next decides: the resent
    // frags[0] above began the block anew, whereas frags[10] is appended here.
    c.Expire();
    for (std::size_t i = 10; i < frags.size(); ++i) r = c.Feed(frags[i]);
    EXPECT_EQ(r, BlockCollector::Result::Complete);
    EXPECT_EQ(c.Block(), block);
    c.Feed(frags[0]);
    // Reset, unlike Expire, forgets the open block, so the second fragment is taken for a block
    // start and refused.
    c.Reset();
    EXPECT_FALSE(c.InProgress());
    EXPECT_EQ(c.Feed(frags[1]), BlockCollector::Result::Dropped);
}

TEST(BfbCollector, ExtraBytesInTheLastFragmentAreNotPartOfTheBlock) {
    Bytes block = BuildDataBlock(2, Seq(10));
    Bytes frag = block;
    // The length field says 10, so the block ends after 5 + 10 + 2 = 17 bytes and this 18th byte
    // is ignored.
    frag.push_back(0x55);
    BlockCollector c;
    ASSERT_EQ(c.Feed(frag), BlockCollector::Result::Complete);
    EXPECT_EQ(c.Block(), block);
}

TEST(BfbBlocks, ParseRejectsInconsistentBlocks) {
    EXPECT_FALSE(ParseBlock(Bytes{0x01, 0xFE, 0x00}));
    EXPECT_FALSE(ParseBlock(Bytes{0x03, 0xFC, 0x01, 0x00, 0x05, 0x00, 0x00}));
    EXPECT_FALSE(ParseBlock(Bytes{0x05, 0xFA, 0x01, 0x00, 0x00, 0x00, 0x00}));
    // A block without data is valid. ParseBlock judges the shape and not the CRC: the two zero
    // bytes are not the CRC of 01 00 00, so CheckCRC remains a separate step.
    EXPECT_TRUE(ParseBlock(Bytes{0x03, 0xFC, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace fonexor::bfb
