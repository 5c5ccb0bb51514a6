/*
 * Checks the platform layer's events, semaphores, WaitAny and scalable clock against real threads.
 * Most cases use zero or short time-outs to probe state without blocking, and threads with atomic
 * counters where a wake-up must cross threads. The clock cases change a speed factor that outlives
 * the call, so they put it back to 1 before they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Semaphore.h"

namespace fonexor {
namespace {

using namespace std::chrono_literals;

TEST(AManualResetEvent, ReleasesEveryWaiterAndStaysSet) {
    Event ev(true);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    // Some waiters may reach Wait only after Set. They still pass, because a manual-reset event
    // stays set until Reset.
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (ev.Wait(INFINITE)) ++released;
        });
    }
    ev.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, 4);
    EXPECT_TRUE(ev.Wait(0));
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
}

TEST(AnAutoResetEvent, ReleasesOneWaiterPerSet) {
    // The second argument starts the event signalled, so the first zero-time wait succeeds without
    // any Set.
    Event ev(false, true);
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0));  // the first wait took the signal

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            ev.Wait(INFINITE);
            ++released;
        });
    }
    // The loop waits for each release before the next Set. An auto-reset event holds a single
    // signal, so two Sets in a row could merge into one and leave a waiter blocked in join.
    for (int i = 1; i <= 3; ++i) {
        ev.Set();
        // Each Set lets exactly one more waiter through.
        auto end = std::chrono::steady_clock::now() + 10s;
        while (released < i && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        EXPECT_EQ(released, i);
    }
    for (auto& t : waiters) t.join();
    EXPECT_FALSE(ev.IsSet());
}

TEST(AWait, TimesOutWithoutASignal) {
    Event ev(true);
    Semaphore sem(0, 1);
    EXPECT_FALSE(ev.Wait(20));
    EXPECT_FALSE(sem.Wait(20));
    // WaitAny reports a time-out as -1, since 0 and up are indexes into the list.
    EXPECT_EQ(Waitable::WaitAny({&ev, &sem}, 20), -1);
}

TEST(ASemaphore, RefusesAReleaseBeyondItsMaximum) {
    Semaphore sem(1, 2);
    int32_t previous = -1;
    EXPECT_TRUE(sem.Release(1, &previous));
    EXPECT_EQ(previous, 1);
    // The count is 2 of 2 here, so one more would exceed the maximum. The refused call leaves the
    // count alone, as Count() shows below; a release of 0 is refused as well.
    EXPECT_FALSE(sem.Release(1));
    EXPECT_FALSE(sem.Release(0));
    EXPECT_EQ(sem.Count(), 2);
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_FALSE(sem.Wait(0));
}

// Many producers and consumers: every release is taken exactly once, none is lost.
TEST(ASemaphore, LosesNoWakeUpUnderContention) {
    Semaphore sem(0);
    constexpr int kPerProducer = 5000;
    constexpr int kProducers = 4;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&] {
            while (taken.load() < kPerProducer * kProducers) {
                // The wait is bounded so that a consumer left without a signal wakes after 50 ms,
                // rereads taken and leaves once all 4 * 5000 = 20000 are counted.
                if (sem.Wait(50)) ++taken;
            }
        });
    }
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerProducer; ++i) sem.Release();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken, kPerProducer * kProducers);
    EXPECT_EQ(sem.Count(), 0);
}

TEST(WaitAny, ReturnsTheFirstSignalledObjectAndTakesOnlyItsSignal) {
    Event stop(true);
    Semaphore queue(0);
    Event other(false);
    queue.Release(2);
    other.Set();
    // Both queue (index 1) and other (index 2) are signalled, and the lower index wins. Only queue
    // pays: its count drops from 2 to 1 and other stays set.
    EXPECT_EQ(Waitable::WaitAny({&stop, &queue, &other}, 0), 1);
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_TRUE(other.IsSet());

    // Empties the queue, so that only stop can end the next wait.
    ASSERT_TRUE(queue.Wait(0));
    std::thread setter([&] { stop.Set(); });
    EXPECT_EQ(Waitable::WaitAny({&stop, &queue}, INFINITE), 0);
    setter.join();
}

TEST(WaitAny, WakesWhenASignalArrivesLater) {
    Event a(false), b(false);
    // -2 is neither an index nor the time-out value -1, so a result that was never stored shows
    // up.
    std::atomic<int> got{-2};
    std::thread waiter([&] { got = Waitable::WaitAny({&a, &b}, INFINITE); });
    b.Set();
    waiter.join();
    EXPECT_EQ(got, 1);
    EXPECT_FALSE(b.IsSet());  // auto reset: taken by the waiter
}

class ASpedUpClock : public ::testing::Test {
  protected:
    void SetUp() override { clock::SetSpeedup(1000); }
    void TearDown() override { clock::SetSpeedup(1); }
};

TEST_F(ASpedUpClock, RunsLongSleepsAndTimeOutsQuicklyAndAdvancesTheTick) {
    const auto realStart = std::chrono::steady_clock::now();
    const uint32_t tickStart = clock::GetTickCount();
    clock::Sleep(30000);
    Event never(true);
    EXPECT_FALSE(never.Wait(30000));
    // The sleep and the timed-out wait add 30000 ms each to the tick, which at factor 1000 is
    // about 60 ms of real time.
    EXPECT_GE(clock::TicksSince(tickStart), 60000u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 20s);
}

// Changing the factor scales only the time after the change: the tick neither jumps back nor
// jumps ahead by the time already passed.
TEST(TheTick, ContinuesFromWhereItWasWhenTheFactorChanges) {
    // Were the new factor applied to past time too, these 50 ms would become 25000 at factor 500
    // and break the limit below.
    clock::Sleep(50);  // some time passes at factor 1 first
    for (double factor : {500.0, 1.0}) {
        const auto realStart = std::chrono::steady_clock::now();
        const uint32_t before = clock::GetTickCount();
        clock::SetSpeedup(factor);
        const uint32_t after = clock::GetTickCount();
        const double realMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - realStart)
                .count();
        // Unsigned: a step backwards shows as a huge difference.
        EXPECT_LE(after - before, static_cast<uint32_t>(realMs * 500 + 2)) << factor;
    }
    clock::SetSpeedup(1);
}

}  // namespace
}  // namespace fonexor
