/*
 * Runs one sd-bus connection on its own thread. Other threads queue work with Post and wake the
 * loop through an eventfd; the loop alternates between queued work and bus messages, then sleeps
 * in poll until either has something or an sd-bus timeout is due. The mutex guards the queue and
 * the running flag, which together decide whether work is queued or runs in the caller.
 */
#include "dbus/BusConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace fonexor::dbus {

std::unique_ptr<BusConnection> BusConnection::Open(BusKind kind, std::string& error) {
    sd_bus* bus = nullptr;
    int r = kind == BusKind::System ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    if (r < 0) {
        error = std::string("cannot connect to the ") +
                (kind == BusKind::System ? "system" : "session") + " bus: " + std::strerror(-r);
        return nullptr;
    }
    return std::unique_ptr<BusConnection>(new BusConnection(bus));
}

BusConnection::BusConnection(sd_bus* bus)
    : bus_(bus), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BusConnection::~BusConnection() {
    // The thread must have ended before the bus and the descriptor it polls are released.
    Stop();
    sd_bus_flush_close_unref(bus_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void BusConnection::Start() {
    // Held until threadId_ is set; Loop takes the same mutex first, so no work sees an unset id.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
    threadId_ = thread_.get_id();
}

void BusConnection::Post(std::function<void()> work) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Without a bus thread (not started, ended, or the bus was lost) nobody else touches the
        // bus: the work runs here, so nothing waits for a thread that is gone.
        if (!OnBusThread() && running_) {
            posted_.push_back(std::move(work));
            lock.unlock();
            uint64_t one = 1;
            (void)!write(wakeFd_, &one, sizeof one);
            return;
        }
    }
    work();
}

void BusConnection::Stop() {
    // Makes a repeated call harmless, such as the destructor's after an explicit Stop.
    if (!thread_.joinable()) return;
    stop_ = true;
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    thread_.join();
}

void BusConnection::RunPosted() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (posted_.empty()) return;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        // Runs with the mutex free, because work may call Post, which locks it.
        work();
    }
}

void BusConnection::Loop() {
    {
        // Start has finished setting up once the lock is free.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    bool connected = true;
    while (connected) {
        RunPosted();
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) RunPosted();
        if (r < 0) {
            connected = false;
            break;
        }
        if (stop_) {
            // Runs the last work before the flush below, so messages it queues are still sent.
            RunPosted();
            break;
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {wakeFd_, POLLIN, 0}};
        uint64_t until = 0;
        int timeoutMs = -1;
        if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
            // Rounds up to whole milliseconds: 1500 us left gives 2 ms, where 1 would wake too
            // early.
            timeoutMs = until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
        }
        poll(fds, 2, timeoutMs);
        if (fds[1].revents & POLLIN) {
            // Resets the eventfd to 0, or poll would keep returning at once. Several wakes may
            // merge into one, as RunPosted empties the whole queue.
            uint64_t n;
            (void)!read(wakeFd_, &n, sizeof n);
        }
    }
    sd_bus_flush(bus_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // From here Post runs work in its caller, so the queue can only shrink.
        running_ = false;
    }
    // Work posted before the thread was marked gone still runs (replies to a lost bus fail
    // harmlessly; waiters are released).
    RunPosted();
    if (!connected && onDisconnect_) onDisconnect_();
}

}  // namespace fonexor::dbus
