// An OBEX get of 50 MB from the simulator over TCP loopback against a raw TCP loopback copy of
// the same number of bytes, in the same run, and against a bare request/response exchange that
// moves the bytes in packets of the size OBEX announces.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/ConfigKeys.h"
#include "obex/CSLSimTCP.h"
#include "obex/OBEXHelpers.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"
#include "support/ScopedConfigDir.h"

using namespace fonexor;

namespace {

// 50u << 20 is 52,428,800 bytes. The simulator's file, both raw copies and the completeness checks
// share this constant, which keeps the three throughput figures comparable.
constexpr std::size_t kSize = 50u << 20;

// Starts the simulator process and publishes its port through the settings. config is declared
// first, so it exists before the constructor body writes any setting and is destroyed only after
// sim.
struct Simulator {
    test::ScopedConfigDir config;
    std::unique_ptr<test::PhoneSimProcess> sim;
    int port = -1;

    Simulator() {
        // Traces off, as a user runs the server; the trace objects read this once.
        SettingsStore::FromEnvironment().Write(SettingsBranch::Machine, config::kProductKey,
                                               config::kTraceInfoFlag, SettingValue::Dword(0));
        test::PhoneSimConfig cfg;
        cfg.stateJson =
            R"({"files": [{"path": "/big.bin", "size": )" + std::to_string(kSize) + "}]}";
        // Port 0 leaves the choice of a free port to the system, so the real number has to be read
        // back from the log below.
        cfg.extraArgs = {"--tcp", "0"};
        sim = std::make_unique<test::PhoneSimProcess>(cfg);
        sim->start(std::chrono::seconds(30));
        const std::string marker = "OBEX TCP listening on 127.0.0.1:";
        sim->waitForLog(marker, std::chrono::seconds(10));
        for (const auto& line : sim->logLines()) {
            // The number follows the marker directly: a line ending in ":40123" yields the text
            // "40123" and port 40123. stoi stops at the first character that is not a digit.
            if (const auto at = line.find(marker); at != std::string::npos)
                port = std::stoi(line.substr(at + marker.size()));
        }
        // The benchmark passes no port when it connects, so the number has to be in the settings
        // before the first PhysicalConnect.
        SettingsStore::FromEnvironment().Write(
            SettingsBranch::User, config::kServerKey, config::kService,
            SettingValue::Dword(static_cast<std::uint32_t>(port)));
    }
};

void BM_ObexGetOverTcp(benchmark::State& state) {
    // Static, so the process is started once, before the timed loop, and is kept for later calls
    // of this function.
    static Simulator sim;
    for (auto _ : state) {
        // A new transport and engine for each iteration, so connecting and disconnecting count
        // towards the measured time. tcp is declared before obex and therefore outlives it, as the
        // engine is given its address.
        CSLSimTCP tcp;
        OBEXHelpers obex;
        obex.SetTransportLayer(&tcp);
        std::int32_t id = 0;
        if (FAILED(obex.PhysicalConnect("")) || FAILED(obex.Connect(&id, false))) {
            state.SkipWithError("no OBEX connection to the simulator");
            return;
        }
        std::size_t got = 0;
        // GetFile takes no path, so the object has to be named first. This is the simulator's
        // "/big.bin" written with a backslash.
        obex.OpSetPath(id, u"\\big.bin", obex::kOpGetFinal, false);
        // The callback only adds up the piece sizes and stores nothing, so no file write or
        // growing buffer enters the figure.
        const HRESULT hr = obex.GetFile(
            [&](std::span<const std::uint8_t> piece) {
                got += piece.size();
                return S_OK;
            },
            40000);
        // The byte count is checked besides the result code, because a short transfer would still
        // be credited with kSize bytes and show too high a rate.
        if (hr != S_OK || got != kSize) {
            state.SkipWithError("the get did not deliver the whole file");
            return;
        }
        obex.Disconnect(id);
        obex.PhysicalDisconnect();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kSize * state.iterations()));
}

