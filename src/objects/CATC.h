#pragma once
// The automation object behind IATC: identification, phonebooks, short messages, PIN handling,
// melodies, sounds, bitmaps, appointments, profiles and message texts. Each method checks its
// arguments, binds to the physical connection, runs one request on the connection's worker and
// hands the results back; failures are also published as the thread's error information with a
// text in the object's language.
//
// Request slots (v = Params.values, t = Params.texts in cp1252, pv = Params.pvResult; "->" marks
// what a succeeding handler writes back):
//   27 SetSMRead, 28 DeleteAppointment, 91 DeleteFD: v0 index
//   30 SetAppointment: v0 index, t0 text
//   31 GetAppointment: v0 index -> t0
//   32 SetBitmap: pv bitmap, v0 bitmap type
//   33 GetBitmap: v0 bitmap type -> *pv
//   34 DeleteSM, 36 SendSM: v0 index, v1 storage
//   35 ListSMS: v0 status, v1 change -> *pv
//   37 WriteSM: t0 text, t1 destination, t2 SMS centre, v0..v3 validity (five-minute units,
//      half hours, days, weeks), v4 send -> v5 index
//   37 as MSGWrite: t0 empty, pv PDU data, v0 length, v1 storage, v4 send -> v5 index
//   39 GetServiceCenterAddress: -> t0 address, t1 type of address
//   42 WriteRingingTone: v0 index, content
//   43 ReadRingingTone: v0 index, streamSource
//   44 SetRingingTone: v0 index, v1 volume
//   45 SetSoundMode, 77 UpdateNotify: v0
//   46 DeletePB: v0 phonebook, v1 index, t0 PIN
//   47 WritePB: v0 phonebook, v1 index, pv entry, t0 PIN -> v1 index
//   48 ReadPB: v0 phonebook, v1 start, v2 end -> *pv
//   49 SignalQuality: -> v0 level, v1 bit error rate
//   50 SetPin: t0 PIN, t1 new PIN ("" for none)
//   54 GetIndexRange: v0 storage type -> v1 min, v2 max
//   55 Charge, 62 MaxPinLength, 63 PinCounter, 65 AlertSoundMode, 94 CharacterSetting: -> v0
//   56 IMEI, 57 PhoneName, 58 Manufacturer, 74 Operator, 81 GetDateTime, 95 NameOfVelmy: -> t0
//   64 AllowedPBLength: v0 phonebook -> v1 name length, v2 number length
//   66 GetRingingTone: -> v0 index, v1 volume
//   68 WritePBEntries: v0 phonebook, pv entries, t0 PIN
//   69 MobileInfo: v1 = 1 (with charge) -> t0..t3 manufacturer, model, IMEI, firmware, v0 charge
//   70 ListByStepSM: v0 status and storage, v1 change, listedMessages, caller semaphore
//   73 SetSMStatus: v0 index, v1 storage, v2 status
//   75 PlayFFSSoundFile: paths[0] path, v0 playing time
//   78 SetVolume4RingingLine, 96 PlaySoundFile7x: v0 line, v1 volume
//   79 VolumeRange: -> v0 min, v1 max
//   80 SetDateTime: t0 clock text
//   85 ReadRBVelmy: paths[0] path, t0 type, streamSource
//   87 PUK2 and new PIN2: t0 PUK2, t1 new PIN2
//   89 WriteFD: pv entry, v0 index -> v0 index
//   90 SetFixedDialPIN: t0 PIN2
//   92 ProfileSettingsControl: v0 command, v1 line or display item, t0 name (set) -> t0 name
//   93 ProfileSettingsControlDECT: v0 profile, v1 index, v2 volume -> v1, v2
//   108 GetStandardFolder: v0 folder -> t0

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
    HRESULT DropRegistration(uint32_t token, Registration& registration);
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
    if (SUCCEEDED(request->Add())) request->Wait();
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
