// CATC: short messages, including the step-wise listing.

#include <deque>
#include <system_error>
#include <thread>

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "core/Trace.h"
#include "objects/CATC.h"
#include "objects/CATCCommon.h"
#include "platform/Semaphore.h"

namespace fonexor {

// One open step-wise listing. The worker appends messages and releases the semaphore once per
// message and once at the end; the client thread takes them out one by one. The request holds
// a reference to the queue, so the worker never writes into freed memory, and the object ends
// an open listing before it goes. A watcher releases the semaphore once more when the request
// completes, so a listing that ends without its handler (no link, no handler) cannot leave the
// client waiting for ever; a surplus count goes with the listing.
struct CATC::Listing {
    // The worker adds entries while the client removes them, so the deque is touched only under
    // the mutex. The mutex does not tell anyone that a message has arrived; that is the
    // semaphore's part.
    struct Queue : IListedMessages {
        struct Entry {
            Variant message;
            int32_t status = 0;
            int32_t index = 0;
            int32_t storage = 0;
        };
        // Stores the entry but does not release the semaphore. The append has to come before the
        // release for that message: a client woken too early would find the queue empty and take
        // that for the end of the listing.
        void Append(const Variant& message, int32_t status, int32_t index,
                    int32_t storage) override {
            std::lock_guard guard(mutex);
            entries.push_back({message, status, index, storage});
        }
        std::mutex mutex;
        std::deque<Entry> entries;
    };

    // Destroying a std::thread that is still joinable ends the process, and the watcher uses this
    // object's request and semaphore. The join covers a listing that is dropped without Finish;
    // after Finish there is nothing left to join.
    ~Listing() {
        if (watcher.joinable()) watcher.join();
    }
    // The thread captures the bare this pointer, so the listing must not go away before the join
    // in Finish or the destructor.
    void Watch() {
        watcher = std::thread([this] {
            request->Wait();
            semaphore.Release();
        });
    }
    // Waits for the request and closes it: its result, S_OK unless it failed.
    HRESULT Finish() {
        request->Wait();
        // The watcher must be done before the request is moved away in the next step, as it reads
        // the same pointer. Finish can therefore run only once per listing: afterwards request is
        // empty.
        if (watcher.joinable()) watcher.join();
        HRESULT hr = Request::Close(std::move(request));
        return FAILED(hr) ? hr : S_OK;
    }

