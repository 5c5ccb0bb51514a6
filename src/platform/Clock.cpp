/*
 * Derives a scaled time from the steady clock and converts scaled waits back to real ones. One
 * State, created at first use, holds the factor and the anchor; its mutex guards both, since they
 * must change together.
 */
#include "platform/Clock.h"

#include <cstdlib>
#include <thread>

namespace fonexor::clock {
namespace {

using steady = std::chrono::steady_clock;

// Scaled time = anchorScaled + (now - anchorReal) * factor; re-anchored when the factor changes.
struct State {
    std::mutex mutex;
    steady::time_point anchorReal = steady::now();
    double anchorScaledMs = 0;
    double factor = 1;

    State() {
        if (const char* env = std::getenv("FONEXOR_CLOCK_SPEEDUP")) {
            char* end = nullptr;
            double f = std::strtod(env, &end);
            // Text that is no number, or a value below 1, leaves the factor at 1.
            if (end != env && f >= 1) factor = f;
        }
    }

    double scaledNowMs(steady::time_point now) const {
        std::chrono::duration<double, std::milli> real = now - anchorReal;
        return anchorScaledMs + real.count() * factor;
    }
};

State& state() {
    static State s;
    return s;
}

}  // namespace

uint32_t GetTickCount() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The step through 64 bits makes the wrap well defined; converting an oversized double
    // straight to 32 bits would not be.
    return static_cast<uint32_t>(static_cast<uint64_t>(s.scaledNowMs(steady::now())));
}

void SetSpeedup(double factor) {
    // Written as a negation so that NaN also becomes 1.
    if (!(factor >= 1)) factor = 1;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto now = steady::now();
    // Must run before the anchor and factor change. After 1000 ms at factor 1, a switch to 10
    // gives 6000 ms half a second later, not 15000.
    s.anchorScaledMs = s.scaledNowMs(now);
    s.anchorReal = now;
    s.factor = factor;
}

double Speedup() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.factor;
}

steady::duration RealDuration(uint32_t ms) {
    if (ms == INFINITE) return steady::duration::max();
    // At factor 10, 30000 ms take 3000 real ms. Speedup locks the state, so its mutex must not be
    // held here.
    std::chrono::duration<double, std::milli> real(ms / Speedup());
    return std::chrono::duration_cast<steady::duration>(real);
}

void Sleep(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    if (ms == INFINITE) {
        // A sleep without end is a bug in the caller; block the way the caller asked.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(RealDuration(ms));
}

}  // namespace fonexor::clock
