#pragma once
// The automation object behind IATC: identification, phonebooks, short messages, PIN handling,
// melodies, sounds, bitmaps, appointments, profiles and message texts. Each method checks its
// arguments, binds to the physical connection, runs one request on the connection's worker and
// hands the results back; failures are also published as the thread's error information with a
// text in the object's language.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "automation/Interfaces.h"
#include "automation/Unknown.h"
#include "connection/Request.h"
#include "objects/CMessageLoader.h"

namespace fonexor {

class CPhysicalConnection;

// Where an object finds its physical connection: the process-wide pool, unless a test gives
// another.
struct ConnectionSource {
    // The connection an unbound object takes (the pool's first entry); null when none.
    std::function<std::shared_ptr<CPhysicalConnection>()> current;
    // Whether a bound connection is still in service (still in the pool).
    std::function<bool(const std::shared_ptr<CPhysicalConnection>&)> holds;
    // Port selection (ATCSelectPort).
    std::function<HRESULT(const std::string& port)> selectPort;

    static ConnectionSource Pool();
};

class CATC : public ComObject<IATC> {
  public:
    // A new object with the locale-derived language and the default SMS options.
    static ComPtr<CATC> Create(ConnectionSource source = ConnectionSource::Pool());

    FX_OVERRIDES(IATC)

    // Error-information support: S_OK for IATC, S_FALSE for any other interface.
    HRESULT InterfaceSupportsErrorInfo(const Guid& iid);

    // Reads a handset file into a background-filled stream (request 85) for the volume object;
    // the stream is handed out before the request is queued.
    HRESULT ATCReadRBVelmy(const std::u16string& path, const std::string& dectType,
                           IUnknown** ppStream,
                           const std::shared_ptr<CPhysicalConnection>& connection);

    // What ATCWriteSM sends along: the SMS centre (cp1252) and the validity components
    // (five-minute units, half hours, days, weeks).
    struct SmsOptions {
        std::string center;
        std::array<int32_t, 4> validity{};
    };
    SmsOptions GetSmsOptions() const;
    uint16_t MessageLanguage() const { return loader_.Language(); }

    // Publishes the error record of a failure the way this object describes codes; returns hr.
    HRESULT ReportError(HRESULT hr) const;

  protected:
    explicit CATC(ConnectionSource source);
    ~CATC() override;

  private:
    struct Listing;
    // A phone-change registration this object made; the watch it started runs on `watched`.
    struct Registration {
        std::weak_ptr<CPhysicalConnection> watched;
    };

    // The connection calls run on: the bound one while it is still in the pool, else the
    // pool's current first entry (which then becomes the binding). Null: no connection.
    std::shared_ptr<CPhysicalConnection> Bind();

    // Runs one request of `type` on the bound connection: `fill` sets its parameters, `read`
    // copies its outputs when it succeeded. Returns the request's result.
    template <class Fill, class Read>
    HRESULT RunRequest(int32_t type, Fill&& fill, Read&& read);
    template <class Fill>
    HRESULT RunRequest(int32_t type, Fill&& fill) {
        return RunRequest(type, static_cast<Fill&&>(fill), [](Request&) {});
    }

    // Exit of a method: the exit line on both traces, the error record for a failure, and
    // success codes folded to S_OK unless the method passes S_FALSE through.
    HRESULT Finish(const char* exitText, HRESULT hr, const char* file, int line,
                   bool passSFalse = false) const;

    HRESULT GetBitmap(Variant* pvBitmap, int32_t type);
    HRESULT SetBitmap(const Variant& vBitmap, int32_t type);

    // Ends an open message listing: waits for its request, closes it, drops queued messages.
    // Caller holds listingLock_.
    void EndListingLocked();
    // Ends a phone-change registration: the sink leaves the registry, its watch stops.
    static HRESULT DropRegistration(uint32_t token, Registration& registration);
    // Hands over the first queued message, if any (listingLock_ held).
    bool TakeListedMessageLocked(Variant* pvSMSList, int32_t* enuStatus, int32_t* lIndex,
                                 int32_t* enuStorage);

    const ConnectionSource source_;
    mutable std::mutex lock_;  // binding, port name, SMS options, registrations
    std::shared_ptr<CPhysicalConnection> connection_;
    std::string port_;
    CMessageLoader loader_;
    SmsOptions sms_;

    std::mutex listingLock_;  // serialises the step-wise listing calls and the object's end
    std::shared_ptr<Listing> listing_;

    std::map<uint32_t, std::unique_ptr<Registration>> registrations_;  // by token
};

}  // namespace fonexor

namespace fonexor {

template <class Fill, class Read>
HRESULT CATC::RunRequest(int32_t type, Fill&& fill, Read&& read) {
    std::shared_ptr<CPhysicalConnection> connection = Bind();
    if (!connection) return ATC_E_NOCONNECTION;
    std::unique_ptr<Request> request;
    try {
        request = Request::Create(connection, type);
        if (!request) return E_OUTOFMEMORY;
        fill(*request);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    request->Add();
    request->Wait();
    if (SUCCEEDED(request->Result())) {
        try {
            read(*request);
        } catch (const std::bad_alloc&) {
            request->SetResult(E_OUTOFMEMORY);
        }
    }
    return Request::Close(std::move(request));
}

}  // namespace fonexor
