#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace fonexor::phonesim {

// Single-threaded poll loop: every part of the simulator runs its I/O and timers here, so the
// phone's state needs no locks.
class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;
    using FdCallback = std::function<void(short revents)>;
    using TimerId = std::uint64_t;

    void watch(int fd, short events, FdCallback callback);
    void setEvents(int fd, short events);
    void unwatch(int fd);

    TimerId after(std::chrono::milliseconds delay, std::function<void()> callback);
    void cancel(TimerId id);

    // Runs until stop(); returns false when poll failed.
    bool run();
    void stop() { stopped_ = true; }

  private:
    struct Watch {
        short events;
        FdCallback callback;
    };
    struct Timer {
        Clock::time_point due;
        std::function<void()> callback;
    };
    std::map<int, Watch> watches_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    bool stopped_ = false;
};

}  // namespace fonexor::phonesim
