#include "connection/Request.h"

#include <array>
#include <atomic>
#include <cstring>

#include "at/CAtcConnection.h"
#include "automation/CodeNames.h"
#include "automation/ErrorInfo.h"
#include "automation/TypeLibrary.h"
#include "connection/CPhysicalConnection.h"

namespace fonexor {

namespace {

constexpr size_t kHandlerSlots = 128;
constexpr const char16_t* kServerProgId = u"Fonexor.Fonexor.1";

std::array<std::atomic<Request::Handler>, kHandlerSlots>& Handlers() {
    static std::array<std::atomic<Request::Handler>, kHandlerSlots> handlers{};
    return handlers;
}

}  // namespace

LinkMode LinkModeOfRequestType(int32_t type) {
    if (type < 0 || type == RequestType::StopWorker) return LinkMode::None;
    // Its handler brings the link into AT mode itself; there is no OBEX link to open first yet.
    if (type == RequestType::GetMobileModel) return LinkMode::None;
    if (type >= RequestType::FirstAt && type <= RequestType::LastAt) return LinkMode::At;
    if (type >= RequestType::IrmcDiscover && type <= RequestType::IrmcGet)
        return LinkMode::ObexIrmc;
    return LinkMode::ObexFileSystem;
}

bool IsSlowRequestType(int32_t type) {
    return type == RequestType::GetEntries || type == RequestType::GetFile ||
           type == RequestType::PutFile || type == RequestType::StopWorker;
}

bool IsAsyncRequestType(int32_t type) {
    return type == RequestType::GetFile || type == RequestType::IrmcGet ||
           type == RequestType::ReadRingingTone;
}

Request::Request(std::shared_ptr<CPhysicalConnection> connection, int32_t type,
                 uint32_t connectionId)
    : connection_(std::move(connection)), type_(type), connectionId_(connectionId) {}

std::unique_ptr<Request> Request::Create(std::shared_ptr<CPhysicalConnection> connection,
                                         int32_t type, uint32_t connectionId) {
    return std::unique_ptr<Request>(new Request(std::move(connection), type, connectionId));
}

Request::~Request() {
    if (!connection_) return;
    // An issuer that lets go of a request it queued (an exception between Add and Wait) must not
    // leave it linked: take it out, or wait for the worker when it is running it.
    std::unique_lock lock(CPhysicalConnection::RequestLock());
    completedCv_.wait(lock, [this] { return !queued_ || !running_; });
    if (queued_) CPhysicalConnection::_Unlink(this);
}

void Request::SetResult(HRESULT hr) {
    result_ = hr;
    description_.clear();
    if (FAILED(hr)) {
        if (const char* name = CodeName(hr)) {
            for (const char* p = name; *p; ++p) description_.push_back(static_cast<char16_t>(*p));
        }
    }
}

HRESULT Request::Enqueue() {
    if (!connection_) {
        SetResult(KLV_E_NOCONNECTION);
        return result_;
    }
    std::lock_guard lock(CPhysicalConnection::RequestLock());
    CPhysicalConnection& conn = *connection_;
    if (conn.stopping_ || conn.suspended_) {
        SetResult(KLV_E_NOCONNECTION);
        completed_ = true;
        return result_;
    }
    completed_ = false;
    if (IsSlowRequest())
        conn._LinkAtTail(this);
    else
        conn._LinkAtHead(this);
    conn.queueCv_.notify_one();
    return S_OK;
}

HRESULT Request::Add() {
    // The worker frees asynchronous requests; they must be handed over with AddAsync.
    if (IsAsyncRequestType(type_) || type_ < 0 || type_ == RequestType::StopWorker) {
        // Kept as the request's result, so an issuer that goes on to Wait and Close reports the
        // refusal instead of a success for a request that never ran.
        SetResult(E_UNEXPECTED);
        return result_;
    }
    return Enqueue();
}

HRESULT Request::Wait() {
    if (!connection_) return result_;
    std::unique_lock lock(CPhysicalConnection::RequestLock());
    completedCv_.wait(lock, [this] { return completed_ || !queued_; });
    return result_;
}

HRESULT Request::Close(std::unique_ptr<Request> request) {
    if (!request) return E_POINTER;
    const HRESULT hr = request->result_;
    if (FAILED(hr)) {
        // The thread's error information, as the volume interface raises it; the automation
        // objects may replace it with their own message text.
        static const Guid volumeIid = [] {
            const InterfaceInfo* volume = FindInterface("IKLVVolume");
            return volume ? Guid::Parse(volume->iid).value_or(Guid{}) : Guid{};
        }();
        ErrorInfo info;
        info.guid = ErrorGuidFor(hr, volumeIid);
        info.source = Bstr(kServerProgId);
        info.description = Bstr(request->description_);
        info.hr = hr;
        SetErrorInfo(std::move(info));
    }
    request.reset();
    return hr;
}

HRESULT Request::AddWaitAndClose(std::unique_ptr<Request> request) {
    if (!request) return E_POINTER;
    if (SUCCEEDED(request->Add())) request->Wait();
    return Close(std::move(request));
}

HRESULT Request::AddAsync(std::unique_ptr<Request> request) {
    if (!request) return E_POINTER;
    if (!IsAsyncRequestType(request->type_)) return E_UNEXPECTED;
    Request* raw = request.release();
    const HRESULT hr = raw->Enqueue();
    if (FAILED(hr)) {
        // Not queued: the reader must still hear the end, or it waits for ever.
        if (raw->Params.streamSource) raw->Params.streamSource->OnRequestDone(hr);
        raw->queued_ = false;
        delete raw;
    }
    return hr;
}

CAtcConnection* Request::Atc() const {
    return connection_ ? connection_->GetAtcConnection() : nullptr;
}

HRESULT Request::Write(const uint8_t* data, uint32_t count) {
    if (!Params.streamSource) return E_UNEXPECTED;
    return Params.streamSource->OnData(data, count);
}

bool Request::IsFastRequestPending() const {
    if (!connection_) return false;
    std::lock_guard lock(CPhysicalConnection::RequestLock());
    const Request* head = connection_->head_;
    const Request* first = head->next_;
    return first != head && first != this && !first->IsSlowRequest();
}

void Request::Process() {
    if (connection_ && connection_->handler_) {
        SetResult(connection_->handler_(*this));
        return;
    }
    if (type_ >= RequestType::FirstAt && type_ <= RequestType::LastAt) {
        ProcessAtcCommand();
        return;
    }
    Handler handler = FindHandler(type_);
    SetResult(handler ? handler(*this) : E_NOTIMPL);
}

void Request::ProcessAtcCommand() {
    CAtcConnection* atc = Atc();
    if (!atc) {
        SetResult(E_UNEXPECTED);
        return;
    }
    if (!atc->IsConnected()) {
        SetResult(type_ == RequestType::NoConnectProbe ? S_OK : E_UNEXPECTED);
        return;
    }
    Handler handler = FindHandler(type_);
    SetResult(handler ? handler(*this) : E_NOTIMPL);
}

bool Request::RegisterHandler(int32_t type, Handler handler) {
    if (type < 0 || static_cast<size_t>(type) >= kHandlerSlots || !handler) return false;
    Handler expected = nullptr;
    return Handlers()[type].compare_exchange_strong(expected, handler);
}

Request::Handler Request::FindHandler(int32_t type) {
    if (type < 0 || static_cast<size_t>(type) >= kHandlerSlots) return nullptr;
    return Handlers()[type].load(std::memory_order_acquire);
}

}  // namespace fonexor
