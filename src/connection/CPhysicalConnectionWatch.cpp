// The phone watch of a physical connection and the connection beep.

#include <atomic>

#include "at/CAtcConnection.h"
#include "connection/CPhysicalConnection.h"
#include "connection/PhoneChangeRegistry.h"
#include "connection/PhoneWatch.h"
#include "core/Trace.h"
#include "platform/Beeper.h"
#include "platform/ISerialDevice.h"

namespace fonexor {

namespace {

std::atomic<bool> g_beepEnabled{false};
std::mutex g_beepMutex;
// Starts as disconnected, so a disconnect reported before any connect makes no sound.
bool g_lastBeepConnected = false;

// Queues first and delivers second, so an immediate delivery includes this change; without
// deliverNow it stays queued.
void ReportToRegistry(const std::u16string& status, bool deliverNow) {
    PhoneChangeRegistry& registry = PhoneChangeRegistry::Instance();
    registry.QueuePhoneChange(status);
    if (deliverNow) registry.DeliverPhoneChanges();
}

}  // namespace

// Opens the port if needed and makes sure one watch runs on it. AtcConnect calls this with forSink
// false after a reconnect, which restores the watch without counting another sink. Both it and
// _OpenComPort take lock_ in the same thread, so the lock has to be recursive.
HRESULT CPhysicalConnection::StartPhoneWatch(bool forSink) {
    std::lock_guard guard(lock_);
    FX_ENTRY(MainTrace(), "CPhysicalConnection::StartPhoneWatch(ForSink:%d)", forSink ? 1 : 0);
    if (transportType_ != TransportType::Serial && transportType_ != TransportType::Bluetooth)
        return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::StartPhoneWatch", E_NOTIMPL);
    const HRESULT hr = _OpenComPort();
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::StartPhoneWatch", hr);
    watching_ = true;
    if (forSink) ++watchingSinks_;

    // _OpenComPort may just have replaced a dead port, so a running watch is kept only if it still
    // watches the current one.
    if (watch_ && watch_->IsRunning() && watch_->Port() == port_) {
        // The running watch reports only changes; a new sink hears the current state now.
        if (forSink) watch_->ReportOnce();
        FX_TRACE(MainTrace(), "<- CPhysicalConnection::_StartCommWatchThread RETURN(FALSE)");
        return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::StartPhoneWatch", S_OK);
    }
    // A watch left on a port that was replaced (the phone was pulled) ends first; its threads
    // never take this lock, so joining here cannot deadlock.
    if (watch_) watch_->Stop();
    std::string model;
    if (atc_) atc_->GetMobilePhoneNameFromPort(model);
    watch_ = std::make_unique<PhoneWatch>(port_, model, ReportToRegistry, BeepForConnectionChange);
    watch_->Start();
    return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::StartPhoneWatch", S_OK);
}

// Without forSink the watch ends whatever the count. With it, a count of 2 drops to 1 and the
// watch goes on, provided the registry still has a sink.
bool CPhysicalConnection::StopPhoneWatch(bool forSink) {
    std::unique_ptr<PhoneWatch> watch;
    {
        std::lock_guard guard(lock_);
        FX_ENTRY(MainTrace(), "CPhysicalConnection::StopPhoneWatch(ForSink:%d)", forSink ? 1 : 0);
        if (forSink && watchingSinks_ > 0) --watchingSinks_;
        // The registry has the last word: with no sink left nobody listens, whatever the count.
        if (forSink && watchingSinks_ > 0 && PhoneChangeRegistry::Instance().SinkCount() > 0)
            return FX_RETURN_BOOL(MainTrace(), "CPhysicalConnection::StopPhoneWatch", true);
        watch = std::move(watch_);
        // Also lets AtcDisConnect close the port again, which it leaves open while watching_ is
        // set.
        watching_ = false;
        watchingSinks_ = 0;
    }
    // Stopped after lock_ is released, so other calls on the connection need not wait for the
    // watch to end.
    if (watch) watch->Stop();
    return FX_RETURN_BOOL(MainTrace(), "CPhysicalConnection::StopPhoneWatch", true);
}

bool CPhysicalConnection::IsPhoneWatchRunning() const {
    std::lock_guard guard(lock_);
    return watch_ && watch_->IsRunning();
}

// Ends the watch without asking the count or the registry, unlike StopPhoneWatch, because the
// connection itself is going away.
void CPhysicalConnection::_StopWatchForShutdown() {
    std::unique_ptr<PhoneWatch> watch;
    {
        std::lock_guard guard(lock_);
        watch = std::move(watch_);
        watching_ = false;
        watchingSinks_ = 0;
    }
    if (watch) watch->Stop();
}

bool CPhysicalConnection::_TestConnectFlags(ISerialDevice* port) {
    return port && PhoneWatch::IsAttached(port->ModemStatus());
}

void CPhysicalConnection::SetConnectionBeep(bool beep) {
    g_beepEnabled = beep;
}

bool CPhysicalConnection::IsConnectionBeep() {
    return g_beepEnabled;
}

void CPhysicalConnection::BeepForConnectionChange(bool connect) {
    // Returning here leaves the last state untouched, so changes that happen while the beep is off
    // are not remembered.
    if (!g_beepEnabled) return;
    {
        std::lock_guard lock(g_beepMutex);
        // Repeated reports of one state sound once: connect, connect, disconnect gives 500,
        // silence, 900.
        if (g_lastBeepConnected == connect) return;
        g_lastBeepConnected = connect;
    }
    // The tone is played after g_beepMutex is released, so another report is not held up by it.
    const uint32_t frequency = connect ? 500 : 900;
    FX_TRACE(WatchTrace(), "Beep(%u, 1000)", frequency);
    if (std::shared_ptr<Beeper> beeper = ProcessBeeper()) beeper->Beep(frequency, 1000);
}

}  // namespace fonexor
