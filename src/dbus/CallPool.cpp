/*
 * Runs submitted jobs on worker threads that share one queue, all under one mutex that is released
 * while a job runs. Jobs must catch their own exceptions, since one that leaves a thread ends the
 * process.
 */
#include "dbus/CallPool.h"

namespace fonexor::dbus {

CallPool::CallPool(size_t minThreads, size_t maxThreads) : maxThreads_(maxThreads) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < minThreads; ++i) threads_.emplace_back([this] { Worker(); });
}

CallPool::~CallPool() {
    Shutdown();
}

void CallPool::Submit(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // One waiting thread and two queued jobs give 1 < 2, so a thread is added; at the limit the
    // job waits its turn.
    if (idle_ < jobs_.size() && threads_.size() < maxThreads_) {
        threads_.emplace_back([this] { Worker(); });
    }
    cv_.notify_one();
}

void CallPool::Shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Joining happens outside the mutex, which workers need to finish. A second call finds no
        // threads left.
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (std::thread& t : threads) t.join();
}

void CallPool::Worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace fonexor::dbus
