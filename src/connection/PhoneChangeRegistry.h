#pragma once
// The phone-change sinks: every registered sink hears each attach and removal of the phone as a
// status text ("CONNECTED", the model name, "DISCONNECTED"). A change queued by the watch is
// delivered 500 ms later by the monitor loop; the first state of a watch at once. Sinks are
// called from their own delivery channel, never under the registry lock, so a sink that blocks
// or calls back into the registry delays nobody else.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fonexor {

class SinkChannel;

class PhoneChangeRegistry {
  public:
    using Sink = std::function<void(const std::u16string& mobileInfo)>;

    static PhoneChangeRegistry& Instance();

    // Returns the token (1, 2, ...) and takes one module lock.
    uint32_t AddPhoneSink(Sink sink);
    // False for an unregistered token; else drops the sink and its module lock.
    bool RemovePhoneSink(uint32_t token);
    size_t SinkCount();

    // Remembers `text` as the current state and marks every sink pending from now.
    void QueuePhoneChange(const std::u16string& text);
    // Hands the current state to every sink (ascending token order), then all are idle again.
    void DeliverPhoneChanges();
    // Milliseconds until the oldest pending change is due (500 when nothing is pending).
    uint32_t PhoneChangeDueIn();
    std::u16string LastStatus();
    void ReleaseAllPhoneSinks();

    PhoneChangeRegistry();
    ~PhoneChangeRegistry();

  private:
    struct Record {
        uint32_t token;
        std::shared_ptr<SinkChannel> channel;
        bool pending = false;
        uint32_t queuedAt = 0;
    };
    std::mutex mutex_;
    std::vector<Record> records_;  // ascending tokens
    uint32_t lastToken_ = 0;
    std::u16string lastStatus_;
};

}  // namespace fonexor
