// Feeds arbitrary line bytes through the BFB frame parser and the block collector, as the
// receive thread does, and checks what comes out.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "obex/Bfb.h"
#include "obex/Crc16X25.h"

using namespace fonexor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bfb::BlockCollector collector;
    bfb::Deframer deframer([&](const bfb::Frame& f) {
        if (f.payload.size() > bfb::kMaxFramePayload) std::abort();
        if (f.type != bfb::kFrameBlock) return;
        if (collector.Feed(f.payload) != bfb::BlockCollector::Result::Complete) return;
        const auto& block = collector.Block();
        if (block.size() != collector.ExpectedTotal() || block.size() > bfb::kMaxBlock) std::abort();
        if (auto view = bfb::ParseBlock(block)) {
            if (view->data.size() > bfb::kMaxBlockData) std::abort();
            if (view->type != bfb::kBlockAck) (void)CheckCRC(std::span(block).subspan(2));
        }
    });
    // The first byte chooses where the line goes quiet (partial frame dropped, timer expiry).
    const std::size_t quiet = size ? data[0] : 0;
    std::span<const std::uint8_t> in(data, size);
    if (quiet && quiet < size) {
        deframer.Feed(in.first(quiet));
        deframer.Reset();
        collector.Expire();
        in = in.subspan(quiet);
    }
    deframer.Feed(in);
    return 0;
}
