// One no-op request through the queue (Create, Add, worker, Wait, Close) against the bare
// hand-off it is built on: a condition-variable ping-pong between two threads.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "connection/CPhysicalConnection.h"
#include "connection/Request.h"

namespace {

using namespace fonexor;

// An AT link that is always open, so the worker prepares nothing.
class OpenLink : public ILinkControl {
  public:
    HRESULT Prepare(LinkMode) override { return S_OK; }
    LinkMode OpenMode() override { return LinkMode::At; }
    void Close() override {}
};

void BM_NoOpRequestRoundTrip(benchmark::State& state) {
    CPhysicalConnection::Options options;
    options.link = std::make_unique<OpenLink>();
    options.handler = [](Request&) { return S_OK; };
    auto conn =
        CPhysicalConnection::CreateDetached(TransportType::Serial, "COM1", std::move(options));
    for (auto _ : state) {
        auto request = Request::Create(conn, RequestType::GetSignalQuality);
        request->Add();
        request->Wait();
        benchmark::DoNotOptimize(Request::Close(std::move(request)));
    }
    conn->Shutdown();
}
BENCHMARK(BM_NoOpRequestRoundTrip)->UseRealTime();

void BM_ConditionVariableHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable toWorker;
    std::condition_variable toCaller;
    bool pending = false;
    bool done = false;
    bool quit = false;
    // Both sides notify after unlocking, so a woken thread does not block again on the mutex.
    std::thread worker([&] {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                toWorker.wait(lock, [&] { return pending || quit; });
                if (quit) return;
                pending = false;
                done = true;
            }
            toCaller.notify_one();
        }
    });
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        toWorker.notify_one();
        std::unique_lock lock(mutex);
        toCaller.wait(lock, [&] { return done; });
        done = false;
    }
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    toWorker.notify_one();
    worker.join();
}
BENCHMARK(BM_ConditionVariableHandOff)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
