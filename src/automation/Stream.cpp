/*
 * Implements a byte stream in memory and a block copy between two streams. Streams made by Clone
 * share one byte vector and its mutex, but each keeps its own position; Read, Write and Seek take
 * the lock and work from that position. CopyStream uses only the Read of the source and the Write
 * of the target, and CMemoryStream::CopyTo delegates to it.
 */
#include "automation/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace fonexor {

const Guid& ISequentialStream::IID() {
    static constexpr Guid iid = Guid::FromString("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
    return iid;
}

const Guid& IStream::IID() {
    static constexpr Guid iid = Guid::FromString("{0000000C-0000-0000-C000-000000000046}");
    return iid;
}

HRESULT CopyStream(IStream* source, IStream* target, uint64_t cb, uint64_t* read,
                   uint64_t* written) {
    if (!source || !target) return E_POINTER;
    uint64_t totalRead = 0, totalWritten = 0;
    HRESULT hr = S_OK;
    std::vector<uint8_t> buffer(64 * 1024);
    while (totalRead < cb) {
        auto want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), cb - totalRead));
        uint32_t got = 0;
        hr = source->Read(buffer.data(), want, &got);
        if (FAILED(hr)) break;
        totalRead += got;
        // Starts at 0 because CMemoryStream::Write leaves the count untouched when it fails.
        uint32_t put = 0;
        if (got) {
            hr = target->Write(buffer.data(), got, &put);
            totalWritten += put;
            if (FAILED(hr)) break;
        }
        // A short block means the source has ended: copying 100000 bytes from a source with 70000
        // reads 65536, then 4464 of the 34464 asked for, and stops with S_OK.
        if (got < want) {
            hr = S_OK;
            break;
        }
    }
    if (read) *read = totalRead;
    if (written) *written = totalWritten;
    return FAILED(hr) ? hr : S_OK;
}

ComPtr<CMemoryStream> CMemoryStream::Create(std::vector<uint8_t> bytes) {
    auto shared = std::make_shared<Shared>();
    shared->bytes = std::move(bytes);
    return ComPtr<CMemoryStream>::Attach(new CMemoryStream(std::move(shared)));
}

HRESULT CMemoryStream::QueryOtherInterface(const Guid& iid, void** object) {
    if (iid == ISequentialStream::IID()) {
        *object = static_cast<ISequentialStream*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT CMemoryStream::Read(void* buffer, uint32_t cb, uint32_t* read) {
    if (!buffer && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(shared_->mutex);
    const auto& bytes = shared_->bytes;
    // A position past the end, left by Seek or by a shrinking SetSize, gives 0 instead of wrapping
    // below zero.
    uint64_t available = position_ < bytes.size() ? bytes.size() - position_ : 0;
    auto n = static_cast<uint32_t>(std::min<uint64_t>(cb, available));
    if (n) std::memcpy(buffer, bytes.data() + position_, n);
    position_ += n;
    if (read) *read = n;
    // Any short read gives S_FALSE, not just an empty one; FAILED does not count it as a failure,
    // so CopyStream goes on to write the bytes it got.
    return n < cb ? S_FALSE : S_OK;
}

HRESULT CMemoryStream::Write(const void* buffer, uint32_t cb, uint32_t* written) {
    if (!buffer && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(shared_->mutex);
    auto& bytes = shared_->bytes;
    // Growing fills a gap with zeros: 2 bytes written at position 6 of a 4-byte stream give size
    // 8, with bytes 4 and 5 zero.
    if (position_ + cb > bytes.size()) {
        if (position_ + cb > (uint64_t{1} << 31)) return STG_E_MEDIUMFULL;
        bytes.resize(position_ + cb);
    }
    if (cb) std::memcpy(bytes.data() + position_, buffer, cb);
    position_ += cb;
    if (written) *written = cb;
    return S_OK;
}

HRESULT CMemoryStream::Seek(int64_t move, uint32_t origin, uint64_t* newPosition) {
    std::lock_guard lock(shared_->mutex);
    int64_t base;
    switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<int64_t>(shared_->bytes.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    // The upper test is rearranged so that the sum cannot overflow. The target may lie past the
    // end, but not before 0.
    if ((move < 0 && base + move < 0) ||
        (move > 0 && base > std::numeric_limits<int64_t>::max() - move)) {
        return STG_E_INVALIDFUNCTION;
    }
    position_ = static_cast<uint64_t>(base + move);
    if (newPosition) *newPosition = position_;
    return S_OK;
}

HRESULT CMemoryStream::SetSize(uint64_t size) {
    if (size > (uint64_t{1} << 31)) return STG_E_MEDIUMFULL;
    std::lock_guard lock(shared_->mutex);
    // Positions stay where they are, in this stream and in its clones.
    shared_->bytes.resize(size);
    return S_OK;
}

HRESULT CMemoryStream::CopyTo(IStream* target, uint64_t cb, uint64_t* read, uint64_t* written) {
    // Takes no lock here: Read and Write lock for themselves, and std::mutex is not recursive.
    return CopyStream(this, target, cb, read, written);
}

HRESULT CMemoryStream::Stat(STATSTG* stat, uint32_t flags) {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(shared_->mutex);
    *stat = STATSTG();
    stat->cbSize = shared_->bytes.size();
    stat->grfMode = STGM_READWRITE;
    if (!(flags & STATFLAG_NONAME)) stat->name = Bstr(u"");
    return S_OK;
}

HRESULT CMemoryStream::Clone(IStream** stream) {
    if (!stream) return STG_E_INVALIDPOINTER;
    auto* clone = new CMemoryStream(shared_);
    {
        // Another thread may be moving position_ through this stream, so it is read under the
        // lock.
        std::lock_guard lock(shared_->mutex);
        clone->position_ = position_;
    }
    *stream = clone;
    return S_OK;
}

std::vector<uint8_t> CMemoryStream::Bytes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->bytes;
}

}  // namespace fonexor
