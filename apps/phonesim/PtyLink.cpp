/*
 * Plays the phone's serial port on the master side of a pseudo terminal, with an optional symlink
 * as a stable name for the slave. checkPeer() switches between two states: with no peer a timer
 * looks again, with a peer the event loop watches the master. Input goes through drain() to
 * onData_. Output passes from the delay queue through writeNow() into pendingOut_, and flush()
 * writes as much as the terminal takes. Handlers may unplug the link, so master_ is checked again
 * after they run.
 */
#include "PtyLink.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

namespace fonexor::phonesim {

namespace {
constexpr auto kPeerPoll = std::chrono::milliseconds(20);
}

// termios speed codes are constants that need not equal the baud rate, hence the table; a code it
// lacks gives 0.
int speedFromTermios(unsigned code) {
    static const struct {
        speed_t code;
        int baud;
    } table[] = {{B300, 300},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (const auto& e : table)
        if (e.code == code) return e.baud;
    return 0;
}

void PtyLink::removeLink() {
    struct stat st {};
    // lstat() looks at the link itself, so a link whose terminal is already gone is still found
    // and removed.
    if (!linkPath_.empty() && ::lstat(linkPath_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(linkPath_.c_str());
}

PtyLink::~PtyLink() {
    unplug();
}

bool PtyLink::plug(std::string* error) {
    if (master_ >= 0) return true;
    int master = -1, slave = -1;
    char name[256] = {};
    termios raw{};
    // Raw mode keeps the terminal from echoing the simulator's output back to it or translating
    // line ends.
    cfmakeraw(&raw);
    cfsetispeed(&raw, B19200);
    cfsetospeed(&raw, B19200);
    raw.c_cflag |= CLOCAL | CREAD;
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        if (error) *error = fmt::format("openpty: {}", std::strerror(errno));
        return false;
    }
    // The simulator keeps no slave descriptor: a hang-up of the other end must be visible.
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // Set before the symlink is made, because unplug() on the failure paths closes the master only
    // through this field.
    master_ = master;
    path_ = name;
    if (!linkPath_.empty()) {
        // Only a symlink is ours to replace: a file of that name is left alone.
        struct stat st {};
        if (::lstat(linkPath_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            if (error) *error = fmt::format("{} exists and is not a symlink", linkPath_);
            unplug();
            return false;
        }
        removeLink();
        if (::symlink(path_.c_str(), linkPath_.c_str()) != 0) {
            if (error) *error = fmt::format("symlink {}: {}", linkPath_, std::strerror(errno));
            unplug();
            return false;
        }
    }
    peerOpen_ = false;
    // Negative means no limit; otherwise it is the number of bytes that writeNow() may still
    // accept.
    budget_ = -1;
    log_.write(fmt::format("PLUG {}", path_));
    checkPeer();
    return true;
}

void PtyLink::unplug() {
    if (master_ < 0) return;
    // The watch and the timers end before the descriptor is closed, since its number may be reused
    // at once and the timer callbacks use this object.
    loop_.unwatch(master_);
    if (timerArmed_) loop_.cancel(queueTimer_);
    if (peerTimer_) loop_.cancel(peerTimer_);
    timerArmed_ = false;
    peerTimer_ = 0;
    queue_.clear();
    pendingOut_.clear();
    ::close(master_);
    master_ = -1;
    removeLink();
    log_.write(fmt::format("UNPLUG {}", path_));
    peerOpen_ = false;
}

int PtyLink::speed() const {
    if (master_ < 0) return 0;
    termios t{};
    // Asked on the master, this returns the settings of the slave side, so it shows the speed the
    // other end has chosen.
    if (::tcgetattr(master_, &t) != 0) return 0;
    return speedFromTermios(cfgetospeed(&t));
}

// While nobody holds the slave open the master reports POLLHUP continuously, so the link polls
// for the peer on a timer instead of spinning in poll().
void PtyLink::checkPeer() {
    // The timer that led here has fired, so its id must not be cancelled later.
    peerTimer_ = 0;
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, 0);
    if (p.revents & POLLHUP) {
        bool wasOpen = peerOpen_;
        peerOpen_ = false;
        // Unsent output is dropped, or the next program to open the port would receive it.
        pendingOut_.clear();
        // What the other end wrote before it closed still reached the phone (a quick
        // open-write-close may come and go between two polls).
        if (p.revents & POLLIN) drain();
        if (master_ < 0) return;
        // Limits CLOSE to one report per session; without it each 20 ms poll would report it
        // again.
        if (wasOpen) {
            log_.write("CLOSE");
            if (onPeerClosed_) onPeerClosed_();
        }
        loop_.unwatch(master_);
        peerTimer_ = loop_.after(kPeerPoll, [this] { checkPeer(); });
        return;
    }
    if (!peerOpen_) {
        peerOpen_ = true;
        log_.write(fmt::format("OPEN {}", speed()));
    }
    loop_.watch(master_, POLLIN | (pendingOut_.empty() ? 0 : POLLOUT),
                [this](short revents) { onMaster(revents); });
}

void PtyLink::drain() {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        // The master is non-blocking, so an empty buffer ends the loop with an error instead of
        // waiting.
        if (n <= 0) return;
        if (onData_) onData_(std::string_view(buf, static_cast<size_t>(n)));
        if (master_ < 0) return;  // a handler unplugged the link
    }
}

void PtyLink::onMaster(short revents) {
    if (revents & POLLIN) drain();
    if (master_ < 0) return;
    if (revents & POLLOUT) flush();
    if (revents & (POLLHUP | POLLERR)) checkPeer();
}

// Blocks the caller for up to the given time and returns the result of a single read, at most 4096
// bytes, without passing it to onData_. A timeout or an unplugged link gives an empty string.
std::string PtyLink::readMore(std::chrono::milliseconds wait) {
    std::string out;
    if (master_ < 0) return out;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) out.assign(buf, static_cast<size_t>(n));
    }
    return out;
}

