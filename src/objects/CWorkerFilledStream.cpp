/*
 * Lets a client read bytes while another thread is still appending them. Both sides share one
 * Content: Source appends to it and marks its end, and each stream over it, clones included, reads
 * at a position of its own. One mutex guards the bytes, the end mark, the reader count and the
 * positions. New data and the end are announced through one condition variable, which wakes the
 * calls waiting in Read, Seek and Stat.
 */
#include "objects/CWorkerFilledStream.h"

#include <algorithm>
#include <cstring>

namespace fonexor {

struct CWorkerFilledStream::Content {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> bytes;
    bool done = false;
    // Set under the same lock as done, so a wait that ends on done already sees the final result.
    HRESULT failure = S_OK;
    // Counts the streams over this content, not the Source, which shares ownership but never
    // reads. The constructor and destructor keep it in step.
    int readers = 0;
};

namespace {

class Source : public IRequestStreamSource {
  public:
    explicit Source(std::shared_ptr<CWorkerFilledStream::Content> content)
        : content_(std::move(content)) {}

    HRESULT OnData(const uint8_t* data, uint32_t count) override {
        std::lock_guard guard(content_->mutex);
        if (content_->readers == 0) return KLV_E_ABORT;
        if (content_->done) return E_UNEXPECTED;
        content_->bytes.insert(content_->bytes.end(), data, data + count);
        content_->changed.notify_all();
        return S_OK;
    }
    void OnRequestDone(HRESULT hr) override {
        std::lock_guard guard(content_->mutex);
        content_->done = true;
        if (FAILED(hr)) content_->failure = hr;
        content_->changed.notify_all();
    }

  private:
    std::shared_ptr<CWorkerFilledStream::Content> content_;
};

}  // namespace

ComPtr<CWorkerFilledStream> CWorkerFilledStream::Create(
    std::shared_ptr<IRequestStreamSource>* source) {
    auto content = std::make_shared<Content>();
    if (source) *source = std::make_shared<Source>(content);
    return ComPtr<CWorkerFilledStream>::Attach(new CWorkerFilledStream(content, 0));
}

CWorkerFilledStream::CWorkerFilledStream(std::shared_ptr<Content> content, uint64_t position)
    : content_(std::move(content)), position_(position) {
    std::lock_guard guard(content_->mutex);
    ++content_->readers;
}

CWorkerFilledStream::~CWorkerFilledStream() {
    std::lock_guard guard(content_->mutex);
    --content_->readers;
}

HRESULT CWorkerFilledStream::Read(void* buffer, uint32_t cb, uint32_t* read) {
    if (read) *read = 0;
    if (!buffer && cb > 0) return STG_E_INVALIDPOINTER;
    std::unique_lock lock(content_->mutex);
    // At position 10 a request for 20 bytes waits for 30 in total. If the filling ends at 25, the
    // wait ends too and 15 bytes are returned.
    content_->changed.wait(
        lock, [&] { return content_->done || content_->bytes.size() >= position_ + cb; });
    // The bytes that arrived before a failure are still the client's; the failure comes once
    // there is nothing left to read.
    uint64_t available =
        content_->bytes.size() > position_ ? content_->bytes.size() - position_ : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, cb));
    if (n == 0 && FAILED(content_->failure)) return content_->failure;
    if (n > 0) std::memcpy(buffer, content_->bytes.data() + position_, n);
    position_ += n;
    if (read) *read = n;
    // A short read is still S_OK; S_FALSE means bytes were asked for and none were left.
    return n == 0 && cb > 0 ? S_FALSE : S_OK;
}

HRESULT CWorkerFilledStream::Seek(int64_t move, uint32_t origin, uint64_t* newPosition) {
    std::unique_lock lock(content_->mutex);
    int64_t base = 0;
    switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(position_);
            break;
        case STREAM_SEEK_END:
            content_->changed.wait(lock, [&] { return content_->done; });
            // A failed filling has no valid end to count from, so position_ stays as it was.
            if (FAILED(content_->failure)) return content_->failure;
            base = static_cast<int64_t>(content_->bytes.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    // With 100 bytes, a move of -10 from the end gives 90. A position past the end is accepted;
    // Read treats it as having nothing available.
    if (base + move < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(base + move);
    if (newPosition) *newPosition = position_;
    return S_OK;
}

HRESULT CWorkerFilledStream::CopyTo(IStream* target, uint64_t cb, uint64_t* read,
                                    uint64_t* written) {
    return CopyStream(this, target, cb, read, written);
}

HRESULT CWorkerFilledStream::Stat(STATSTG* stat, uint32_t) {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::unique_lock lock(content_->mutex);
    content_->changed.wait(lock, [&] { return content_->done; });
    if (FAILED(content_->failure)) return content_->failure;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize = content_->bytes.size();
    stat->grfMode = STGM_READ;
    return S_OK;
}

HRESULT CWorkerFilledStream::Clone(IStream** stream) {
    if (!stream) return STG_E_INVALIDPOINTER;
    uint64_t position;
    {
        std::lock_guard guard(content_->mutex);
        position = position_;
    }
    *stream = new CWorkerFilledStream(content_, position);
    return S_OK;
}

}  // namespace fonexor
