/*
 * Holds one record per folder sink and moves it between two lists: idle_ while nothing is owed,
 * pending_ once its folder was marked. Marking stamps a record with the current tick count; the
 * monitor pass at the end waits for the oldest stamp to come due, posts that folder's path and
 * returns the record to idle_. One mutex guards both lists, and channels are posted to or closed
 * after it is released. A registration holds one module lock, given back when its record goes.
 */
#include "connection/DirectoryChangeRegistry.h"

#include <algorithm>
#include <vector>

#include "connection/PhoneChangeRegistry.h"
#include "connection/SinkChannel.h"
#include "core/ExeModule.h"
#include "platform/Clock.h"

namespace fonexor {

namespace {

// Also the answer when nothing is pending, so an idle monitor loop still gets a finite wait.
constexpr uint32_t kDirectoryChangeDelayMs = 1000;

// Folds A-Z and the Latin-1 capitals 0xC0 to 0xDE, whose small forms lie 0x20 higher: 0xC4 becomes
// 0xE4. 0xD7 is the multiplication sign and has no small form. Letters outside these ranges stay
// as they are, so they match only in the same case.
char16_t Fold(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 0x20);
    return c;
}

std::u16string Lower(std::u16string text) {
    for (char16_t& c : text) c = Fold(c);
    return text;
}

// One leading backslash is dropped, so "\a\b" and "a\b" both give a and b. An empty path and a
// lone backslash give no parts, while a trailing backslash adds an empty last part.
std::vector<std::u16string> Components(const std::u16string& path) {
    std::vector<std::u16string> parts;
    size_t start = (!path.empty() && path[0] == u'\\') ? 1 : 0;
    if (start >= path.size()) return parts;
    for (;;) {
        const size_t end = path.find(u'\\', start);
        parts.push_back(path.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

DirectoryChangeRegistry::DirectoryChangeRegistry() = default;
DirectoryChangeRegistry::~DirectoryChangeRegistry() = default;

DirectoryChangeRegistry& DirectoryChangeRegistry::Instance() {
    static DirectoryChangeRegistry registry;
    return registry;
}

bool DirectoryChangeRegistry::PathMatches(const std::u16string& path,
                                          const std::u16string& longForm,
                                          const std::u16string& shortForm) {
    const std::vector<std::u16string> p = Components(Lower(path));
    const std::vector<std::u16string> l = Components(longForm);
    const std::vector<std::u16string> s = Components(shortForm);
    if (p.empty()) return l.empty() && s.empty();
    if (p.size() != l.size() && p.size() != s.size()) return false;
    // Each part may match either form on its own: with long form "\phone\my pictures\my trip" and
    // short form "\phone\mypict~1\mytrip~1", the path "\phone\my pictures\mytrip~1" matches. A
    // form whose part count differs from the path's is left out.
    for (size_t i = 0; i < p.size(); ++i) {
        const bool longHit = i < l.size() && l.size() == p.size() && p[i] == l[i];
        const bool shortHit = i < s.size() && s.size() == p.size() && p[i] == s[i];
        if (!longHit && !shortHit) return false;
    }
    return true;
}

uint32_t DirectoryChangeRegistry::AddDirectorySink(Sink sink, const std::u16string& path,
                                                   const std::u16string& longForm,
                                                   const std::u16string& shortForm) {
    uint32_t token = 0;
    {
        std::lock_guard lock(mutex_);
        token = ++lastToken_;
        idle_.push_back(Record{token, std::make_shared<SinkChannel>(std::move(sink)), path,
                               Lower(longForm), Lower(shortForm)});
    }
    ExeModule::Instance().Lock();
    return token;
}

bool DirectoryChangeRegistry::RemoveDirectorySink(uint32_t token) {
    std::shared_ptr<SinkChannel> channel;
    {
        std::lock_guard lock(mutex_);
        for (auto* list : {&idle_, &pending_}) {
            auto it = std::find_if(list->begin(), list->end(),
                                   [token](const Record& r) { return r.token == token; });
            if (it != list->end()) {
                channel = std::move(it->channel);
                list->erase(it);
                break;
            }
        }
    }
    if (!channel) return false;
    // Closed with mutex_ free, so a slow close holds up no other caller.
    channel->Close();
    ExeModule::Instance().Unlock();
    return true;
}

size_t DirectoryChangeRegistry::SinkCount() {
    std::lock_guard lock(mutex_);
    return idle_.size() + pending_.size();
}

void DirectoryChangeRegistry::MarkDirectoryChanged(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    const uint32_t now = clock::GetTickCount();
    std::list<Record> hits;
    for (auto* list : {&pending_, &idle_}) {
        for (auto it = list->begin(); it != list->end();) {
            // Taken before the splice, which moves the node into hits; stepping on from it
            // afterwards would walk hits instead of this list.
            auto next = std::next(it);
            if (PathMatches(path, it->longForm, it->shortForm)) {
                // A record already pending is stamped anew, which restarts its full second.
                it->queuedAt = now;
                hits.splice(hits.end(), *list, it);
            }
            it = next;
        }
    }
    pending_.splice(pending_.begin(), hits);
}

void DirectoryChangeRegistry::MarkAllDirectories() {
    std::lock_guard lock(mutex_);
    pending_.splice(pending_.end(), idle_);
    const uint32_t now = clock::GetTickCount();
    // Records that were already pending are stamped too, so every folder's wait starts over here.
    for (Record& r : pending_) r.queuedAt = now;
}

void DirectoryChangeRegistry::MarkIdleDirectories() {
    std::lock_guard lock(mutex_);
    const uint32_t now = clock::GetTickCount();
    // Stamped before the splice, so folders already pending keep their older time and are not put
    // off.
    for (Record& r : idle_) r.queuedAt = now;
    pending_.splice(pending_.begin(), idle_);
}

void DirectoryChangeRegistry::BroadcastDirectoryChange(const std::u16string& path) {
    std::vector<std::pair<uint32_t, std::shared_ptr<SinkChannel>>> channels;
    {
        std::lock_guard lock(mutex_);
        for (auto* list : {&idle_, &pending_})
            for (const Record& r : *list) channels.emplace_back(r.token, r.channel);
    }
    // Marks and deliveries reorder the lists; sorting by token restores the order of registration.
    std::sort(channels.begin(), channels.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [token, channel] : channels) channel->Post(path);
}

uint32_t DirectoryChangeRegistry::DirectoryChangeDueIn() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return kDirectoryChangeDelayMs;
    uint32_t oldestAge = 0;
    // The oldest record sets the wait: with ages of 300 and 700 ms the answer is 300 ms.
    for (const Record& r : pending_) oldestAge = std::max(oldestAge, clock::TicksSince(r.queuedAt));
    return oldestAge >= kDirectoryChangeDelayMs ? 0 : kDirectoryChangeDelayMs - oldestAge;
}

bool DirectoryChangeRegistry::DeliverDirectoryChange() {
    std::shared_ptr<SinkChannel> channel;
    std::u16string path;
    {
        std::lock_guard lock(mutex_);
        auto oldest = pending_.end();
        uint32_t oldestAge = 0;
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            const uint32_t age = clock::TicksSince(it->queuedAt);
            if (oldest == pending_.end() || age > oldestAge) {
                oldest = it;
                oldestAge = age;
            }
        }
        if (oldest == pending_.end() || oldestAge < kDirectoryChangeDelayMs) return false;
        channel = oldest->channel;
        path = oldest->path;
        // Back to idle_ before the post, so a mark that comes in from now on queues the folder
        // again.
        idle_.splice(idle_.end(), pending_, oldest);
    }
    channel->Post(path);
    return true;
}

void DirectoryChangeRegistry::ReleaseAllDirectorySinks() {
    std::list<Record> records;
    {
        std::lock_guard lock(mutex_);
        records.splice(records.end(), idle_);
        records.splice(records.end(), pending_);
    }
    for (Record& r : records) {
        r.channel->Close();
        ExeModule::Instance().Unlock();
    }
}

uint32_t DeliverDueChangeNotifications() {
    PhoneChangeRegistry& phones = PhoneChangeRegistry::Instance();
    DirectoryChangeRegistry& folders = DirectoryChangeRegistry::Instance();
    if (phones.PhoneChangeDueIn() == 0) phones.DeliverPhoneChanges();
    if (folders.DirectoryChangeDueIn() == 0) folders.DeliverDirectoryChange();
    // Asked again after the deliveries: if a second folder is already due this gives 0 and the
    // next pass can follow at once. With nothing pending it gives the smaller of the two delays,
    // 500 ms.
    return std::min(phones.PhoneChangeDueIn(), folders.DirectoryChangeDueIn());
}

}  // namespace fonexor
