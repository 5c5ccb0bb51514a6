// The queue, the worker thread and suspension of a physical connection.

#include "connection/CPhysicalConnection.h"

#include <system_error>

#include "at/CAtcConnection.h"
#include "connection/PhoneWatch.h"
#include "core/ExeModule.h"
#include "core/Trace.h"
#include "platform/Clock.h"
#include "platform/ISerialDevice.h"
#include "platform/Semaphore.h"

namespace fonexor {

namespace {

// Runs the requests of a phone connection one at a time on a worker thread and closes the link
// when it has been idle too long. Requests sit in a circular list around a sentinel; _TakeHead
// picks the first, _PrepareAndProcess brings the link into the mode its type needs and runs it,
// and _Finish completes it or puts a stopped one back. Callers on other threads reach the link
// through RunOnWorker, which queues a function ahead of waiting work. The request lock guards the
// queues, stopping_ and suspended_, while lock_ covers link changes. Shutdown ends the worker
// before it closes link and port.
std::mutex g_timingsMutex;
ConnectionTimings g_timings;

}  // namespace

ConnectionTimings GetConnectionTimings() {
    std::lock_guard lock(g_timingsMutex);
    return g_timings;
}

// _TakeHead reads the timings anew on each pass of its loop, so a changed idle time counts from
// the next pass; a worker already waiting is not woken for it.
void SetConnectionTimings(const ConnectionTimings& timings) {
    std::lock_guard lock(g_timingsMutex);
    g_timings = timings;
}

// A plain mutex, not recursive: the list helpers expect the caller to hold it, and code holding it
// must not call IsSuspended, Suspend or RunOnWorker, which lock it themselves.
std::mutex& CPhysicalConnection::RequestLock() {
    static std::mutex lock;
    return lock;
}

CPhysicalConnection::CPhysicalConnection(int32_t transportType, std::string deviceId,
                                         Options options)
    : transportType_(transportType),
      deviceId_(std::move(deviceId)),
      sentinel_(new Request(nullptr, RequestType::Internal, 0)),
      link_(std::move(options.link)),
      handler_(std::move(options.handler)) {
    // An empty queue is the sentinel linked to itself. Linking and unlinking therefore never meet
    // a null neighbour, and "head_->next_ != head_" is the test for waiting work.
    head_ = sentinel_.get();
    head_->next_ = head_->prev_ = head_;
}

std::shared_ptr<CPhysicalConnection> CPhysicalConnection::CreateDetached(int32_t transportType,
                                                                         std::string deviceId,
                                                                         Options options) {
    // The shared_ptr must own the object before the worker starts, because _StartWorkerThread
    // calls shared_from_this; the constructor could not do it.
    std::shared_ptr<CPhysicalConnection> conn(
        new CPhysicalConnection(transportType, std::move(deviceId), std::move(options)));
    if (!conn->link_) conn->_CreateAtLink();
    if (!conn->_StartWorkerThread()) return nullptr;
    return conn;
}

CPhysicalConnection::~CPhysicalConnection() {
    Shutdown();
    // On that path _StopWorkerThread returned early, since a thread cannot join itself. Destroying
    // a std::thread that is still joinable would terminate the process, hence the detach.
    if (worker_.joinable()) worker_.detach();  // only when the worker itself held the last ref
}

void CPhysicalConnection::Shutdown() {
    std::call_once(shutdownOnce_, [this] {
        FX_ENTRY(MainTrace(), "CPhysicalConnection::Shutdown(%s)", deviceId_.c_str());
        // Comes first so that queued requests still find link and port open, and so that closing
        // them below does not run beside a request.
        _StopWorkerThread();
        bool wasSuspended = false;
        {
            std::lock_guard lock(RequestLock());
            // Read and cleared in one hold of the lock, so that either Resume or this code gives
            // back the module lock taken by Suspend, not both.
            wasSuspended = suspended_;
            suspended_ = false;
        }
        // A suspension that never got its resume must not keep the server alive.
        if (wasSuspended) ExeModule::Instance().Unlock();
        _StopWatchForShutdown();
        if (link_) link_->Close();
        _CloseComPort();
        const std::string name = GetDeviceName();
        if (!name.empty()) _WritePreferedPhone(name);
        FX_EXIT(MainTrace(), "CPhysicalConnection::Shutdown");
    });
}

// ---- queue (request lock held) -------------------------------------------------------------

void CPhysicalConnection::_LinkBefore(Request* position, Request* request) {
    request->next_ = position;
    request->prev_ = position->prev_;
    // Has to come before position->prev_ is overwritten, as it reaches the old predecessor through
    // that pointer.
    position->prev_->next_ = request;
    position->prev_ = request;
    request->queued_ = true;
}

void CPhysicalConnection::_LinkAtHead(Request* request) {
    // In an empty queue head_->next_ is the sentinel itself, so this gives the same result as
    // linking at the tail.
    _LinkBefore(head_->next_, request);
}

void CPhysicalConnection::_LinkAtTail(Request* request) {
    _LinkBefore(head_, request);
}

void CPhysicalConnection::_Unlink(Request* request) {
    request->prev_->next_ = request->next_;
    request->next_->prev_ = request->prev_;
    request->next_ = request->prev_ = nullptr;
    request->queued_ = false;
}

// A stopped transfer goes back behind every fast request and in front of every slow one (the
// stop request included), so the fast ones run newest first and the transfer starts again right
// after them, ahead of the slow requests that came later.
void CPhysicalConnection::_MoveAfterFastRequests(Request* request) {
    // Unlinked first so that the scan cannot stop at the request itself. With F1, F2, S1 left in
    // the queue (F fast, S slow) the order becomes F1, F2, request, S1; with no slow request the
    // scan ends at the sentinel and the request goes to the tail.
    _Unlink(request);
    Request* position = head_->next_;
    while (position != head_ && !position->IsSlowRequest()) position = position->next_;
    _LinkBefore(position, request);
}

Request* CPhysicalConnection::_CompleteLocked(Request* request, HRESULT hr) {
    // _Finish passes the request's own result_, so nothing is set a second time there; the paths
    // that drop requests pass an error code that usually still has to be stored.
    if (request->result_ != hr) request->SetResult(hr);
    // The step-wise message listing waits on its own semaphore, not on the completion event.
    if (request->type_ == RequestType::ListByStepSM && request->callerSemaphore_ &&
        !request->processed_)
        request->callerSemaphore_->Release();
    // Asynchronous requests have no issuer to wake here: completed_ stays unset and the caller
    // deletes them through FreeAsync once the lock is released.
    if (IsAsyncRequestType(request->type_)) return request;
    request->completed_ = true;
    request->completedCv_.notify_all();
    return nullptr;
}

void CPhysicalConnection::_DropQueuedLocked(HRESULT hr, std::vector<Request*>& toFree) {
    for (Request* r = head_->next_; r != head_;) {
        // Saved before _Unlink, which clears next_.
        Request* next = r->next_;
        // The worker is still using a running request, the stop request must reach it, and an
        // Internal one has a RunOnWorker caller waiting for its result.
        if (!r->running_ && r->type_ != RequestType::StopWorker &&
            r->type_ != RequestType::Internal) {
            _Unlink(r);
            if (Request* async = _CompleteLocked(r, hr)) toFree.push_back(async);
        }
        r = next;
    }
}

// Asynchronous requests end outside the request lock: their stream source takes its own lock
// and may wake a reader.
static void FreeAsync(std::vector<Request*>& requests) {
    for (Request* r : requests) {
        // Must precede the delete, as the stream source and the result are both read from the
        // request.
        if (r->Params.streamSource) r->Params.streamSource->OnRequestDone(r->Result());
        delete r;
    }
    requests.clear();
}

bool CPhysicalConnection::IsRequestPending(int kind) const {
    std::lock_guard lock(RequestLock());
    // A running request stays linked until _Finish, so it counts as pending too. Negative types
    // are skipped, and a kind other than 1 to 3 gives false.
    for (const Request* r = head_->next_; r != head_; r = r->next_) {
        const int32_t t = r->type_;
        if (t < 0) continue;
        if (kind == 1 && t < 20) return true;
        if (kind == 2 && t >= RequestType::IrmcDiscover && t <= RequestType::IrmcGet) return true;
        if (kind == 3 && t >= RequestType::FirstAt && t <= RequestType::LastAt) return true;
    }
    return false;
}

bool CPhysicalConnection::CancelAndRemoveAllIrmcRequests() {
    std::vector<Request*> toFree;
    bool running = false;
    {
        std::lock_guard lock(RequestLock());
        for (Request* r = head_->next_; r != head_;) {
            Request* next = r->next_;
            if (r->type_ >= RequestType::IrmcDiscover && r->type_ <= RequestType::IrmcGet) {
                if (r->running_) {
                    // Left in the list because the worker still holds it; _Finish takes it out
                    // when it ends.
                    running = true;
                } else {
                    _Unlink(r);
                    if (Request* async = _CompleteLocked(r, KLV_E_NOCONNECTION))
                        toFree.push_back(async);
                }
            }
            r = next;
        }
    }
    FreeAsync(toFree);
    return running;
}

// ---- worker ---------------------------------------------------------------------------------

bool CPhysicalConnection::_StartWorkerThread() {
    if (workerRunning_) return true;
    try {
        workerRunning_ = true;
        // The worker keeps its connection alive until it ends; Shutdown ends it.
        worker_ = std::thread([self = shared_from_this()] { self->WorkerThread(); });
        workerId_ = worker_.get_id();
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be created; the flag, raised
        // beforehand, is taken back so that RunOnWorker does not queue work nobody would run.
        workerRunning_ = false;
        return false;
    }
    return true;
}

void CPhysicalConnection::_StopWorkerThread() {
    if (!workerRunning_ || !worker_.joinable()) return;
    if (std::this_thread::get_id() == worker_.get_id()) return;
    // Owned here while the worker handles it. The worker unlinks it before it ends and the join
    // below waits for that, so it is not freed while still in the queue.
    std::unique_ptr<Request> stop(new Request(nullptr, RequestType::StopWorker, 0));
    {
        std::lock_guard lock(RequestLock());
        stopping_ = true;
        // At the tail, so requests queued earlier run first; stopping_, set under the same lock,
        // makes RunOnWorker refuse anything later.
        _LinkAtTail(stop.get());
        queueCv_.notify_one();
    }
    worker_.join();
    workerRunning_ = false;
}

Request* CPhysicalConnection::_TakeHead() {
    for (;;) {
        // With the link closed there is nothing to time out, so the worker sleeps until a request
        // arrives.
        uint32_t waitMs = INFINITE;
        const LinkMode open = link_ ? link_->OpenMode() : LinkMode::None;
        if (open != LinkMode::None) {
            const uint32_t idle = GetConnectionTimings().idleCloseMs;
            const uint32_t elapsed = clock::TicksSince(lastActivity_);
            if (elapsed >= idle) {
                if (open == LinkMode::At)
                    FX_TRACE(WorkerTrace(), "WorkerThread calls pPhysConnection->AtcDisConnect()");
                else
                    FX_TRACE(WorkerTrace(),
                             "WorkerThread calls pPhysConnection->DisConnect(ConId:%d)",
                             open == LinkMode::ObexIrmc ? 2 : 1);
                {
                    std::lock_guard guard(lock_);
                    link_->Close();
                }
                // A link that would not close is tried again after another idle period
                // instead of at once.
                lastActivity_ = clock::GetTickCount();
                continue;
            }
            // With an idle limit of 10000 ms and 4000 ms since the last activity, the wait is 6000
            // ms. If it runs out with the queue still empty, the loop starts over and closes the
            // link.
            waitMs = idle - elapsed;
        }
        std::unique_lock lock(RequestLock());
        if (!clock::WaitFor(queueCv_, lock, waitMs, [this] { return head_->next_ != head_; }))
            continue;
        Request* request = head_->next_;
        // The request is only marked, not unlinked, so IsRequestPending and the cancelling code
        // can still see it.
        request->running_ = true;
        return request;
    }
}

void CPhysicalConnection::_PrepareAndProcess(Request* request) {
    if (request->type_ == RequestType::Internal) {
        // Internal work skips link preparation and leaves lastActivity_ alone, so it does not put
        // off the idle close.
        request->result_ = request->internal_ ? request->internal_() : E_UNEXPECTED;
        return;
    }
    if (atc_) atc_->SetQuickSync(request->type_ == RequestType::GetConnectionState);

    // Types with mode None run without touching the link, and a NoConnectProbe runs without an AT
    // link being opened for it.
    const LinkMode mode = LinkModeOfRequestType(request->type_);
    HRESULT hr = S_OK;
    if (mode != LinkMode::None) {
        if (!link_) {
            hr = E_UNEXPECTED;
        } else if (link_->OpenMode() != mode &&
                   !(mode == LinkMode::At && request->type_ == RequestType::NoConnectProbe)) {
            if (mode == LinkMode::At)
                FX_TRACE(WorkerTrace(), "WorkerThread calls pPhysConnection->AtcConnect()");
            else
                FX_TRACE(WorkerTrace(), "WorkerThread calls pPhysConnection->Connect()");
            std::lock_guard guard(lock_);
            hr = link_->Prepare(mode);
        }
    }
    {
        std::lock_guard guard(lock_);
        lastPrepareResult_ = hr;
    }
    if (FAILED(hr)) {
        // processed_ stays false on this path, which lets _CompleteLocked release the semaphore a
        // step-wise listing waits on.
        request->Params.content.reset();
        request->SetResult(hr);
        return;
    }
    if (mode == LinkMode::ObexFileSystem) request->SetConnectionId(1);
    if (mode == LinkMode::ObexIrmc) request->SetConnectionId(2);
    // Set before Process, so that completion no longer releases the listing semaphore once the
    // handler has begun.
    request->processed_ = true;
    request->Process();
    lastActivity_ = clock::GetTickCount();
}

void CPhysicalConnection::_Finish(Request* request) {
    std::vector<Request*> toFree;
    {
        // Held through the last use of the request: an issuer waiting under this lock cannot see
        // completed_ and destroy it before the block ends.
        std::lock_guard lock(RequestLock());
        request->running_ = false;
        // A stopped request is not completed; it returns to the queue with running_ cleared, and
        // _TakeHead picks it up again.
        if (request->stopped_) {
            _MoveAfterFastRequests(request);
        } else {
            _Unlink(request);
            if (Request* async = _CompleteLocked(request, request->result_))
                toFree.push_back(async);
        }
        // An issuer's destructor may be waiting for the request to stop running.
        request->completedCv_.notify_all();
    }
    FreeAsync(toFree);
}

void CPhysicalConnection::WorkerThread() {
    FX_ENTRY(WorkerTrace(), "CPhysicalConnection::WorkerThread(%s)", deviceId_.c_str());
    Request* stop = nullptr;
    while (!stop) {
        Request* request = _TakeHead();
        if (request->type_ == RequestType::StopWorker) {
            stop = request;
            break;
        }
        _PrepareAndProcess(request);
        _Finish(request);
    }
    std::vector<Request*> toFree;
    {
        std::lock_guard lock(RequestLock());
        // Taken out first so that the loop below does not fail it with the others; it completes
        // last, with S_OK.
        _Unlink(stop);
        // Nothing should be left (Add refuses once stopping began); whatever is, ends here.
        for (Request* r = head_->next_; r != head_;) {
            Request* next = r->next_;
            _Unlink(r);
            if (Request* async = _CompleteLocked(r, KLV_E_NOCONNECTION)) toFree.push_back(async);
            r = next;
        }
        _CompleteLocked(stop, S_OK);
    }
    FreeAsync(toFree);
    FX_TRACE(WorkerTrace(), "<- CPhysicalConnection::WorkerThread RETURN(0)");
}

HRESULT CPhysicalConnection::RunOnWorker(std::function<HRESULT()> fn) {
    // Queueing from the worker itself would wait for a request only that same thread could run, so
    // the function is called directly.
    if (!workerRunning_ || std::this_thread::get_id() == workerId_) {
        std::lock_guard guard(lock_);
        return fn();
    }
    std::unique_ptr<Request> request(new Request(nullptr, RequestType::Internal, 0));
    request->internal_ = std::move(fn);
    {
        std::lock_guard lock(RequestLock());
        if (stopping_) return KLV_E_NOCONNECTION;
        // This may land in front of the request now running, which is harmless because _Finish
        // unlinks by the request's own links. Several calls queued this way run newest first.
        _LinkAtHead(request.get());
        queueCv_.notify_one();
    }
    std::unique_lock lock(RequestLock());
    request->completedCv_.wait(lock, [&] { return request->completed_; });
    return request->result_;
}

HRESULT CPhysicalConnection::LastPrepareResult() const {
    std::lock_guard guard(lock_);
    return lastPrepareResult_;
}

// ---- suspension -----------------------------------------------------------------------------

HRESULT CPhysicalConnection::Suspend() {
    std::vector<Request*> toFree;
    {
        std::lock_guard lock(RequestLock());
        if (suspended_) return S_FALSE;
        suspended_ = true;
        // Done in the same hold of the lock that sets suspended_, so no request can be queued
        // between the flag and the drop.
        _DropQueuedLocked(KLV_E_NOCONNECTION, toFree);
    }
    FreeAsync(toFree);
    // Balanced by one Unlock, in Resume or in Shutdown. A repeated Suspend returns S_FALSE earlier
    // and does not lock again.
    ExeModule::Instance().Lock();
    // The link closes on the worker, after the request it may be running.
    RunOnWorker([this] {
        if (link_) link_->Close();
        return S_OK;
    });
    return S_OK;
}

HRESULT CPhysicalConnection::Resume() {
    {
        std::lock_guard lock(RequestLock());
        if (!suspended_) return S_FALSE;
        // The link is not reopened here; the next request that needs one has _PrepareAndProcess
        // bring it up.
        suspended_ = false;
    }
    ExeModule::Instance().Unlock();
    return S_OK;
}

bool CPhysicalConnection::IsSuspended() const {
    std::lock_guard lock(RequestLock());
    return suspended_;
}

}  // namespace fonexor
