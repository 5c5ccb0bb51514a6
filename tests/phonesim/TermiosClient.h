#pragma once

// A plain AT client over a serial device, as any terminal program would be: raw termios at a
// chosen speed, write a command, collect the reply up to its final result line.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

namespace fonexor::test {

class TermiosClient {
  public:
    explicit TermiosClient(const std::string& path, speed_t speed = B19200) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        setSpeed(speed);
    }
    ~TermiosClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    TermiosClient(const TermiosClient&) = delete;
    TermiosClient& operator=(const TermiosClient&) = delete;

    int fd() const { return fd_; }

    void setSpeed(speed_t speed) {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) throw std::runtime_error("tcgetattr");
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr");
    }

    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw std::runtime_error("write");
            else
                waitFor(POLLOUT, std::chrono::milliseconds(100));
        }
    }

    // Reads until the collected text ends with a final result line (OK, ERROR, +CME/+CMS ERROR,
    // or the "> " prompt), or until `timeout`; returns what arrived.
    std::string readReply(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!endsWithFinal(text)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitFor(POLLIN, left)) break;
            text += readAvailable();
        }
        return text;
    }

    // Everything that arrives within `window` (for checking that nothing comes).
    std::string readFor(std::chrono::milliseconds window) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + window;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitFor(POLLIN, left)) return text;
            text += readAvailable();
        }
    }

    // One read: whatever has arrived once something is there, waiting at most `timeout`.
    std::string readSome(std::chrono::milliseconds timeout) {
        return waitFor(POLLIN, timeout) ? readAvailable() : std::string();
    }

    std::string command(const std::string& line,
                        std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        send(line);
        return readReply(timeout);
    }

    // Waits for a hang-up of the other end.
    bool waitForHangup(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLHUP | POLLERR))) return true;
            if (p.revents & POLLIN) readAvailable();
        }
        return false;
    }

    static bool endsWithFinal(const std::string& text) {
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "> ") == 0) return true;
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
        std::string body = text.substr(0, text.size() - 2);
        auto start = body.rfind("\r\n");
        std::string last = start == std::string::npos ? body : body.substr(start + 2);
        return last == "OK" || last == "ERROR" || last.rfind("+CME ERROR:", 0) == 0 ||
               last.rfind("+CMS ERROR:", 0) == 0;
    }

  private:
    bool waitFor(short events, std::chrono::milliseconds timeout) {
        pollfd p{fd_, events, 0};
        return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & events);
    }
    std::string readAvailable() {
        std::string text;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return text;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
};

}  // namespace fonexor::test
