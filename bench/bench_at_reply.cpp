// The cost of collecting an AT reply (read, strip unsolicited lines, recognise the final line)
// against a bare loop that only reads the same bytes from the same kind of pty. Both sides get
// the reply from a thread on the pty master that answers each command line with one write.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "at/CAtcConnection.h"
#include "core/ConfigKeys.h"
#include "platform/SettingsStore.h"
#include "platform/TermiosSerialDevice.h"

namespace {

using namespace fonexor;

// A phonebook-like reply of about `bytes` bytes, ending in OK.
std::string MakeReply(size_t bytes) {
    std::string reply;
    for (int i = 1; reply.size() + 40 < bytes; ++i)
        reply += "\r\n+CPBR: " + std::to_string(i) + ",\"+4917012345678\",145,\"Name " +
                 std::to_string(i) + "\"";
    reply += "\r\n\r\nOK\r\n";
    return reply;
}

// The phone side: answers every CR-terminated line with `reply`.
class Answerer {
  public:
    explicit Answerer(std::string reply) : reply_(std::move(reply)) {
        char name[128];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
        path_ = name;
        ::close(slave_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Answerer() {
        stop_ = true;
        thread_.join();
        ::close(master_);
    }
    const std::string& Path() const { return path_; }
    size_t Size() const { return reply_.size(); }

  private:
    void Run() {
        char buf[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::read(master_, buf, sizeof(buf));
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\r') continue;
                for (size_t done = 0; done < reply_.size();) {
                    ssize_t w = ::write(master_, reply_.data() + done, reply_.size() - done);
                    if (w > 0) done += static_cast<size_t>(w);
                }
            }
        }
    }
    std::string reply_;
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Traces off, so that the figures are the channel's and not the trace files'.
void QuietSettings() {
    static const std::string dir = [] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "fonexor-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        setenv("FONEXOR_CONFIG_DIR", tmpl.c_str(), 1);
        SettingsStore(tmpl).Write(SettingsBranch::Machine, config::kProductKey,
                                  config::kTraceInfoFlag, SettingValue::Dword(0));
        return tmpl;
    }();
}

// Opens the benchmark's pty as a virtual port: no speed search, no initialisation.
class PtyOpener : public ISerialOpener {
  public:
    explicit PtyOpener(std::string path) : path_(std::move(path)) {}
    SerialPortFlags Flags(const std::string&) override { return {true, false}; }
    std::unique_ptr<ISerialDevice> Open(const std::string&, uint32_t& lastError) override {
        int err = 0;
        return TermiosSerialDevice::Open(path_, "", lastError, err);
    }

  private:
    std::string path_;
};

void BM_BarePtyReadLoop(benchmark::State& state) {
    QuietSettings();
    Answerer phone(MakeReply(static_cast<size_t>(state.range(0))));
    uint32_t lastError = 0;
    int err = 0;
    auto dev = TermiosSerialDevice::Open(phone.Path(), "", lastError, err);
    std::string buffer(phone.Size(), '\0');
    for (auto _ : state) {
        dev->Write("AT+CPBR=1,500\r\n", 15, 1000);
        size_t got = 0;
        while (got < phone.Size()) {
            dev->WaitReadable(1000);
            got += dev->Read(buffer.data() + got, buffer.size() - got).count;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * phone.Size()));
    // Seconds per byte of reply (printed with an SI prefix, e.g. "20n" for 20 ns).
    state.counters["per_byte"] =
        benchmark::Counter(static_cast<double>(state.iterations() * phone.Size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AtReplyCollection(benchmark::State& state) {
    QuietSettings();
    Answerer phone(MakeReply(static_cast<size_t>(state.range(0))));
    PtyOpener opener(phone.Path());
    CAtcConnection atc(&opener);
    if (FAILED(atc.PhysicalConnect("COM1"))) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    std::string& reply = atc.ResponseBuffer();
    for (auto _ : state) {
        if (!atc._Exchange("AT+CPBR=1,500\r\n", reply, 500)) {
            state.SkipWithError("reply not collected");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * phone.Size()));
    // Seconds per byte of reply (printed with an SI prefix, e.g. "20n" for 20 ns).
    state.counters["per_byte"] =
        benchmark::Counter(static_cast<double>(state.iterations() * phone.Size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_BarePtyReadLoop)->Arg(256)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_AtReplyCollection)->Arg(256)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
