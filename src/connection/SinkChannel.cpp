/*
 * Queues posted texts in a shared State and drains them on a detached thread, which Post starts
 * only when the channel has none delivering. The thread holds its own reference to State, so the
 * channel may be destroyed during a sink call. A process-wide count of these threads tells
 * WaitForIdle when the last one has ended.
 */
#include "connection/SinkChannel.h"

#include <condition_variable>
#include <thread>

#include "platform/Clock.h"

namespace fonexor {

namespace {

// Delivery threads are detached and may still be finishing while the process exits, so what
// they touch last is never destroyed.
struct Live {
    std::mutex mutex;
    std::condition_variable cv;
    int threads = 0;
};
Live& TheLive() {
    static Live* live = new Live;
    return *live;
}

}  // namespace

struct SinkChannel::State {
    Sink sink;
    std::mutex mutex;
    std::deque<std::u16string> waiting;
    // Cleared under the same lock that finds the queue empty, so no text is left without a thread
    // and sink calls never overlap.
    bool delivering = false;
    bool closed = false;
};

SinkChannel::SinkChannel(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

SinkChannel::~SinkChannel() {
    Close();
}

void SinkChannel::Post(std::u16string text) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        state_->waiting.push_back(std::move(text));
        if (state_->delivering) return;
        state_->delivering = true;
    }
    {
        // Counted before the thread starts; otherwise WaitForIdle could report idle just ahead of
        // a delivery.
        std::lock_guard lock(TheLive().mutex);
        ++TheLive().threads;
    }
    // Detached: a sink that never returns must not hold up whoever posted or closed it.
    std::thread([state = state_] {
        for (;;) {
            std::u16string text;
            Sink sink;
            {
                std::lock_guard lock(state->mutex);
                if (state->closed || state->waiting.empty()) {
                    state->delivering = false;
                    break;
                }
                text = std::move(state->waiting.front());
                state->waiting.pop_front();
                sink = state->sink;
            }
            // No lock is held here, so the sink may itself call Post or Close.
            if (sink) sink(text);
        }
        Live& live = TheLive();
        std::lock_guard lock(live.mutex);
        --live.threads;
        live.cv.notify_all();
    }).detach();
}

void SinkChannel::Close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->waiting.clear();
}

bool SinkChannel::WaitForIdle(uint32_t ms) {
    Live& live = TheLive();
    std::unique_lock lock(live.mutex);
    return clock::WaitFor(live.cv, lock, ms, [&] { return live.threads == 0; });
}

}  // namespace fonexor
