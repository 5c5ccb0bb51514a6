/*
 * Runs the simulator's descriptor callbacks and timers in one thread. Each round sleeps in poll
 * until a descriptor is ready or the earliest timer is due, then serves descriptors first and
 * timers second. Callbacks may add or remove watches and timers, so both passes look each entry up
 * again before use.
 */
#include "EventLoop.h"

#include <cerrno>
#include <vector>

namespace fonexor::phonesim {

void EventLoop::watch(int fd, short events, FdCallback callback) {
    watches_[fd] = Watch{events, std::move(callback)};
}

void EventLoop::setEvents(int fd, short events) {
    auto it = watches_.find(fd);
    if (it != watches_.end()) it->second.events = events;
}

void EventLoop::unwatch(int fd) {
    watches_.erase(fd);
}

EventLoop::TimerId EventLoop::after(std::chrono::milliseconds delay,
                                    std::function<void()> callback) {
    TimerId id = nextTimer_++;
    timers_[id] = Timer{Clock::now() + delay, std::move(callback)};
    return id;
}

void EventLoop::cancel(TimerId id) {
    timers_.erase(id);
}

bool EventLoop::run() {
    stopped_ = false;
    while (!stopped_) {
        // With no timer left, -1 lets poll wait without limit.
        int timeout = -1;
        auto now = Clock::now();
        for (const auto& [id, timer] : timers_) {
            auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now).count();
            if (ms < 0) ms = 0;
            if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
        }
        std::vector<pollfd> fds;
        // A watch with no events stays registered but is not polled, so setEvents can pause it.
        for (const auto& [fd, w] : watches_)
            if (w.events != 0) fds.push_back(pollfd{fd, w.events, 0});
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (const auto& p : fds) {
            if (p.revents == 0) continue;
            // A callback may have removed or replaced this watch meanwhile.
            auto it = watches_.find(p.fd);
            if (it == watches_.end()) continue;
            // A copy, because the callback may unwatch its own descriptor and destroy the stored
            // one.
            auto callback = it->second.callback;
            callback(p.revents);
            if (stopped_) return true;
        }
        now = Clock::now();
        std::vector<TimerId> due;
        for (const auto& [id, timer] : timers_)
            if (timer.due <= now) due.push_back(id);
        for (TimerId id : due) {
            auto it = timers_.find(id);
            if (it == timers_.end()) continue;
            auto callback = std::move(it->second.callback);
            // Erased before the call, so the callback can arm a new timer; that one waits for the
            // next round.
            timers_.erase(it);
            callback();
            if (stopped_) return true;
        }
    }
    return true;
}

}  // namespace fonexor::phonesim
