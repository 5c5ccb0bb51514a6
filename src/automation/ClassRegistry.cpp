/*
 * Keeps one process-wide list of class ids and the factories that build their objects, guarded by
 * a mutex. Registering replaces an existing entry in place, so an id occurs at most once and a
 * linear search finds it. Creation looks the factory up under the lock, runs it after the lock is
 * released and turns its exceptions into result codes.
 */
#include "automation/ClassRegistry.h"

#include <algorithm>
#include <new>

namespace fonexor {

ClassRegistry& ClassRegistry::Instance() {
    static ClassRegistry registry;
    return registry;
}

void ClassRegistry::Register(const Guid& clsid, Factory factory) {
    std::lock_guard lock(mutex_);
    for (auto& [id, f] : factories_) {
        if (id == clsid) {
            f = std::move(factory);
            return;
        }
    }
    factories_.emplace_back(clsid, std::move(factory));
}

void ClassRegistry::Unregister(const Guid& clsid) {
    std::lock_guard lock(mutex_);
    std::erase_if(factories_, [&](const auto& e) { return e.first == clsid; });
}

bool ClassRegistry::IsRegistered(const Guid& clsid) const {
    std::lock_guard lock(mutex_);
    return std::any_of(factories_.begin(), factories_.end(),
                       [&](const auto& e) { return e.first == clsid; });
}

HRESULT ClassRegistry::CreateInstance(const Guid& clsid, const Guid& iid, void** object) const {
    if (!object) return E_POINTER;
    *object = nullptr;
    // A copy, so the factory stays callable even if another thread replaces or unregisters it
    // after the lock is released.
    Factory factory;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, f] : factories_) {
            if (id == clsid) factory = f;
        }
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    // The factory runs unlocked: it may create further classes.
    try {
        return factory(iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace fonexor