    // Members are destroyed in reverse order, so the request goes before the queue and the
    // semaphore it was given. Keep the semaphore declared ahead of the request.
    Semaphore semaphore{0};
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    std::unique_ptr<Request> request;
    std::thread watcher;
};

// The caller must hold listingLock_. This waits until the running request has completed, which can
// take as long as the rest of the listing, and then drops the messages nobody fetched. The result
// of that request is discarded.
void CATC::EndListingLocked() {
    if (!listing_) return;
    listing_->Finish();
    listing_.reset();
}

// Needs listingLock_ held, and one successful wait on the semaphore before each call. False then
// means that the listing is over, not that a message is still on its way. On false the outputs are
// left untouched.
bool CATC::TakeListedMessageLocked(Variant* pvSMSList, int32_t* enuStatus, int32_t* lIndex,
                                   int32_t* enuStorage) {
    if (!listing_) return false;
    Listing::Queue& queue = *listing_->queue;
    Listing::Queue::Entry entry;
    {
        // The queue has its own lock because the worker does not take listingLock_ in Append. The
        // block keeps it short: the entry is moved out under the lock and handed to the caller
        // after it.
        std::lock_guard guard(queue.mutex);
        if (queue.entries.empty()) return false;
        entry = std::move(queue.entries.front());
        queue.entries.pop_front();
    }
    *pvSMSList = std::move(entry.message);
    if (enuStatus) *enuStatus = entry.status;
    if (lIndex) *lIndex = entry.index;
    if (enuStorage) *enuStorage = entry.storage;
    return true;
}

HRESULT CATC::ATCMSGGetFirst(Variant* pvSMSList, int32_t* enuStatus, int32_t* lIndex,
                             int32_t* enuStorage, int32_t lStatusStorage, VariantBool bChange) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCMSGGetFirst(StatusStorage:0x%x Change:%d)",
              static_cast<unsigned>(lStatusStorage), int{bChange});
    std::lock_guard listingGuard(listingLock_);
    // This comes before the argument check, so even a call refused for a null pointer closes the
    // listing that was open.
    EndListingLocked();
    if (!pvSMSList) return ATC_EXIT("ATCMSGGetFirst", E_INVALIDARG);
    std::shared_ptr<CPhysicalConnection> connection = Bind();
    if (!connection) return ATC_EXIT("ATCMSGGetFirst", ATC_E_NOCONNECTION);

    std::shared_ptr<Listing> listing;
    try {
        listing = std::make_shared<Listing>();
        listing->request = Request::Create(connection, RequestType::ListByStepSM);
    } catch (const std::bad_alloc&) {
        return ATC_EXIT("ATCMSGGetFirst", E_OUTOFMEMORY);
    }
    if (!listing->request) return ATC_EXIT("ATCMSGGetFirst", E_OUTOFMEMORY);
    Request& request = *listing->request;
    request.Params.values[0] = lStatusStorage;
    request.Params.values[1] = bChange;
    request.Params.listedMessages = listing->queue;
    // The parameters and the semaphore have to be in place before Add, since the worker may start
    // on the request and release at once.
    request.SetCallerSemaphore(&listing->semaphore);
    if (FAILED(request.Add())) {
        // Refused (suspended, stopping): nothing will ever release the semaphore.
        return ATC_EXIT("ATCMSGGetFirst", listing->Finish());
    }
    try {
        listing->Watch();
    } catch (const std::system_error&) {
        // Without a watcher the handler's own end release still ends the listing.
    }
    // Only an accepted request becomes the open listing. After any earlier return listing_ is
    // still empty, and ATCMSGGetNext answers ATC_E_MISSING_INITCALL.
    listing_ = listing;

    // With two messages the semaphore is released up to four times: twice for messages, once at
    // the end and once by the watcher. This call uses the first and ATCMSGGetNext the second. The
    // next ATCMSGGetNext uses the third, finds the queue empty and closes the listing. With no
    // messages, the first release already leads to the close below.
    listing_->semaphore.Wait();
    if (TakeListedMessageLocked(pvSMSList, enuStatus, lIndex, enuStorage)) {
        return ATC_EXIT("ATCMSGGetFirst", S_OK);
    }
    HRESULT hr = listing_->Finish();
    listing_.reset();
    return ATC_EXIT("ATCMSGGetFirst", hr);
}

HRESULT CATC::ATCMSGGetNext(Variant* pvSMSList, int32_t* enuStatus, int32_t* lIndex,
                            int32_t* enuStorage, int32_t, VariantBool) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCMSGGetNext");
    // Checked before the semaphore is touched, so a null pointer costs no message and the listing
    // stays open for another try.
    if (!pvSMSList) return ATC_EXIT("ATCMSGGetNext", E_INVALIDARG);
    std::lock_guard listingGuard(listingLock_);
    if (!listing_) return ATC_EXIT("ATCMSGGetNext", ATC_E_MISSING_INITCALL);
    listing_->semaphore.Wait();
    if (TakeListedMessageLocked(pvSMSList, enuStatus, lIndex, enuStorage)) {
        return ATC_EXIT("ATCMSGGetNext", S_OK);
    }
    // The end of the listing returns the request's own result, so S_OK can come back with no
    // message delivered. The listing is then gone, and one more call gives ATC_E_MISSING_INITCALL.
    HRESULT hr = listing_->Finish();
    listing_.reset();
    return ATC_EXIT("ATCMSGGetNext", hr);
}

