// What one trace line and one settings read cost: every trace line opens, appends and closes
// its file, and every settings read parses the branch file again.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/CHLXTrace.h"
#include "core/ConfigKeys.h"
#include "platform/SettingsStore.h"

namespace {

using namespace fonexor;
namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "fonexor-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Settings that turn tracing on and put the files into the benchmark's own folder.
SettingsStore TracingInto(const Folder& dir) {
    SettingsStore store(dir.path);
    store.Write(SettingsBranch::Machine, config::kProductKey, config::kTraceInfoPath,
                SettingValue::Text(dir.path.string() + "/"));
    store.Write(SettingsBranch::Machine, config::kProductKey, config::kTraceInfoFlag,
                SettingValue::Dword(9));
    return store;
}

void BM_TraceLine(benchmark::State& state) {
    Folder dir;
    SettingsStore store = TracingInto(dir);
    CHLXTrace trace(store, "Fonexor_M");
    for (auto _ : state) {
        trace.Trace(9, "--> CSerialPort::ResetPort(BaudRate:%d ByteSize:%d)", 115200, 8);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLine);

void BM_TraceHex64(benchmark::State& state) {
    Folder dir;
    SettingsStore store = TracingInto(dir);
    CHLXTrace trace(store, "Fonexor_IO");
    uint8_t block[64];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i);
    for (auto _ : state) trace.TraceHex(9, block, sizeof block);
    state.SetBytesProcessed(state.iterations() * sizeof block);
}
BENCHMARK(BM_TraceHex64);

// A read of "Port" from a branch file holding `range(0)` values besides it.
void BM_SettingsRead(benchmark::State& state) {
    Folder dir;
    SettingsStore store(dir.path);
    for (int i = 0; i < state.range(0); ++i) {
        store.Write(SettingsBranch::Machine, config::kServerKey, "V" + std::to_string(i),
                    SettingValue::Dword(static_cast<uint32_t>(i)));
    }
    store.Write(SettingsBranch::Machine, config::kProductKey, config::kPort,
                SettingValue::Text("COM3"));
    std::string port;
    for (auto _ : state) {
        auto s = store.ReadText(SettingsBranch::Machine, config::kProductKey, config::kPort, port,
                                config::kPortMaxBytes);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_SettingsRead)->Arg(0)->Arg(100);

void BM_SettingsWrite(benchmark::State& state) {
    Folder dir;
    SettingsStore store(dir.path);
    uint32_t n = 0;
    for (auto _ : state) {
        store.Write(SettingsBranch::User, config::kServerKey, "Counter", SettingValue::Dword(n++));
    }
}
BENCHMARK(BM_SettingsWrite);

}  // namespace

BENCHMARK_MAIN();
