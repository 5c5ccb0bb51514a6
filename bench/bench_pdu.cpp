// Decoding 100,000 SMS PDUs from their hex text, with the text of each message, against the
// reference decoder on the same PDUs in the same run.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "at/CGsmConverter.h"
#include "at/ShortMessage.h"

#ifdef FONEXOR_BENCH_GAMMU
#include <gammu.h>
#endif

namespace {

using namespace fonexor;

constexpr std::size_t kCount = 100000;

// A mix of what a phone holds: received messages of every kind and stored outgoing ones.
const std::vector<std::string>& Pdus() {
    // Built on the first call and then shared, so both decoders see identical input. The
    // benchmarks call Pdus() ahead of their timed loops, which keeps the construction out of the
    // results.
    static const std::vector<std::string> pdus = [] {
        const char* const received[] = {
            "07919471227203F0040C9194711234567800004250711203448005C8329BFD06",
            "07919471227203F0040DD0D4B25D1E76BF0100004250711203448005C8329BFD06",
            "07919471227203F0040C919471123456780008425071120344800400480069",
            "07919471227203F0440C9194711234567800004250711203448009050003CC02019069",
            "07919471227203F0062A0C91947112345678425071120344804250711203548000",
        };
        // The fixed seed gives the same sequence in each run. Plain remainders are used instead of
        // the standard distributions, whose output may differ between libraries.
        std::mt19937 rng(42);
        std::vector<std::string> out;
        out.reserve(kCount);
        // Loops on the size reached, not on attempts: a message that BuildSubmit refuses adds
        // nothing and another is drawn, so the list ends with exactly kCount entries.
        while (out.size() < kCount) {
            // About one in four entries is a copy from the received table; the others are built
            // below.
            if (rng() % 4 == 0) {
                out.push_back(received[rng() % std::size(received)]);
                continue;
            }
            ShortMessage msg;
            std::string number = "+49";
            for (int i = 0; i < 10; ++i) number += static_cast<char>('0' + rng() % 10);
            // Between 1 and 160 characters, each from ' ' (32) to '~' (32 + 94 = 126). Some of
            // these, such as '[' or '{', take two septets in the GSM alphabet, so a long text can
            // need more than 160 septets.
            std::string text(1 + rng() % 160, ' ');
            for (char& c : text) c = static_cast<char>(' ' + rng() % 95);
            msg.SetDestination(number);
            msg.SetServiceCentre("+49172227300");
            msg.SetText(text);
            std::string pdu;
            if (SUCCEEDED(msg.BuildSubmit(pdu))) out.push_back(pdu);
        }
        return out;
    }();
    return pdus;
}

void BM_DecodeFonexor(benchmark::State& state) {
    const auto& pdus = Pdus();
    const CGsmConverter converter;
    for (auto _ : state) {
        std::size_t chars = 0;
        for (const auto& pdu : pdus) {
            ShortMessage msg;
            // Asking for the text makes its conversion part of the work, and the sum gives the
            // loop a result that depends on it.
            if (SUCCEEDED(msg.FromPdu(pdu, converter))) chars += msg.GetText().size();
        }
        benchmark::DoNotOptimize(chars);
    }
    // Items are PDUs, so one iteration counts as 100,000.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pdus.size()));
}
BENCHMARK(BM_DecodeFonexor)->Unit(benchmark::kMillisecond);

#ifdef FONEXOR_BENCH_GAMMU
void BM_DecodeReference(benchmark::State& state) {
    const auto& pdus = Pdus();
    GSM_Debug_Info* debug = GSM_GetGlobalDebug();
    std::vector<unsigned char> bytes;
    // Reused for all PDUs, which is why it is reset to defaults before each decode.
    GSM_SMSMessage sms;
    for (auto _ : state) {
        std::size_t chars = 0;
        for (const auto& pdu : pdus) {
            // The same starting point: hex text.
            bytes.resize(pdu.size() / 2);
            // Two hex digits make one octet: '9' supplies the high half 0x90 and '1' the low half
            // 0x01, giving 0x91.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<unsigned char>(HexDigitValue(pdu[2 * i], true) |
                                                      HexDigitValue(pdu[2 * i + 1], false));
            // The decoder receives the address of this position, so it has to start at 0 again for
            // each PDU.
            std::size_t pos = 0;
            GSM_SetDefaultSMSData(&sms);
            if (GSM_DecodePDUFrame(debug, &sms, bytes.data(), bytes.size(), &pos, TRUE) == ERR_NONE)
                chars += UnicodeLength(sms.Text);
        }
        benchmark::DoNotOptimize(chars);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pdus.size()));
}
BENCHMARK(BM_DecodeReference)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