HRESULT CATC::ATCGetServiceCenterAddress(Bstr* pbstrSca, Bstr* pbstrToSca) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetServiceCenterAddress");
    if (!pbstrSca || !pbstrToSca) return ATC_EXIT("ATCGetServiceCenterAddress", E_POINTER);
    HRESULT hr = RunRequest(
        RequestType::GetServiceCenterAddress, [](Request&) {},
        [&](Request& r) {
            *pbstrSca = Bstr::From1252(r.Params.texts[0]);
            *pbstrToSca = Bstr::From1252(r.Params.texts[1]);
            FX_TRACE(InterfaceTrace(), "SCA:%s TOSCA:%s", r.Params.texts[0].c_str(),
                     r.Params.texts[1].c_str());
        });
    return ATC_EXIT("ATCGetServiceCenterAddress", hr);
}

HRESULT CATC::ATCWriteSM(const Bstr& bstrText, const Bstr& bstrDest, VariantBool bSend,
                         int32_t* plIndex) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCWriteSM(Dest:%s Send:%d)",
              bstrDest.To1252().c_str(), int{bSend});
    if (bstrText.IsNull() || bstrDest.IsNull()) return ATC_EXIT("ATCWriteSM", E_POINTER);
    if (bstrText.IsEmpty() || bstrDest.IsEmpty() || BreaksAtArgument(bstrDest)) {
        return ATC_EXIT("ATCWriteSM", E_INVALIDARG);
    }
    // Service center and validity come from the object's stored options, not from the arguments.
    // They are read once before the request, so all its fields stem from the same copy.
    SmsOptions options = GetSmsOptions();
    HRESULT hr = RunRequest(
        RequestType::WriteSM,
        [&](Request& r) {
            r.Params.texts[0] = bstrText.To1252();
            r.Params.texts[1] = bstrDest.To1252();
            r.Params.texts[2] = options.center;
            // Slots 0 to 3 hold the validity, slot 4 the send flag, and slot 5 brings back the
            // index, which the caller may decline with a null pointer.
            for (size_t i = 0; i < 4; ++i) r.Params.values[i] = options.validity[i];
            r.Params.values[4] = bSend;
        },
        [&](Request& r) {
            if (plIndex) *plIndex = r.Params.values[5];
        });
    return ATC_EXIT("ATCWriteSM", hr);
}

HRESULT CATC::ATCMSGWrite(const Variant& pvtSMData, int32_t lLength, VariantBool bSend,
                          int32_t enuStorage, int32_t* plIndex) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCMSGWrite(Length:%d Send:%d Storage:0x%x)",
              lLength, int{bSend}, static_cast<unsigned>(enuStorage));
    if (pvtSMData.IsEmpty() || pvtSMData.IsMissing() || lLength == 0 || enuStorage == 0) {
        return ATC_EXIT("ATCMSGWrite", E_POINTER);
    }
    Variant data = pvtSMData;
    // Shares its request type with ATCWriteSM but fills it differently: the message travels in
    // pvResult instead of the texts, and slots 0 and 1 mean length and storage rather than
    // validity. Only slots 4 and 5 mean the same in both, so a change to the layout touches both
    // methods.
    HRESULT hr = RunRequest(
        RequestType::WriteSM,
        [&](Request& r) {
            r.Params.pvResult = &data;
            r.Params.values[0] = lLength;
            r.Params.values[1] = enuStorage;
            r.Params.values[4] = bSend;
        },
        [&](Request& r) {
            if (plIndex) *plIndex = r.Params.values[5];
        });
    return ATC_EXIT("ATCMSGWrite", hr);
}

HRESULT CATC::ATCSendSM(int32_t lIndex) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSendSM(Index:%d)", lIndex);
    if (lIndex < 0) return ATC_EXIT("ATCSendSM", E_INVALIDARG);
    HRESULT hr = RunRequest(RequestType::SendSM, [&](Request& r) {
        r.Params.values[0] = lIndex;
        // Storage 0 stands for no storage named. ATCSendSMEx refuses 0 from its caller, so this
        // value reaches the SendSM request only from here. ATCDeleteSM and ATCDeleteSMEx divide it
        // up in the same way.
        r.Params.values[1] = 0;
    });
    return ATC_EXIT("ATCSendSM", hr);
}

