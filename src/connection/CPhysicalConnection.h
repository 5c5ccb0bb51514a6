#pragma once
// One link to one phone: the port, the AT connection, the worker thread with its request queue
// and the phone watch. Connections live in a process-wide pool keyed by transport and device and
// are handed out as shared_ptr, so a binding held by a call in flight never dangles when the
// pool is emptied. Every link change (connect, idle close, suspension) runs on the worker thread
// between requests, never beside a running request.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/HResult.h"
#include "connection/Request.h"

namespace fonexor {

class CAtcConnection;
class ISerialDevice;
class ISerialOpener;
class PhoneWatch;

// IrmcTransportTypes.
namespace TransportType {
inline constexpr int32_t IrDA = 1;
inline constexpr int32_t Serial = 2;
inline constexpr int32_t TcpIp = 3;
inline constexpr int32_t Capi = 4;
inline constexpr int32_t Usb = 5;
inline constexpr int32_t Bluetooth = 6;
}  // namespace TransportType

// The waits of this layer, in (scaled) milliseconds; tests shorten them.
struct ConnectionTimings {
    uint32_t idleCloseMs = 10000;
    uint32_t bluetoothCloseMs = 10000;
    uint32_t obexToAtPauseMs = 300;
    uint32_t watchPollMs = 10000;  // the line state is read at least this often
    uint32_t watchRereadMs = 500;
};
ConnectionTimings GetConnectionTimings();
void SetConnectionTimings(const ConnectionTimings& timings);

// What the worker drives to bring the link into a mode. The default one works the AT
// connection over the connection's port; tests put a fake in its place.
class ILinkControl {
  public:
    virtual ~ILinkControl() = default;
    // Brings the link into `mode` (S_OK when it is there already).
    virtual HRESULT Prepare(LinkMode mode) = 0;
    // The mode the link is in now; None when closed.
    virtual LinkMode OpenMode() = 0;
    // Closes whatever is open.
    virtual void Close() = 0;
};

class CPhysicalConnection : public std::enable_shared_from_this<CPhysicalConnection> {
  public:
    // For connections made outside the pool (tests, probes): a link control instead of the AT
    // connection, and a handler that runs every request in place of the registered ones.
    struct Options {
        std::unique_ptr<ILinkControl> link;
        std::function<HRESULT(Request&)> handler;
    };

    // A connection that is not entered in the pool; its worker runs until Shutdown or the end.
    static std::shared_ptr<CPhysicalConnection> CreateDetached(int32_t transportType,
                                                               std::string deviceId,
                                                               Options options);
    ~CPhysicalConnection();

    // ---- Pool (process-wide, under the pool lock) ----
    // Looks up "%d-%s" (transport, upper-case device id); creates and enters the connection when
    // absent. E_INVALIDARG for a missing out-pointer or a device id over 10 characters.
    static HRESULT GetConnection(std::shared_ptr<CPhysicalConnection>* connection,
                                 int32_t transportType, const std::string& deviceId, bool atc);
    // The entry whose device id, read as a number, is `deviceId`; null when none.
    static std::shared_ptr<CPhysicalConnection> GetConnection(long deviceId);
    // The first entry, the one every automation object binds to; null when the pool is empty.
    static std::shared_ptr<CPhysicalConnection> GetConnection();
    static std::shared_ptr<CPhysicalConnection> GetConnectionByPos(size_t pos);
    static size_t PoolSize();
    // Takes every entry out of the pool and shuts it down outside the pool lock: queued work
    // runs first, then the worker and watch end and the port closes.
    static HRESULT ClearConnectionPool();

    // ---- Port selection ("Port" under Software\Tevrano\Phonexa, machine branch) ----
    static HRESULT SelectPort(const std::string& port);
    // Keeps the pool when `port` is in use already; else empties it and selects `port`.
    static HRESULT SelectConnectionPort(const std::string& port);
    // The port selected in this run, else the remembered "Port"; S_FALSE when there is none.
    static HRESULT SelectConnectionPort();
    static std::string SelectedPort();

    // ---- Suspension (every pool entry) ----
    // Closes the links (on each worker, after the request it runs) and refuses requests: Add
    // and Wait give KLV_E_NOCONNECTION. Requests still queued complete with that code.
    static HRESULT SuspendConnections();
    static HRESULT ResumeConnections();
    HRESULT Suspend();
    HRESULT Resume();
    bool IsSuspended() const;

    // ---- Identity ----
    // "IRDA" for IrDA, else the device id ("COM3", "TCPIP").
    std::string GetDeviceId() const;
    // The digits after "COM"/"com", else the whole id, as a number.
    long GetDeviceIdAsLong() const;
    int32_t GetTransportType() const { return transportType_; }
    // The name of the phone last seen (model from the probe); written as "Prefered Phone" when a
    // connection ends.
    static std::string GetDeviceName();
    static void SetDeviceName(const std::string& name);
    bool GetMobilePhoneNameFromPort(std::string& name);

