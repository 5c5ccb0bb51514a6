/*
 * Waits in ppoll for scaled milliseconds, passing a null time-out for no limit.
 */
#include "platform/FdWait.h"

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/Clock.h"

namespace fonexor {

int PollFor(pollfd* fds, nfds_t count, uint32_t ms) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (ms != INFINITE) {
        auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::RealDuration(ms));
        // 1500 real milliseconds become 1 s and 500000000 ns, as tv_nsec must stay below one
        // second.
        ts.tv_sec = static_cast<time_t>(real.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(real.count() % 1000000000);
        tsp = &ts;
    }
    int r;
    do {
        r = ::ppoll(fds, count, tsp, nullptr);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace fonexor
