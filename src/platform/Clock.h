#pragma once
// The one clock every wait and sleep of the server goes through. Tests speed it up (a factor
// set here, or the environment variable FONEXOR_CLOCK_SPEEDUP read at first use) so that the
// long phone time-outs run quickly; the tick advances by the same factor, so code that compares
// ticks and code that sleeps stay consistent.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace fonexor {

constexpr uint32_t INFINITE = 0xFFFFFFFF;

namespace clock {

// Milliseconds of (scaled) time since process start, wrapping at 32 bits like the tick count
// the time-outs were written against. Compare ticks by unsigned subtraction.
uint32_t GetTickCount();

// Milliseconds elapsed since `start`, correct across the 32-bit wrap.
inline uint32_t TicksSince(uint32_t start) {
    return GetTickCount() - start;
}

// Sleep for `ms` of scaled time (0 yields).
void Sleep(uint32_t ms);

// Speed-up factor >= 1 (values below 1 are taken as 1). Changing it keeps the tick monotonic.
void SetSpeedup(double factor);
double Speedup();

// The real duration that `ms` of scaled time takes; INFINITE has no duration.
std::chrono::steady_clock::duration RealDuration(uint32_t ms);

// Waits on `cv` until `pred()` holds or `ms` of scaled time passed (INFINITE: no limit).
// Returns pred() at the end, like condition_variable::wait_for.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
             Pred pred) {
    if (ms == INFINITE) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_until(lock, std::chrono::steady_clock::now() + RealDuration(ms), pred);
}

}  // namespace clock
}  // namespace fonexor
