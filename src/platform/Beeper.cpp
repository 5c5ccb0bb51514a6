/*
 * Sounds a tone through the console driver and holds the beeper that the process uses. The current
 * beeper sits in one mutex-guarded slot, which starts with a ConsoleBeeper and can be replaced at
 * run time. RecordingBeeper makes no sound and only notes each tone under its own lock.
 */
#include "platform/Beeper.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fonexor {
namespace {

// The PC speaker through the console (KIOCSOUND), ending the tone from a detached thread so
// that the caller never waits for it. Silent when there is no console to reach.
class ConsoleBeeper : public Beeper {
  public:
    bool Beep(uint32_t frequencyHz, uint32_t durationMs) override {
        // Zero would divide by zero below.
        if (frequencyHz == 0) return false;
        int fd = -1;
        for (const char* dev : {"/dev/console", "/dev/tty0"}) {
            fd = ::open(dev, O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) break;
        }
        if (fd < 0) return false;
        constexpr unsigned long kClockTickRate = 1193180;
        // KIOCSOUND takes the tone's period in clock ticks, not its frequency: 1000 Hz gives
        // 1193180 / 1000 = 1193. An argument of 0 turns the sound off.
        if (::ioctl(fd, KIOCSOUND, static_cast<int>(kClockTickRate / frequencyHz)) != 0) {
            ::close(fd);
            return false;
        }
        // From here the thread owns fd and closes it after stopping the tone, so the caller must
        // not touch it again.
        std::thread([fd, durationMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
            ::ioctl(fd, KIOCSOUND, 0);
            ::close(fd);
        }).detach();
        return true;
    }
};

struct Current {
    std::mutex mutex;
    std::shared_ptr<Beeper> beeper = std::make_shared<ConsoleBeeper>();
};

Current& current() {
    static Current c;
    return c;
}

}  // namespace

std::shared_ptr<Beeper> ProcessBeeper() {
    Current& c = current();
    std::lock_guard lock(c.mutex);
    // Returns a shared pointer made under the lock, so a beeper stays alive during a call even if
    // SetProcessBeeper replaces it meanwhile.
    return c.beeper;
}

void SetProcessBeeper(std::shared_ptr<Beeper> beeper) {
    Current& c = current();
    std::lock_guard lock(c.mutex);
    c.beeper = beeper ? std::move(beeper) : std::make_shared<ConsoleBeeper>();
}

bool RecordingBeeper::Beep(uint32_t frequencyHz, uint32_t durationMs) {
    std::lock_guard lock(mutex_);
    tones_.push_back({frequencyHz, durationMs});
    return true;
}

std::vector<RecordingBeeper::Tone> RecordingBeeper::Tones() const {
    std::lock_guard lock(mutex_);
    return tones_;
}

void RecordingBeeper::Clear() {
    std::lock_guard lock(mutex_);
    tones_.clear();
}

}  // namespace fonexor
