#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "EventLoop.h"
#include "SimLog.h"

namespace fonexor::phonesim {

// The phone's end of the cable: the master side of a pty. Output goes through a FIFO so that
// delayed and split replies keep their order; "unplug" closes the master, which the other end
// sees as a hang-up, and "plug" opens a fresh pty (its path differs; the --link symlink follows).
class PtyLink {
  public:
    PtyLink(EventLoop& loop, SimLog& log) : loop_(loop), log_(log) {}
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    void setLinkPath(std::string path) { linkPath_ = std::move(path); }
    bool plug(std::string* error);
    void unplug();
    bool plugged() const { return master_ >= 0; }
    const std::string& path() const { return path_; }

    // Speed the other end set on its side of the pty, 0 when unknown.
    int speed() const;

    void onData(std::function<void(std::string_view)> callback) { onData_ = std::move(callback); }
    void onPeerClosed(std::function<void()> callback) { onPeerClosed_ = std::move(callback); }

    // Waits up to `wait` for more input; used to see whether a CR is followed by LF.
    std::string readMore(std::chrono::milliseconds wait);

    // Queues bytes to be written `delayBefore` after the previous queued item went out.
    void enqueue(std::string bytes, std::chrono::milliseconds delayBefore = {});
    // Discards queued output that has not been written yet.
    void dropQueued();
    // After `bytes` more bytes the link writes nothing until the budget is reset (-1 = none).
    void setOutputBudget(long long bytes) { budget_ = bytes; }

  private:
    struct Item {
        std::string bytes;
        std::chrono::milliseconds delay;
    };
    void removeLink();
    void onMaster(short revents);
    void drain();
    void checkPeer();
    void schedule();
    void writeNow(std::string_view bytes);
    void flush();

    EventLoop& loop_;
    SimLog& log_;
    int master_ = -1;
    std::string path_;
    std::string linkPath_;
    bool peerOpen_ = false;
    std::function<void(std::string_view)> onData_;
    std::function<void()> onPeerClosed_;
    std::deque<Item> queue_;
    bool timerArmed_ = false;
    EventLoop::TimerId queueTimer_ = 0;
    EventLoop::TimerId peerTimer_ = 0;
    std::string pendingOut_;
    long long budget_ = -1;
};

int speedFromTermios(unsigned code);

}  // namespace fonexor::phonesim
