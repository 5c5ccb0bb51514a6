#pragma once
// Creates objects by class id. In-process classes register a factory; a class without one is
// not available, which callers treat like an outside component that is not installed.

#include <functional>

#include "automation/Guid.h"
#include "automation/HResult.h"
#include "automation/Unknown.h"

namespace fonexor {

class ClassRegistry {
  public:
    // Returns a new object with one reference owned by the caller, or null on failure.
    using Factory = std::function<IUnknown*()>;

    static void Register(const Guid& clsid, Factory factory);
    static void Unregister(const Guid& clsid);

    // REGDB_E_CLASSNOTREG without a factory; E_OUTOFMEMORY when the factory gave nothing (or
    // threw); E_NOINTERFACE when the object lacks `iid`. On success *object holds a reference.
    static HRESULT CreateInstance(const Guid& clsid, const Guid& iid, void** object);
};

}  // namespace fonexor
