#pragma once
// Creates objects by class id. In-process classes register a factory; creating a class nobody
// registered answers REGDB_E_CLASSNOTREG, as creating an uninstalled component does.

#include <functional>
#include <mutex>
#include <vector>

#include "automation/Guid.h"
#include "automation/HResult.h"
#include "automation/Unknown.h"

namespace fonexor {

class ClassRegistry {
  public:
    // Creates a new object and answers `iid` on it into *object (one reference).
    using Factory = std::function<HRESULT(const Guid& iid, void** object)>;

    static ClassRegistry& Instance();

    // Replaces an earlier factory of the same class.
    void Register(const Guid& clsid, Factory factory);
    void Unregister(const Guid& clsid);
    bool IsRegistered(const Guid& clsid) const;

    HRESULT CreateInstance(const Guid& clsid, const Guid& iid, void** object) const;
    template <class T>
    HRESULT CreateInstance(const Guid& clsid, ComPtr<T>& out) const {
        return CreateInstance(clsid, T::IID(), reinterpret_cast<void**>(out.put()));
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Guid, Factory>> factories_;
};

// A factory for class T (a ComObject with a default constructor).
template <class T>
ClassRegistry::Factory FactoryOf() {
    return [](const Guid& iid, void** object) -> HRESULT {
        ComPtr<T> instance = MakeObject<T>();
        return instance->QueryInterface(iid, object);
    };
}

}  // namespace fonexor
