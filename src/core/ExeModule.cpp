/*
 * Counts the locks that keep the process alive and runs the loop that ends once they are gone.
 * Lock, Unlock and Stop change an atomic and then call Wake, which bumps a counter the loop
 * compares.
 */
#include "core/ExeModule.h"

#include <algorithm>

#include "core/Trace.h"
#include "platform/Clock.h"

namespace fonexor {

ExeModule& ExeModule::Instance() {
    static ExeModule module;
    return module;
}

int32_t ExeModule::Lock() {
    int32_t count = ++lockCount_;
    Wake();
    return count;
}

int32_t ExeModule::Unlock() {
    // Stored before the count drops, so a loop that sees 0 cannot measure idle time from an older
    // unlock.
    lastUnlockTick_ = clock::GetTickCount();
    int32_t count = --lockCount_;
    Wake();
    return count;
}

void ExeModule::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++changes_;
    }
    wake_.notify_all();
}

void ExeModule::Stop() {
    stop_ = true;
    Wake();
}

void ExeModule::MonitorShutdown(const std::function<uint32_t()>& deliver) {
    FX_ENTRY(MainTrace(), "ExeModule::MonitorShutdown");
    lastUnlockTick_ = clock::GetTickCount();
    while (!stop_) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Taken before the count is read: a change after this point makes the wait below return at
        // once.
        uint64_t seen = changes_;
        lock.unlock();

        uint32_t wait;
        if (lockCount_.load() != 0) {
            wait = deliver ? std::min(deliver(), kIdleExitMs) : kIdleExitMs;
        } else {
            uint32_t idle = clock::TicksSince(lastUnlockTick_);
            if (idle >= kIdleExitMs) break;
            // After 4000 ms idle, 11000 ms remain.
            wait = kIdleExitMs - idle;
        }
        if (wait == 0) continue;
        lock.lock();
        clock::WaitFor(wake_, lock, wait, [&] { return changes_ != seen || stop_; });
    }
    FX_EXIT(MainTrace(), "ExeModule::MonitorShutdown");
}

}  // namespace fonexor