void PtyLink::enqueue(std::string bytes, std::chrono::milliseconds delayBefore) {
    if (master_ < 0) return;
    queue_.push_back(Item{std::move(bytes), delayBefore});
    // With no timer armed, an item without delay is written before enqueue() returns; otherwise it
    // waits behind the earlier ones.
    if (!timerArmed_) schedule();
}

void PtyLink::dropQueued() {
    queue_.clear();
    if (timerArmed_) loop_.cancel(queueTimer_);
    timerArmed_ = false;
}

void PtyLink::schedule() {
    // Each delay runs from the moment the previous item was written: with delays 0, 50 and 0 the
    // first goes at once, and the second and third together after 50 ms.
    while (!queue_.empty() && queue_.front().delay.count() == 0) {
        writeNow(queue_.front().bytes);
        queue_.pop_front();
    }
    if (queue_.empty()) return;
    timerArmed_ = true;
    queueTimer_ = loop_.after(queue_.front().delay, [this] {
        timerArmed_ = false;
        if (queue_.empty()) return;
        writeNow(queue_.front().bytes);
        queue_.pop_front();
        schedule();
    });
}

void PtyLink::writeNow(std::string_view bytes) {
    if (master_ < 0 || !peerOpen_) return;  // nobody listens: a real line loses the bytes too
    if (budget_ == 0) return;
    // With a budget of 10, writes of 8 and 5 bytes let through 8 and then 2; after that everything
    // is dropped.
    if (budget_ > 0 && static_cast<long long>(bytes.size()) > budget_) {
        bytes = bytes.substr(0, static_cast<size_t>(budget_));
    }
    if (budget_ > 0) budget_ -= static_cast<long long>(bytes.size());
    pendingOut_.append(bytes);
    flush();
}

void PtyLink::flush() {
    while (!pendingOut_.empty()) {
        ssize_t n = ::write(master_, pendingOut_.data(), pendingOut_.size());
        if (n > 0) {
            pendingOut_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        pendingOut_.clear();  // EIO: the other end went away
        break;
    }
    // POLLOUT is requested only while bytes are waiting, since a writable terminal would otherwise
    // wake the loop without pause.
    if (peerOpen_) loop_.setEvents(master_, POLLIN | (pendingOut_.empty() ? 0 : POLLOUT));
}

}  // namespace fonexor::phonesim
