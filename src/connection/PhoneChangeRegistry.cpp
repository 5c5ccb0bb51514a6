/*
 * Keeps the sinks in a list beside one shared status text, the latest one queued. Queuing stamps
 * each record with the time; the monitor loop asks for the time left and, at 0, has the text
 * posted to the sinks' channels. The mutex covers the records and the text, and posting and
 * closing happen after it is released.
 */
#include "connection/PhoneChangeRegistry.h"

#include <algorithm>

#include "connection/SinkChannel.h"
#include "core/ExeModule.h"
#include "platform/Clock.h"

namespace fonexor {

namespace {
constexpr uint32_t kPhoneChangeDelayMs = 500;
}

PhoneChangeRegistry::PhoneChangeRegistry() = default;
PhoneChangeRegistry::~PhoneChangeRegistry() = default;

PhoneChangeRegistry& PhoneChangeRegistry::Instance() {
    static PhoneChangeRegistry registry;
    return registry;
}

uint32_t PhoneChangeRegistry::AddPhoneSink(Sink sink) {
    uint32_t token = 0;
    {
        std::lock_guard lock(mutex_);
        token = ++lastToken_;
        records_.push_back(Record{token, std::make_shared<SinkChannel>(std::move(sink))});
    }
    ExeModule::Instance().Lock();
    return token;
}

bool PhoneChangeRegistry::RemovePhoneSink(uint32_t token) {
    std::shared_ptr<SinkChannel> channel;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(records_.begin(), records_.end(),
                               [token](const Record& r) { return r.token == token; });
        if (it == records_.end()) return false;
        channel = std::move(it->channel);
        records_.erase(it);
    }
    channel->Close();
    ExeModule::Instance().Unlock();
    return true;
}

size_t PhoneChangeRegistry::SinkCount() {
    std::lock_guard lock(mutex_);
    return records_.size();
}

void PhoneChangeRegistry::QueuePhoneChange(const std::u16string& text) {
    std::lock_guard lock(mutex_);
    lastStatus_ = text;
    const uint32_t now = clock::GetTickCount();
    // Every queued change restarts the wait and replaces the text: changes at 0 and 300 ms lead to
    // one delivery of the second text, due at 800 ms.
    for (Record& r : records_) {
        r.pending = true;
        r.queuedAt = now;
    }
}

void PhoneChangeRegistry::DeliverPhoneChanges() {
    std::vector<std::shared_ptr<SinkChannel>> channels;
    std::u16string text;
    {
        std::lock_guard lock(mutex_);
        if (lastStatus_.empty()) return;
        text = lastStatus_;
        // Looks at neither the age nor the pending flags: the caller decides when to deliver, and
        // a sink added after the change hears the text as well.
        for (Record& r : records_) {
            channels.push_back(r.channel);
            r.pending = false;
        }
    }
    for (auto& channel : channels) channel->Post(text);
}

uint32_t PhoneChangeRegistry::PhoneChangeDueIn() {
    std::lock_guard lock(mutex_);
    bool any = false;
    uint32_t oldestAge = 0;
    for (const Record& r : records_) {
        if (!r.pending) continue;
        oldestAge = std::max(oldestAge, clock::TicksSince(r.queuedAt));
        any = true;
    }
    if (!any) return kPhoneChangeDelayMs;
    return oldestAge >= kPhoneChangeDelayMs ? 0 : kPhoneChangeDelayMs - oldestAge;
}

std::u16string PhoneChangeRegistry::LastStatus() {
    std::lock_guard lock(mutex_);
    return lastStatus_;
}

void PhoneChangeRegistry::ReleaseAllPhoneSinks() {
    std::vector<Record> records;
    {
        std::lock_guard lock(mutex_);
        // Emptied in one step under the lock, so a RemovePhoneSink() running alongside finds its
        // token gone and each module lock is given back once.
        records.swap(records_);
    }
    for (Record& r : records) {
        r.channel->Close();
        ExeModule::Instance().Unlock();
    }
}

}  // namespace fonexor
