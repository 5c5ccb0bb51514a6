/*
 * Carries OBEX packets between one loopback TCP client and the OBEX engine, all from event loop
 * callbacks. Received bytes collect in in_; process() cuts off one complete packet at a time, has
 * server_ answer it and passes the answer to sendResponse(), which applies the configured faults
 * and lets flush() write it. The next request is taken only once out_ is fully sent and no delayed
 * answer is pending, so answers leave in request order. flush() may close the client, so client_
 * has to be checked again after it.
 */
#include "ObexTcp.h"
#include "FaultList.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace fonexor::phonesim {

std::string TcpFaults::configure(const std::string& list) {
    return ForEachFaultItem(
        list,
        [this](const std::string& key, const std::optional<std::string>& value) -> std::string {
            // Items without a value, such as lastbody, are meant for the OBEX layer and are passed
            // over.
            if (!value) return {};
            const long v = std::stol(*value);
            if (key == "split")
                split = static_cast<std::size_t>(v);
            else if (key == "closemid")
                closeMid = v;
            else if (key == "badlen")
                badLen = v;
            else if (key == "delay")
                delayMs = static_cast<int>(v);
            return {};
        });
}

ObexTcp::~ObexTcp() {
    dropClient();
    if (listenFd_ >= 0) {
        loop_.unwatch(listenFd_);
        ::close(listenFd_);
    }
}

bool ObexTcp::listen(std::uint16_t port, std::string& error) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from outside
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 ||
        ::listen(listenFd_, 4) < 0) {
        error = fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(errno));
        return false;
    }
    // With port 0 the kernel picks the port, so the real one is read back for port() and the log.
    socklen_t len = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    loop_.watch(listenFd_, POLLIN, [this](short) { onAccept(); });
    log_.write(fmt::format("OBEX TCP listening on 127.0.0.1:{}", port_));
    return true;
}

void ObexTcp::onAccept() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client_ >= 0) {
        ::close(fd);  // one client at a time
        return;
    }
    // Keeps the kernel from holding back and merging small writes, which could undo the split
    // fault.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    in_.clear();
    out_.clear();
    outPos_ = 0;
    responses_ = 0;
    closeAfterFlush_ = false;
    server_.reset();
    log_.write("OBEX TCP client connected");
    loop_.watch(client_, POLLIN, [this](short revents) { onClient(revents); });
}

void ObexTcp::dropClient() {
    if (client_ < 0) return;
    loop_.unwatch(client_);
    ::close(client_);
    client_ = -1;
    busy_ = false;
    server_.reset();
    log_.write("OBEX TCP client gone");
}

void ObexTcp::onClient(short revents) {
    if (revents & POLLOUT) flush();
    if (client_ < 0) return;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        std::uint8_t buf[65536];
        const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            dropClient();
            return;
        }
        if (n > 0) in_.insert(in_.end(), buf, buf + n);
        process();
    }
}

void ObexTcp::process() {
    while (client_ >= 0 && !busy_ && out_.size() == outPos_ && in_.size() >= 3) {
        // The length is big-endian and counts the three header bytes too: 0x01 0x2C means 300
        // bytes in all. A value below 3 cannot describe a packet, and 0 would loop without
        // consuming anything.
        const std::size_t len = (std::size_t{in_[1]} << 8) | in_[2];
        if (len < 3) {
            dropClient();
            return;
        }
        // A partial packet stays in in_ until onClient() has added the rest.
        if (in_.size() < len) return;
        Bytes request(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
        Bytes response = server_.handle(request);
        // The wait is a timer, so the event loop keeps running; busy_ holds back further requests
        // until the answer has gone to sendResponse().
        if (faults_.delayMs > 0) {
            busy_ = true;
            loop_.after(std::chrono::milliseconds(faults_.delayMs),
                        [this, response = std::move(response)]() mutable {
                            if (!busy_) return;
                            busy_ = false;
                            sendResponse(std::move(response));
                            process();
                        });
            return;
        }
        sendResponse(std::move(response));
    }
}

void ObexTcp::sendResponse(Bytes response) {
    if (client_ < 0) return;
    ++responses_;
    // Responses are counted from 1 for each connection; 0 switches the fault off.
    if (faults_.badLen && responses_ == faults_.badLen) {
        response[1] = 0;
        response[2] = 1;
        log_.write("OBEX TCP fault: length field 1");
    }
    if (faults_.closeMid && responses_ == faults_.closeMid) {
        // A 7-byte response is cut to 3 bytes, and flush() closes the connection once they are
        // out.
        response.resize(response.size() / 2);
        closeAfterFlush_ = true;
        log_.write("OBEX TCP fault: closing mid-response");
    }
    out_.erase(0, outPos_);
    outPos_ = 0;
    out_.append(reinterpret_cast<const char*>(response.data()), response.size());
    flush();
}

void ObexTcp::flush() {
    while (client_ >= 0 && outPos_ < out_.size()) {
        std::size_t chunk = out_.size() - outPos_;
        if (faults_.split) chunk = std::min(chunk, faults_.split);
        const ssize_t n = ::send(client_, out_.data() + outPos_, chunk, MSG_NOSIGNAL);
        if (n < 0) {
            // outPos_ remembers how far the response got, and POLLOUT brings onClient() back here
            // for the rest.
            if (errno == EAGAIN || errno == EINTR) {
                loop_.setEvents(client_, POLLIN | POLLOUT);
                return;
            }
            dropClient();
            return;
        }
        outPos_ += static_cast<std::size_t>(n);
    }
    if (client_ < 0) return;
    loop_.setEvents(client_, POLLIN);
    if (closeAfterFlush_) {
        dropClient();
        return;
    }
    // Requests that arrived while output was stuck are already in in_ and raise no new POLLIN, so
    // they have to be started from here.
    if (!in_.empty()) process();
}

}  // namespace fonexor::phonesim
