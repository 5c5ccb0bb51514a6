#pragma once
// The server module: the lock count that keeps the process alive and the monitor loop on the main
// thread. Every live automation object, stream handed out, registered sink, upload in progress,
// class-factory lock and suspension holds one lock; the process ends 15 s after the count last
// dropped to 0 (or 15 s after start when no client came).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace fonexor {

class ExeModule {
  public:
    static constexpr uint32_t kIdleExitMs = 15000;

    static ExeModule& Instance();

    // Both return the new count. Unlock records the time of the last unlock first.
    int32_t Lock();
    int32_t Unlock();
    int32_t LockCount() const { return lockCount_.load(); }

    // The monitor loop. While locks are held it calls `deliver` each pass, which delivers the
    // notifications that are due and returns the milliseconds until the next one; the loop sleeps
    // that long (at most 15 s) or until the lock count changes. Returns when the count has been 0
    // for kIdleExitMs, or after Stop.
    void MonitorShutdown(const std::function<uint32_t()>& deliver);
    // Ends the monitor loop at its next pass (termination signal, lost bus); safe from any thread.
    void Stop();

    ExeModule() = default;
    ExeModule(const ExeModule&) = delete;
    ExeModule& operator=(const ExeModule&) = delete;

  private:
    void Wake();

    std::atomic<int32_t> lockCount_{0};
    std::atomic<uint32_t> lastUnlockTick_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t changes_ = 0;  // guarded by mutex_
};

// Holds one module lock for its lifetime.
class ModuleLock {
  public:
    ModuleLock() { ExeModule::Instance().Lock(); }
    ~ModuleLock() { ExeModule::Instance().Unlock(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

}  // namespace fonexor
