#pragma once
// Calls one client sink, in order, from a delivery thread of its own that lives only while calls
// are waiting. A sink that blocks holds up its own later calls and nobody else's; nothing is
// called with a registry lock held.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace fonexor {

class SinkChannel {
  public:
    using Sink = std::function<void(const std::u16string& text)>;

    explicit SinkChannel(Sink sink);
    ~SinkChannel();
    SinkChannel(const SinkChannel&) = delete;
    SinkChannel& operator=(const SinkChannel&) = delete;

    void Post(std::u16string text);
    // Drops waiting calls; the call in progress, if any, finishes on its own thread.
    void Close();

    // Waits up to `ms` until no delivery thread of any channel runs; true when none does.
    static bool WaitForIdle(uint32_t ms);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace fonexor
