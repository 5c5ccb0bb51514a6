#pragma once
// The threads automation calls run on: calls block for as long as the phone takes, so the pool
// grows while every thread is busy (up to a limit) instead of queueing one client behind another.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fonexor::dbus {

class CallPool {
  public:
    explicit CallPool(size_t minThreads = 4, size_t maxThreads = 64);
    ~CallPool();
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;

    void Submit(std::function<void()> job);
    // Runs the queued jobs, then joins every thread. Later submissions are dropped.
    void Shutdown();

  private:
    void Worker();

    const size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace fonexor::dbus