    // ---- Link control ----
    // Run on the worker thread (requests and the link changes routed through RunOnWorker).
    HRESULT AtcConnect();
    HRESULT AtcDisConnect(bool destroySerialAdapter);
    bool IsAtcConnected();
    CAtcConnection* GetAtcConnection() const { return atc_.get(); }
    // HRESULT of the last link preparation.
    HRESULT LastPrepareResult() const;
    // Runs `fn` on the worker between requests, ahead of queued requests, and waits for it;
    // also while suspended. Without a worker it runs at once under the connection lock;
    // KLV_E_NOCONNECTION once the worker is stopping.
    HRESULT RunOnWorker(std::function<HRESULT()> fn);

    // 1: a type below 20 queued; 2: types 21..24; 3: types 27..109.
    bool IsRequestPending(int kind) const;
    // Unlinks every queued IrMC request (21..24) that is not running and completes it with
    // KLV_E_NOCONNECTION; true when an IrMC request is running.
    bool CancelAndRemoveAllIrmcRequests();

    // ---- Phone watch ----
    // Serial and Bluetooth only (else E_NOTIMPL). `forSink` counts one more watching sink; a
    // sink that registers while the watch runs gets the current state reported once.
    HRESULT StartPhoneWatch(bool forSink);
    // Counts one watching sink less; the watch ends with the last one. True on success.
    bool StopPhoneWatch(bool forSink);
    bool IsPhoneWatchRunning() const;
    // True when the port's modem status shows DSR.
    static bool _TestConnectFlags(ISerialDevice* port);
    static void SetConnectionBeep(bool beep);
    static bool IsConnectionBeep();
    static void BeepForConnectionChange(bool connect);

    // ---- Port ----
    HRESULT _OpenComPort();
    void _CloseComPort();
    std::shared_ptr<ISerialDevice> Port() const;
    // The opener used for ports ("COMn" through the port map when none is set).
    static void SetSerialOpener(ISerialOpener* opener);
    static ISerialOpener& SerialOpener();

    // Stops the worker (queued requests run first), the watch, closes link and port. Further
    // requests are refused. Idempotent.
    void Shutdown();

  private:
    friend class Request;
    friend class AtLinkControl;

    // One process-wide lock over every queue: list operations only, never while a request runs.
    static std::mutex& RequestLock();

    CPhysicalConnection(int32_t transportType, std::string deviceId, Options options);
    bool _StartWorkerThread();
    void _StopWorkerThread();
    void WorkerThread();
    // Worker: waits for the head request, closing the link when it has been idle too long.
    Request* _TakeHead();
    void _PrepareAndProcess(Request* request);
    void _Finish(Request* request);
    void _CreateAtLink();
    // The port's device is gone (hang-up after the phone was pulled).
    bool _PortLost() const;
    void _StopWatchForShutdown();
    static void _WritePreferedPhone(const std::string& name);

    // Queue (request lock).
    void _LinkAtHead(Request* request);
    void _LinkAtTail(Request* request);
    void _LinkBefore(Request* position, Request* request);
    static void _Unlink(Request* request);
    void _MoveAfterFastRequests(Request* request);
    // Completes an unlinked request by its kind; returns the request when the caller must free
    // it after leaving the lock (asynchronous types).
    static Request* _CompleteLocked(Request* request, HRESULT hr);
    void _DropQueuedLocked(HRESULT hr, std::vector<Request*>& toFree);

    const int32_t transportType_;
    std::string deviceId_;

    // Queue head sentinel; guarded by the process-wide request lock.
    Request* head_ = nullptr;
    std::unique_ptr<Request> sentinel_;
    std::condition_variable queueCv_;
    bool stopping_ = false;  // set by the stop request: nothing more is accepted
    bool suspended_ = false;

    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};
    std::atomic<bool> workerRunning_{false};

    // Connection lock: link changes, port and watch state. Recursive because link changes nest
    // (bringing up AT restarts the watch).
    mutable std::recursive_mutex lock_;
    HRESULT lastPrepareResult_ = S_OK;
    uint32_t lastActivity_ = 0;
    std::unique_ptr<ILinkControl> link_;
    std::function<HRESULT(Request&)> handler_;
    std::unique_ptr<CAtcConnection> atc_;
    std::shared_ptr<ISerialDevice> port_;

    // Watch state (connection lock).
    std::unique_ptr<PhoneWatch> watch_;
    int32_t watchingSinks_ = 0;
    bool watching_ = false;

    std::once_flag shutdownOnce_;
};

}  // namespace fonexor