// A listening socket on a free loopback port; `sa` receives its address.
int ListenOnLoopback(sockaddr_in& sa) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Clearing the address leaves sin_port at 0, so bind picks a free port and getsockname writes
    // it back into sa for the connecting side.
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the room available in sa before overwriting it, so it must be set
    // beforehand.
    socklen_t len = sizeof sa;
    ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    // The caller owns the descriptor and closes it.
    return listener;
}

// The same bytes through a plain loopback socket: a sender thread writes them from memory, the
// reader takes them in 64 KiB reads.
void BM_RawTcpCopy(benchmark::State& state) {
    // Static and filled before the loop, so neither allocation nor page faults on first touch fall
    // into the timed part.
    static const std::vector<char> data(kSize, 'x');
    for (auto _ : state) {
        sockaddr_in sa{};
        const int listener = ListenOnLoopback(sa);
        // The socket is already listening here, so the connect below can succeed before this
        // thread reaches accept.
        std::thread sender([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            std::size_t sent = 0;
            while (sent < kSize) {
                // send may take only part of the rest, hence the running offset. MSG_NOSIGNAL
                // turns a closed peer into an error return instead of a SIGPIPE that would end the
                // process.
                const ssize_t n = ::send(fd, data.data() + sent, kSize - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        std::vector<char> buf(65536);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            // 0 means the sender has closed its end, which is the normal way out of this loop.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // The thread uses listener by reference, so it must finish before the listener is closed
        // and the locals go out of scope.
        sender.join();
        ::close(listener);
        if (got != kSize) {
            state.SkipWithError("the raw copy was cut short");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kSize * state.iterations()));
}

// The floor of any request/response protocol here: the same bytes as 16 KiB answers to 3-byte
// requests, one at a time, as an OBEX get moves them.
void BM_RawTcpPingPong(benchmark::State& state) {
    // 0x4006 is 16,390 bytes. Covering kSize takes 3,199 rounds, which move 52,431,610 bytes,
    // 2,810 more than kSize.
    constexpr std::size_t kChunk = 0x4006;
    static const std::vector<char> data(kChunk, 'x');
    for (auto _ : state) {
        sockaddr_in sa{};
        const int listener = ListenOnLoopback(sa);
        std::thread server([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            // TCP_NODELAY is set on both ends so that Nagle's algorithm does not hold back small
            // segments until earlier data is acknowledged, which would add delay to each round.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char req[3];
            // Steps by kChunk up to kSize just as the client does, so both sides stop after the
            // same round without an end marker.
            for (std::size_t sent = 0; sent < kSize; sent += kChunk) {
                // MSG_WAITALL collects the whole request even if it arrives in pieces; a shorter
                // count means the peer closed or an error occurred.
                if (::recv(fd, req, sizeof req, MSG_WAITALL) != 3) break;
                if (::send(fd, data.data(), kChunk, MSG_NOSIGNAL) != static_cast<ssize_t>(kChunk))
                    break;
            }
            ::close(fd);
        });
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> buf(kChunk);
        std::size_t got = 0;
        while (got < kSize) {
            // The length is given explicitly because the request contains a zero byte. The server
            // checks only that three bytes came, not their values.
            if (::send(fd, "\x83\x00\x03", 3, MSG_NOSIGNAL) != 3) break;
            if (::recv(fd, buf.data(), kChunk, MSG_WAITALL) != static_cast<ssize_t>(kChunk)) break;
            got += kChunk;
        }
        ::close(fd);
        server.join();
        ::close(listener);
        // Tests for less than kSize, not for equality, since the last whole chunk overshoots.
        if (got < kSize) {
            state.SkipWithError("the exchange was cut short");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kSize * state.iterations()));
}

}  // namespace

// Wall-clock time is needed in all three because much of the work runs in another process or
// thread, which the CPU time of the benchmark thread would miss. Five fixed iterations give each
// one the same volume.
BENCHMARK(BM_ObexGetOverTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawTcpPingPong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
