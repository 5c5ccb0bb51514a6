/*
 * Serves content that arrived as a file descriptor as a read-only stream. Content() loads the
 * whole descriptor into a memory stream at the first access and closes it; Read, Seek, CopyTo,
 * Stat and Clone then forward to that stream. The mutex covers the load, so calls that arrive
 * meanwhile wait for it and share its result. A failed load is kept in loadResult_ and returned to
 * later calls without another attempt.
 */
#include "dbus/CFdContentStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace fonexor::dbus {
namespace {

// Seconds and nanoseconds since 1970 as 100 ns units since 1601.
FILETIME ToFileTime(const timespec& t) {
    // 1 s and 250 ns after 1970 gives (1 + 11644473600) * 10000000 + 2 = 116444736010000002; the
    // last 50 ns are dropped. Seconds before 1970 wrap as unsigned and the addition wraps them
    // back: -1 gives 11644473599.
    constexpr uint64_t kEpochDifference = 11644473600ull;
    return (static_cast<uint64_t>(t.tv_sec) + kEpochDifference) * 10000000ull +
           static_cast<uint64_t>(t.tv_nsec) / 100;
}

}  // namespace

ComPtr<CFdContentStream> CFdContentStream::Create(int fd, Description description) {
    return ComPtr<CFdContentStream>::Attach(new CFdContentStream(fd, description));
}

CFdContentStream::CFdContentStream(int fd, Description description)
    : fd_(fd), description_(description) {}

CFdContentStream::~CFdContentStream() {
    // Content() sets fd_ to -1 once it has closed the descriptor; closing the old number again
    // could hit an unrelated file that has since been given it.
    if (fd_ >= 0) close(fd_);
}

HRESULT CFdContentStream::Content(ComPtr<IStream>* content) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!content_ && SUCCEEDED(loadResult_)) {
        if (fd_ < 0) {
            loadResult_ = E_HANDLE;
        } else {
            std::vector<uint8_t> bytes;
            // Read from the start when the descriptor can seek, else from where it stands.
            lseek(fd_, 0, SEEK_SET);
            uint8_t buf[65536];
            for (;;) {
                ssize_t n = ::read(fd_, buf, sizeof buf);
                // A signal interrupted the read before it delivered data, which is no failure of
                // the content.
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    loadResult_ = HResultFromErrno(errno);
                    break;
                }
                // End of content. On a pipe or socket this comes only when the sending side has
                // closed, so the load blocks until then.
                if (n == 0) break;
                bytes.insert(bytes.end(), buf, buf + n);
            }
            if (SUCCEEDED(loadResult_)) {
                struct stat st {};
                if (fstat(fd_, &st) == 0) {
                    if (!description_.mtime) description_.mtime = ToFileTime(st.st_mtim);
                    if (!description_.atime) description_.atime = ToFileTime(st.st_atim);
                    // No creation time on Linux file systems: the change time stands in.
                    if (!description_.ctime) description_.ctime = ToFileTime(st.st_ctim);
                }
                // The number of bytes actually read replaces a size given in the description.
                description_.size = bytes.size();
                content_ = CMemoryStream::Create(std::move(bytes));
            }
            close(fd_);
            fd_ = -1;
        }
    }
    if (FAILED(loadResult_)) return loadResult_;
    *content = ComPtr<IStream>(content_.get());
    return S_OK;
}

HRESULT CFdContentStream::Read(void* buffer, uint32_t cb, uint32_t* read) {
    ComPtr<IStream> c;
    HRESULT hr = Content(&c);
    return FAILED(hr) ? hr : c->Read(buffer, cb, read);
}

HRESULT CFdContentStream::Seek(int64_t move, uint32_t origin, uint64_t* newPosition) {
    ComPtr<IStream> c;
    HRESULT hr = Content(&c);
    return FAILED(hr) ? hr : c->Seek(move, origin, newPosition);
}

HRESULT CFdContentStream::CopyTo(IStream* target, uint64_t cb, uint64_t* read, uint64_t* written) {
    ComPtr<IStream> c;
    HRESULT hr = Content(&c);
    return FAILED(hr) ? hr : c->CopyTo(target, cb, read, written);
}

HRESULT CFdContentStream::Stat(STATSTG* stat, uint32_t flags) {
    if (!stat) return STG_E_INVALIDPOINTER;
    ComPtr<IStream> c;
    HRESULT hr = Content(&c);
    if (FAILED(hr)) return hr;
    hr = c->Stat(stat, flags);
    if (FAILED(hr)) return hr;
    // Content() takes the same non-recursive mutex, so the lock is taken only after it has
    // returned.
    std::lock_guard<std::mutex> lock(mutex_);
    // A time is 0 when the description lacked it and fstat failed.
    stat->mtime = description_.mtime.value_or(0);
    stat->ctime = description_.ctime.value_or(0);
    stat->atime = description_.atime.value_or(0);
    return S_OK;
}

HRESULT CFdContentStream::Clone(IStream** stream) {
    ComPtr<IStream> c;
    HRESULT hr = Content(&c);
    return FAILED(hr) ? hr : c->Clone(stream);
}

}  // namespace fonexor::dbus
