#pragma once
// IStream, the byte stream interface of the automation layer, and a memory stream that owns
// its bytes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "automation/Bstr.h"
#include "automation/Unknown.h"

namespace fonexor {

// 100-nanosecond units since 1 January 1601, UTC.
using FILETIME = uint64_t;

constexpr uint32_t STGTY_STORAGE = 1;
constexpr uint32_t STGTY_STREAM = 2;
constexpr uint32_t STATFLAG_DEFAULT = 0;
constexpr uint32_t STATFLAG_NONAME = 1;
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;
constexpr uint32_t STGM_READ = 0x0;
constexpr uint32_t STGM_WRITE = 0x1;
constexpr uint32_t STGM_READWRITE = 0x2;

struct STATSTG {
    Bstr name;  // null when asked for STATFLAG_NONAME
    uint32_t type = STGTY_STREAM;
    uint64_t cbSize = 0;
    FILETIME mtime = 0;
    FILETIME ctime = 0;
    FILETIME atime = 0;
    uint32_t grfMode = STGM_READ;
    uint32_t grfLocksSupported = 0;
    Guid clsid;
    uint32_t grfStateBits = 0;
    bool operator==(const STATSTG&) const = default;
};

class ISequentialStream : public IUnknown {
  public:
    static const Guid& IID();
    // Reads up to `cb` bytes; fewer (and S_FALSE when none) at the end. `read` may be null.
    virtual HRESULT Read(void* buffer, uint32_t cb, uint32_t* read) = 0;
    virtual HRESULT Write(const void* buffer, uint32_t cb, uint32_t* written) = 0;
};

class IStream : public ISequentialStream {
  public:
    static const Guid& IID();
    // `origin` is one of STREAM_SEEK_*; `newPosition` may be null.
    virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(uint64_t size) = 0;
    virtual HRESULT CopyTo(IStream* target, uint64_t cb, uint64_t* read, uint64_t* written) = 0;
    virtual HRESULT Commit(uint32_t flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(uint64_t offset, uint64_t cb, uint32_t lockType) = 0;
    virtual HRESULT UnlockRegion(uint64_t offset, uint64_t cb, uint32_t lockType) = 0;
    virtual HRESULT Stat(STATSTG* stat, uint32_t flags) = 0;
    virtual HRESULT Clone(IStream** stream) = 0;
};

// Copies through Read and Write in blocks; usable by any IStream's CopyTo.
HRESULT CopyStream(IStream* source, IStream* target, uint64_t cb, uint64_t* read,
                   uint64_t* written);

// A growable stream over bytes it owns. Thread-safe; clones share the bytes and have their own
// position.
class CMemoryStream : public ComObject<IStream> {
  public:
    static ComPtr<CMemoryStream> Create(std::vector<uint8_t> bytes = {});

    HRESULT Read(void* buffer, uint32_t cb, uint32_t* read) override;
    HRESULT Write(const void* buffer, uint32_t cb, uint32_t* written) override;
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override;
    HRESULT SetSize(uint64_t size) override;
    HRESULT CopyTo(IStream* target, uint64_t cb, uint64_t* read, uint64_t* written) override;
    HRESULT Commit(uint32_t) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, uint32_t flags) override;
    HRESULT Clone(IStream** stream) override;

    std::vector<uint8_t> Bytes() const;

  private:
    struct Shared {
        std::mutex mutex;
        std::vector<uint8_t> bytes;
    };
    explicit CMemoryStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    HRESULT QueryOtherInterface(const Guid& iid, void** object) override;

    std::shared_ptr<Shared> shared_;
    uint64_t position_ = 0;  // guarded by shared_->mutex
};

}  // namespace fonexor
