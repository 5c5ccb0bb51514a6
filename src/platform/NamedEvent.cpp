/*
 * Keeps a process-wide table from name to event that holds only weak references, so callers alone
 * keep an event alive. Create and Open lock the same mutex, which makes looking up and creating a
 * single step.
 */
#include "platform/NamedEvent.h"

#include <map>
#include <mutex>

namespace fonexor::named_events {
namespace {

struct Table {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Event>> events;
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

std::shared_ptr<Event> Create(const std::string& name, bool manualReset, bool initialState) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto& slot = t.events[name];
    if (auto existing = slot.lock()) return existing;
    auto ev = std::make_shared<Event>(manualReset, initialState);
    // Stored before the sweep below, which would otherwise erase this still empty slot.
    slot = ev;
    // Forget names whose holders are gone, so the table does not grow without bound.
    for (auto it = t.events.begin(); it != t.events.end();) {
        it = it->second.expired() ? t.events.erase(it) : std::next(it);
    }
    return ev;
}

std::shared_ptr<Event> Open(const std::string& name) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.events.find(name);
    // An expired entry also gives null, since lock() on it returns an empty pointer.
    return it == t.events.end() ? nullptr : it->second.lock();
}

}  // namespace fonexor::named_events
