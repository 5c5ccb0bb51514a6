#pragma once
// A bounded wait for a condition another thread brings about, for tests that have no event to
// wait on: false when `limit` passed first, so a test fails instead of hanging.

#include <chrono>
#include <thread>

namespace fonexor::test {

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace fonexor::test
