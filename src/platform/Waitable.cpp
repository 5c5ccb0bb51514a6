/*
 * Blocks a thread until one object, or the first of several, lets itself be taken. A single waiter
 * sleeps on the object's own condition variable, while a WaitAny caller registers a record with
 * each object and sleeps on that record. NotifyLocked, called with the object's mutex held, wakes
 * both kinds.
 */
#include "platform/Waitable.h"

#include <algorithm>

namespace fonexor {

struct Waitable::MultiWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
};

bool Waitable::Wait(uint32_t ms) {
    std::unique_lock lock(mutex_);
    return clock::WaitFor(cv_, lock, ms, [this] { return TryAcquireLocked(); });
}

void Waitable::NotifyLocked(bool all) {
    if (all) {
        cv_.notify_all();
    } else {
        cv_.notify_one();
    }
    // Lock order is object, then waiter; WaitAny never holds a waiter lock while taking an
    // object lock.
    for (MultiWaiter* w : multiWaiters_) {
        std::lock_guard lock(w->mutex);
        // The flag keeps a signal that arrives between the caller's scan and its sleep; without it
        // that wake-up would be lost.
        w->signalled = true;
        w->cv.notify_one();
    }
}

int Waitable::WaitAny(std::initializer_list<Waitable*> objects, uint32_t ms) {
    return WaitAny(std::vector<Waitable*>(objects), ms);
}

int Waitable::WaitAny(const std::vector<Waitable*>& objects, uint32_t ms) {
    MultiWaiter waiter;
    for (Waitable* o : objects) {
        std::lock_guard lock(o->mutex_);
        o->multiWaiters_.push_back(&waiter);
    }
    const auto deadline = ms == INFINITE
                              ? std::chrono::steady_clock::time_point::max()
                              : std::chrono::steady_clock::now() + clock::RealDuration(ms);
    int result = -1;
    for (;;) {
        for (size_t i = 0; i < objects.size() && result < 0; ++i) {
            std::lock_guard lock(objects[i]->mutex_);
            if (objects[i]->TryAcquireLocked()) result = static_cast<int>(i);
        }
        if (result >= 0) break;
        std::unique_lock lock(waiter.mutex);
        if (ms == INFINITE) {
            waiter.cv.wait(lock, [&] { return waiter.signalled; });
        } else if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.signalled; })) {
            break;
        }
        // Cleared before the next scan, so a change that the scan misses sets it again.
        waiter.signalled = false;
    }
    // The record lives on this stack frame, so each object must drop its pointer before the
    // function returns.
    for (Waitable* o : objects) {
        std::lock_guard lock(o->mutex_);
        auto& v = o->multiWaiters_;
        v.erase(std::remove(v.begin(), v.end(), &waiter), v.end());
    }
    return result;
}

}  // namespace fonexor