HRESULT CATC::ATCSendSMEx(int32_t lIndex, int32_t enuStorage) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSendSMEx(Index:%d Storage:0x%x)", lIndex,
              static_cast<unsigned>(enuStorage));
    if (lIndex < 0 || enuStorage == 0) return ATC_EXIT("ATCSendSMEx", E_INVALIDARG);
    HRESULT hr = RunRequest(RequestType::SendSM, [&](Request& r) {
        r.Params.values[0] = lIndex;
        r.Params.values[1] = enuStorage;
    });
    return ATC_EXIT("ATCSendSMEx", hr);
}

HRESULT CATC::ATCDeleteSM(int32_t lIndex) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCDeleteSM(Index:%d)", lIndex);
    if (lIndex < 0) return ATC_EXIT("ATCDeleteSM", E_INVALIDARG);
    HRESULT hr = RunRequest(RequestType::DeleteSM, [&](Request& r) {
        r.Params.values[0] = lIndex;
        r.Params.values[1] = 0;
    });
    return ATC_EXIT("ATCDeleteSM", hr);
}

HRESULT CATC::ATCDeleteSMEx(int32_t lIndex, int32_t enuStorage) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCDeleteSMEx(Index:%d Storage:0x%x)", lIndex,
              static_cast<unsigned>(enuStorage));
    if (lIndex < 0 || enuStorage == 0) return ATC_EXIT("ATCDeleteSMEx", E_INVALIDARG);
    HRESULT hr = RunRequest(RequestType::DeleteSM, [&](Request& r) {
        r.Params.values[0] = lIndex;
        r.Params.values[1] = enuStorage;
    });
    return ATC_EXIT("ATCDeleteSMEx", hr);
}

HRESULT CATC::ATCListSM(Variant* pvSMSList, int32_t enuStatus, VariantBool bChange) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCListSM(Status:%d Change:%d)", enuStatus,
              int{bChange});
    if (!pvSMSList) return ATC_EXIT("ATCListSM", E_INVALIDARG);
    // The whole list is collected in this local and moved to the caller in one go, in contrast to
    // the step-wise listing, which hands over one message per call and keeps state in between.
    Variant list;
    HRESULT hr = RunRequest(
        RequestType::ListSMS,
        [&](Request& r) {
            r.Params.values[0] = enuStatus;
            r.Params.values[1] = bChange;
            r.Params.pvResult = &list;
        },
        [&](Request&) { *pvSMSList = std::move(list); });
    return ATC_EXIT("ATCListSM", hr);
}

HRESULT CATC::ATCSetSMRead(int32_t lIndex) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetSMRead(Index:%d)", lIndex);
    if (lIndex < 0) return ATC_EXIT("ATCSetSMRead", E_INVALIDARG);
    HRESULT hr =
        RunRequest(RequestType::SetSMRead, [&](Request& r) { r.Params.values[0] = lIndex; });
    return ATC_EXIT("ATCSetSMRead", hr);
}

HRESULT CATC::ATCSetSMStatus(int32_t lIndex, int32_t enuStorage, int32_t enuStatus) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(),
              "CATC::ATCSetSMStatus(Index:%d Storage:0x%x Status:%d)", lIndex,
              static_cast<unsigned>(enuStorage), enuStatus);
    if (lIndex < 0) return ATC_EXIT("ATCSetSMStatus", E_INVALIDARG);
    // Index and storage use the same slots as in the SendSM and DeleteSM requests, with the status
    // added in slot 2. Only the index is checked above, so a storage of 0 is passed on here.
    HRESULT hr = RunRequest(RequestType::SetSMStatus, [&](Request& r) {
        r.Params.values[0] = lIndex;
        r.Params.values[1] = enuStorage;
        r.Params.values[2] = enuStatus;
    });
    return ATC_EXIT("ATCSetSMStatus", hr);
}

}  // namespace fonexor
