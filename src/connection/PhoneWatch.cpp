/*
 * Watches the DSR line of a serial port and reports when the phone comes or goes. A long-running
 * thread reports the first state and then each confirmed change until stopped; one-shot threads
 * report the state once and end. Both read the first state through the same helper and share
 * stop_, guarded by mutex_, and stopCv_, which cuts their pauses short. Reports and beeps are
 * called on these threads with the mutex free.
 */
#include "connection/PhoneWatch.h"

#include "connection/CPhysicalConnection.h"
#include "core/Trace.h"
#include "platform/Clock.h"
#include "platform/ISerialDevice.h"

namespace fonexor {

namespace {

// The line-event wait is sliced so that a stop is seen within this many milliseconds.
constexpr uint32_t kStopSliceMs = 50;

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace

PhoneWatch::PhoneWatch(std::shared_ptr<ISerialDevice> port, std::string modelName, Report report,
                       Beep beep)
    : port_(std::move(port)),
      modelName_(std::move(modelName)),
      report_(std::move(report)),
      beep_(std::move(beep)) {}

PhoneWatch::~PhoneWatch() {
    Stop();
}

// No status at all counts as detached, the same as a status without the DSR bit.
bool PhoneWatch::IsAttached(const std::optional<uint32_t>& status) {
    return status && (*status & kModemDsr) != 0;
}

bool PhoneWatch::Start() {
    std::lock_guard lock(mutex_);
    // The thread stays joinable until Stop() takes it, so a second Start() is refused until then.
    if (thread_.joinable()) return false;
    stop_ = false;
    thread_ = std::thread([this] { EventWatchThread(); });
    return true;
}

void PhoneWatch::ReportOnce() {
    std::lock_guard lock(mutex_);
    oneShots_.emplace_back([this] { SingleEventWatchThread(); });
}

void PhoneWatch::Stop() {
    std::thread thread;
    std::vector<std::thread> oneShots;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        thread = std::move(thread_);
        oneShots.swap(oneShots_);
    }
    stopCv_.notify_all();
    // Joined without the lock, because the threads take mutex_ in Stopping() and Pause() and could
    // otherwise never end. Stop() must not run on a watch thread, for instance from a report: that
    // thread would join itself.
    if (thread.joinable()) thread.join();
    for (std::thread& t : oneShots)
        if (t.joinable()) t.join();
}

bool PhoneWatch::IsRunning() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && !stop_;
}

bool PhoneWatch::Stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
}

// True when the full time passed, false when a stop ended it early.
bool PhoneWatch::Pause(uint32_t ms) {
    std::unique_lock lock(mutex_);
    return !clock::WaitFor(stopCv_, lock, ms, [this] { return stop_; });
}

std::optional<uint32_t> PhoneWatch::ReadSettled() {
    std::optional<uint32_t> status = port_->ModemStatus();
    const uint32_t reread = GetConnectionTimings().watchRereadMs;
    // A status of 0, with no line set at all, is read up to three more times before it is
    // believed; a missing status or one with any bit set is taken at once.
    for (int i = 0; i < 3 && status && *status == 0; ++i) {
        if (!Pause(reread)) break;
        status = port_->ModemStatus();
    }
    return status;
}

std::u16string PhoneWatch::ConnectedText() const {
    return modelName_.empty() ? u"CONNECTED" : Widen(modelName_);
}

bool PhoneWatch::InitialState(const char* who, bool settle) {
    const uint32_t reread = GetConnectionTimings().watchRereadMs;
    bool attached = IsAttached(settle ? ReadSettled() : port_->ModemStatus());
    if (!attached) {
        beep_(false);
        // Up to two more readings; a phone found here gets beep_(true) after the beep_(false)
        // above. A stop can leave attached false without proof, so the callers check Stopping()
        // before they report.
        for (int i = 0; i < 2 && !attached; ++i) {
            if (!Pause(reread)) break;
            attached = IsAttached(port_->ModemStatus());
        }
    }
    if (attached) {
        FX_TRACE(WatchTrace(), "%s: PHONE CONNECTED", who);
        beep_(true);
    } else {
        FX_TRACE(WatchTrace(), "%s: PHONE DISCONNECTED", who);
    }
    return attached;
}

void PhoneWatch::EventWatchThread() {
    FX_ENTRY(WatchTrace(), "EventWatchThread(%s)", port_->Path().c_str());
    const ConnectionTimings timings = GetConnectionTimings();
    bool attached = InitialState("EventWatchThread", false);
    if (!Stopping()) report_(attached ? ConnectedText() : u"DISCONNECTED", true);

    while (!Stopping()) {
        // Wait for a line event, reading the state at least every poll period.
        uint32_t waited = 0;
        while (waited < timings.watchPollMs && !Stopping()) {
            // With a poll period of 120 ms the slices are 50, 50 and 20 ms.
            const uint32_t slice = std::min(kStopSliceMs, timings.watchPollMs - waited);
            if (port_->WaitModemChange(slice)) break;
            waited += slice;
        }
        if (Stopping()) break;
        const bool now = IsAttached(ReadSettled());
        FX_TRACE(WatchTrace(), now ? "EventWatchThread: PHONE CONNECTED"
                                   : "EventWatchThread: PHONE DISCONNECTED");
        beep_(now);
        // The beep follows every settled reading, the report only a change of state.
        if (now == attached) continue;
        if (now) {
            attached = true;
            report_(u"CONNECTED", false);
            continue;
        }
        // A removal must last: DSR back within two readings is a glitch, not a removal.
        bool back = false;
        for (int i = 0; i < 2 && !back; ++i) {
            if (!Pause(timings.watchRereadMs)) break;
            back = IsAttached(port_->ModemStatus());
        }
        if (Stopping()) break;
        // attached is still true, so nothing is reported; beep_(true) takes back the beep_(false)
        // sent for the glitch.
        if (back) {
            beep_(true);
            continue;
        }
        attached = false;
        report_(u"DISCONNECTED", false);
    }
    FX_TRACE(WatchTrace(), "<- EventWatchThread RETURN(1)");
}

void PhoneWatch::SingleEventWatchThread() {
    const bool attached = InitialState("SingleEventWatchThread", true);
    if (!Stopping()) report_(attached ? u"CONNECTED" : u"DISCONNECTED", true);
}

}  // namespace fonexor
