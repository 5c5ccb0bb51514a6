/*
 * Tests when MonitorShutdown returns: after the idle time without a lock, or on Stop. The loop
 * runs in a second thread where the test has to lock, unlock or stop meanwhile, and times are read
 * from the sped-up clock. Joining that thread is what shows the loop has ended.
 */
#include "core/ExeModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "support/ScopedConfigDir.h"
#include "support/WaitUntil.h"

namespace fonexor {
namespace {

class AMonitorLoop : public ::testing::Test {
  protected:
    // The speedup is global, so TearDown puts it back to 1 for the tests that follow.
    void SetUp() override { clock::SetSpeedup(1000); }
    void TearDown() override { clock::SetSpeedup(1); }
    ExeModule module;
    test::ScopedConfigDir config;
};

TEST_F(AMonitorLoop, EndsFifteenSecondsAfterStartWhenNoClientCame) {
    uint32_t start = clock::GetTickCount();
    module.MonitorShutdown([] { return 500u; });
    EXPECT_GE(clock::TicksSince(start), ExeModule::kIdleExitMs);
}

TEST_F(AMonitorLoop, DeliversWhileLockedAndEndsFifteenSecondsAfterTheLastUnlock) {
    module.Lock();
    module.Lock();
    std::atomic<int> passes{0};
    std::atomic<bool> done{false};
    std::atomic<uint32_t> endTick{0};
    std::thread loop([&] {
        module.MonitorShutdown([&] {
            ++passes;
            return 500u;
        });
        endTick = clock::GetTickCount();
        done = true;
    });
    // Many 500 ms passes (each far beyond 15 s in total) without leaving the loop.
    ASSERT_TRUE(test::WaitUntil([&] { return passes.load() >= 40; }));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(module.Unlock(), 1);
    ASSERT_TRUE(test::WaitUntil([&] { return passes.load() >= 60; }));
    EXPECT_FALSE(done.load());
    // Read before the unlock: a tick taken afterwards could be later than the start of the
    // countdown, and the difference would come out too small.
    uint32_t lastUnlock = clock::GetTickCount();
    EXPECT_EQ(module.Unlock(), 0);
    loop.join();
    EXPECT_GE(endTick.load() - lastUnlock, ExeModule::kIdleExitMs);
}

TEST_F(AMonitorLoop, ALockTakenDuringTheCountdownRestartsIt) {
    // Slower than in SetUp to leave room for the lock: at 50, the 5 s left after the 10 s wait
    // last about 100 real ms, at 1000 only 5.
    clock::SetSpeedup(50);
    std::atomic<bool> done{false};
    std::thread loop([&] {
        module.MonitorShutdown([] { return 100u; });
        done = true;
    });
    uint32_t start = clock::GetTickCount();
    ASSERT_TRUE(test::WaitUntil([&] { return clock::TicksSince(start) >= 10000; }));
    // Lock and unlock follow at once, possibly between two passes, so the restart cannot depend on
    // a pass seeing the lock held.
    module.Lock();
    uint32_t unlockAt = clock::GetTickCount();
    module.Unlock();
    loop.join();
    EXPECT_GE(clock::TicksSince(unlockAt), ExeModule::kIdleExitMs);
    EXPECT_TRUE(done.load());
}

TEST_F(AMonitorLoop, StopEndsItWhileLocksAreHeld) {
    module.Lock();
    std::thread loop([&] { module.MonitorShutdown([] { return 15000u; }); });
    // May run before the thread has entered the loop, so the request has to last until then. The
    // held lock rules out an idle exit.
    module.Stop();
    loop.join();
    EXPECT_EQ(module.LockCount(), 1);
}

}  // namespace
}  // namespace fonexor
