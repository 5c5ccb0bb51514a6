#include "platform/LineStateClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/FdWait.h"

namespace fonexor {
std::unique_ptr<LineStateClient> LineStateClient::Connect(const std::string& path) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return nullptr;
    }
    auto client = std::unique_ptr<LineStateClient>(new LineStateClient(fd));
    // The first word follows the accept at once; give it a moment so that the status is known
    // when the port opens, but do not depend on it.
    client->WaitChange(200);
    return client;
}

LineStateClient::~LineStateClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineStateClient::PumpLocked() {
    if (fd_ < 0) return false;
    bool changed = false;
    for (;;) {
        uint8_t buf[64];
        ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            // The far side left: its lines are gone with it.
            ::close(fd_);
            fd_ = -1;
            changed = status_.has_value();
            status_.reset();
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            partial_[partialCount_++] = buf[i];
            if (partialCount_ == 4) {
                uint32_t word = uint32_t(partial_[0]) | uint32_t(partial_[1]) << 8 |
                                uint32_t(partial_[2]) << 16 | uint32_t(partial_[3]) << 24;
                partialCount_ = 0;
                if (status_ != word) changed = true;
                status_ = word;
            }
        }
    }
    return changed;
}

std::optional<uint32_t> LineStateClient::Status() {
    std::lock_guard lock(lock_);
    PumpLocked();
    return status_;
}

bool LineStateClient::WaitChange(uint32_t timeoutMs) {
    const uint32_t start = clock::GetTickCount();
    for (;;) {
        int fd;
        {
            std::lock_guard lock(lock_);
            if (PumpLocked()) return true;
            fd = fd_;
        }
        const uint32_t elapsed = clock::TicksSince(start);
        if (timeoutMs != INFINITE && elapsed >= timeoutMs) return false;
        if (fd < 0) {
            // The far side is gone and no word can come. The wait still lasts its time, so a
            // watch that loops on it is paced instead of spinning.
            if (timeoutMs != INFINITE) clock::Sleep(timeoutMs - elapsed);
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (PollFor(&p, 1, timeoutMs == INFINITE ? INFINITE : timeoutMs - elapsed) == 0)
            return false;
    }
}

void LineStateClient::Report(std::string_view event) {
    std::lock_guard lock(lock_);
    if (fd_ < 0) return;
    std::string line(event);
    line += '\n';
    // Small lines on a local socket; a full buffer means nobody listens, and the event is lost.
    (void)::send(fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace fonexor
