#pragma once
// A stream handed to the client at once while the connection's worker fills it: reads wait for
// the bytes they ask for or for the end of the filling, Stat and seeks from the end wait for the
// end. When the last stream over the content is released, further data from the worker is
// refused with KLV_E_ABORT so that the transfer stops.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "automation/Stream.h"
#include "connection/Request.h"

namespace fonexor {

class CWorkerFilledStream : public ComObject<IStream> {
  public:
    // A new stream and the source its request fills.
    static ComPtr<CWorkerFilledStream> Create(std::shared_ptr<IRequestStreamSource>* source);

    HRESULT Read(void* buffer, uint32_t cb, uint32_t* read) override;
    HRESULT Write(const void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override;
    HRESULT SetSize(uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream* target, uint64_t cb, uint64_t* read, uint64_t* written) override;
    HRESULT Commit(uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, uint32_t flags) override;
    HRESULT Clone(IStream** stream) override;

    struct Content;

  protected:
    explicit CWorkerFilledStream(std::shared_ptr<Content> content, uint64_t position);
    ~CWorkerFilledStream() override;

  private:
    std::shared_ptr<Content> content_;
    uint64_t position_;  // guarded by content_->mutex
};

}  // namespace fonexor
