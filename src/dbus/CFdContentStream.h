#pragma once
// Content a client sends as a file descriptor (PutFile, ATCWriteRingingTone): a read-only stream
// over it. The bytes are taken into memory at the first access, on the thread that reads (never
// the bus thread), so that an upload can be read again from its start however often it is
// resumed, whether or not the descriptor can seek (pipes, sockets).

#include <mutex>
#include <optional>

#include "automation/Stream.h"

namespace fonexor::dbus {

class CFdContentStream : public ComObject<IStream> {
  public:
    // Takes over `fd`. The description's times (FILETIME) and size stand in for the ones the
    // descriptor has; missing ones come from fstat.
    struct Description {
        std::optional<uint64_t> size, mtime, ctime, atime;
    };
    static ComPtr<CFdContentStream> Create(int fd, Description description);

    HRESULT Read(void* buffer, uint32_t cb, uint32_t* read) override;
    HRESULT Write(const void*, uint32_t, uint32_t*) override { return STG_E_ACCESSDENIED; }
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override;
    HRESULT SetSize(uint64_t) override { return STG_E_ACCESSDENIED; }
    HRESULT CopyTo(IStream* target, uint64_t cb, uint64_t* read, uint64_t* written) override;
    HRESULT Commit(uint32_t) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, uint32_t flags) override;
    HRESULT Clone(IStream** stream) override;

  private:
    CFdContentStream(int fd, Description description);
    ~CFdContentStream() override;
    // The memory stream holding the content, made at the first call.
    HRESULT Content(ComPtr<IStream>* content);

    std::mutex mutex_;
    int fd_;
    Description description_;
    HRESULT loadResult_ = S_OK;
    ComPtr<CMemoryStream> content_;
};

}  // namespace fonexor::dbus
