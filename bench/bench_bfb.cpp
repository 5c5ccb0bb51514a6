// BFB framing throughput: one OBEX packet of the largest block size encoded into a secured block
// and its frames, then deframed, collected and CRC-checked again, against the line rate of a
// 921600 bit/s serial line (10 bits per byte on the wire).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <numeric>

#include "obex/Bfb.h"
#include "obex/Crc16X25.h"

using namespace fonexor;

namespace {

constexpr double kLineBytesPerSecond = 921600.0 / 10.0;

void BM_BfbEncodeDecode(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> packet(size);
    std::iota(packet.begin(), packet.end(), 0);
    bfb::BlockCollector collector;
    std::size_t delivered = 0;
    bfb::Deframer deframer([&](const bfb::Frame& f) {
        if (f.type == bfb::kFrameBlock &&
            collector.Feed(f.payload) == bfb::BlockCollector::Result::Complete) {
            const auto& block = collector.Block();
            if (CheckCRC(std::span(block).subspan(2)))
                delivered += block.size() - bfb::kBlockOverhead;
        }
    });
    std::vector<std::uint8_t> wire;
    wire.reserve(bfb::kSendBufferSize);
    std::uint8_t seq = 0;
    for (auto _ : state) {
        wire.clear();
        bfb::AppendBlockFrames(bfb::BuildDataBlock(seq++, packet), wire);
        deframer.Feed(wire);
    }
    if (delivered != size * state.iterations()) {
        state.SkipWithError("blocks were lost in the round trip");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
    state.counters["x_line_rate"] =
        benchmark::Counter(static_cast<double>(size) / kLineBytesPerSecond,
                           benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_BfbEncodeDecode)->Arg(255)->Arg(1024)->Arg(16390);
BENCHMARK_MAIN();
