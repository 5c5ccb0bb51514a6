#pragma once
// The automation object behind IKLVGeneral: the phone's identity and state, choosing and
// resetting the port, suspending and resuming every connection, and the connection state. It
// keeps no state: the connection is looked up on every call. Failures of the lookup and of the
// requests are published with the general message table; missing arguments are not.

#include <functional>
#include <memory>

#include "automation/Interfaces.h"
#include "automation/Unknown.h"
#include "core/ExeModule.h"

namespace fonexor {

class CPhysicalConnection;

class CKLVGeneral : public ComObject<IKLVGeneral> {
  public:
    static ComPtr<CKLVGeneral> Create();

    FX_OVERRIDES(IKLVGeneral)

    HRESULT InterfaceSupportsErrorInfo(const Guid& iid);

  private:
    CKLVGeneral() = default;
    // Runs one request on the pool's first connection: `fill` before, `take` after success.
    HRESULT RunRequest(int32_t type, const std::function<void(class Request&)>& fill,
                       const std::function<void(class Request&)>& take);

    ModuleLock moduleLock_;

    template <class T, class... Args>
    friend ComPtr<T> MakeObject(Args&&... args);
};

}  // namespace fonexor
