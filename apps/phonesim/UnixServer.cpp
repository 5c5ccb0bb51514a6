/*
 * Runs a line-based server on a Unix socket, driven by the event loop. listen() has the loop watch
 * the listener, accept() adds each client with an empty buffer, and read() cuts the incoming bytes
 * into lines for the handler. The clients_ map is the shared state: a client missing from it has
 * been dropped, and because handlers may cause that, iterators into it cannot be kept across them.
 */
#include "UnixServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace fonexor::phonesim {

UnixServer::~UnixServer() {
    for (auto& [fd, _] : clients_) {
        loop_.unwatch(fd);
        ::close(fd);
    }
    if (listener_ >= 0) {
        loop_.unwatch(listener_);
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

bool UnixServer::listen(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    // A path of exactly this size is refused too, as the closing null must fit.
    if (path.size() >= sizeof addr.sun_path) {
        *error = fmt::format("socket path too long: {}", path);
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = fmt::format("socket: {}", std::strerror(errno));
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A stale socket of an earlier run may go; anything else of that name stays.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = fmt::format("{} exists and is not a socket", path);
            ::close(fd);
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        *error = fmt::format("listen on {}: {}", path, std::strerror(errno));
        ::close(fd);
        return false;
    }
    listener_ = fd;
    path_ = path;
    loop_.watch(fd, POLLIN, [this](short) { accept(); });
    return true;
}

void UnixServer::accept() {
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // The listener does not block, so the loop takes all waiting clients and ends here once
        // there are none.
        if (fd < 0) return;
        clients_[fd];
        loop_.watch(fd, POLLIN, [this, fd](short) { read(fd); });
        if (onAccept_) onAccept_(fd);
    }
}

void UnixServer::read(int client) {
    char buf[1024];
    for (;;) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            drop(client);
            return;
        }
        // Nothing more to read for now; the unfinished line stays in the buffer until the loop
        // reports the client again.
        if (n < 0) return;
        auto it = clients_.find(client);
        if (it == clients_.end()) return;
        it->second.append(buf, static_cast<size_t>(n));
        std::size_t nl;
        while ((nl = it->second.find('\n')) != std::string::npos) {
            std::string line = it->second.substr(0, nl);
            it->second.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (onLine_) onLine_(client, line);
            // The handler may have dropped this client, for instance through a failed send, so it
            // is looked up afresh.
            it = clients_.find(client);
            if (it == clients_.end()) return;
        }
        // Complete lines are already removed, so this limits a single unfinished line.
        if (it->second.size() > 65536) {
            drop(client);
            return;
        }
    }
}

void UnixServer::send(int client, std::string_view bytes) {
    // A client that does not read for a second is dropped rather than waited for.
    while (!bytes.empty()) {
        ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{client, POLLOUT, 0};
            // On a timeout n is still negative, so control falls through to the drop below.
            if (::poll(&p, 1, 1000) > 0) continue;
        }
        if (n <= 0) {
            drop(client);
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void UnixServer::broadcast(std::string_view bytes) {
    // send() may drop a client and so erase it from the map, hence the loop over a copy.
    std::vector<int> fds;
    for (const auto& [fd, _] : clients_) fds.push_back(fd);
    for (int fd : fds) send(fd, bytes);
}

void UnixServer::drop(int client) {
    // A second drop of the same client ends here, so its descriptor is not closed twice.
    if (clients_.erase(client) == 0) return;
    loop_.unwatch(client);
    ::close(client);
}

}  // namespace fonexor::phonesim
