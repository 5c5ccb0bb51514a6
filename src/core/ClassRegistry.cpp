/*
 * Keeps one process-wide map from class id to factory and builds objects through it. A single
 * mutex guards the map, but a factory is copied out and runs with the mutex free, so it may itself
 * register classes or create objects.
 */
#include "core/ClassRegistry.h"

#include <map>
#include <mutex>

namespace fonexor {
namespace {

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
// Built on first use, so registration from another file's static initialiser works.
std::map<Guid, ClassRegistry::Factory>& Factories() {
    static std::map<Guid, ClassRegistry::Factory> f;
    return f;
}

}  // namespace

void ClassRegistry::Register(const Guid& clsid, Factory factory) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Factories()[clsid] = std::move(factory);
}

void ClassRegistry::Unregister(const Guid& clsid) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Factories().erase(clsid);
}

HRESULT ClassRegistry::CreateInstance(const Guid& clsid, const Guid& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto it = Factories().find(clsid);
        if (it == Factories().end()) return REGDB_E_CLASSNOTREG;
        factory = it->second;
    }
    IUnknown* created = nullptr;
    try {
        created = factory();
    } catch (...) {
        created = nullptr;
    }
    if (!created) return E_OUTOFMEMORY;
    HRESULT hr = created->QueryInterface(iid, object);
    // Drops the factory's reference; after success the one QueryInterface gave the caller remains.
    created->Release();
    return hr;
}

}  // namespace fonexor
