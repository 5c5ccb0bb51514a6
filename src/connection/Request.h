#pragma once
// A unit of work for a physical connection's worker thread. The issuer creates it, fills its
// parameters, hands it over with Add, blocks in Wait, reads the results and ends with Close.
// Between Add and the end of Wait the worker alone touches it; the completion hand-over is the
// only synchronisation the issuer needs.
//
// Handlers live in their own files and register themselves by type number:
//
//   static HRESULT HandleGetSignalQuality(Request& req) { ... req.Atc() ... }
//   FONEXOR_REQUEST_HANDLER(RequestType::GetSignalQuality, HandleGetSignalQuality);
//
// The worker has already brought the link into the mode the type needs; for AT types (27..109)
// it has also checked that the AT connection is open. A type without a handler completes with
// E_NOTIMPL.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "automation/HResult.h"

namespace fonexor {

class CPhysicalConnection;
class CAtcConnection;
class Semaphore;
class Variant;

namespace RequestType {
// Volume (OBEX file system).
inline constexpr int32_t Copy = 0;
inline constexpr int32_t CreateStdDirs = 1;
inline constexpr int32_t CreateDir = 2;
inline constexpr int32_t Delete = 3;
inline constexpr int32_t Format = 4;
inline constexpr int32_t GetCapacity = 5;
inline constexpr int32_t GetEntries = 6;
inline constexpr int32_t GetFile = 7;
inline constexpr int32_t GetLabel = 8;
inline constexpr int32_t GetSlotNames = 9;
inline constexpr int32_t HasSubDirs = 10;
inline constexpr int32_t Move = 11;
inline constexpr int32_t MoveDir = 12;
inline constexpr int32_t PutFile = 13;
inline constexpr int32_t RemoveDir = 14;
inline constexpr int32_t SetAttributes = 15;
inline constexpr int32_t SetLabel = 16;
inline constexpr int32_t SetTime = 17;
inline constexpr int32_t GetMobileModel = 18;
inline constexpr int32_t StopWorker = 19;
// IrMC.
inline constexpr int32_t IrmcDiscover = 21;
inline constexpr int32_t IrmcPut = 22;
inline constexpr int32_t IrmcDelete = 23;
inline constexpr int32_t IrmcGet = 24;
// AT.
inline constexpr int32_t SetSMRead = 27;
inline constexpr int32_t DeleteAppointment = 28;
inline constexpr int32_t SetAppointment = 30;
inline constexpr int32_t GetAppointment = 31;
inline constexpr int32_t SetBitmap = 32;
inline constexpr int32_t GetBitmap = 33;
inline constexpr int32_t DeleteSM = 34;
inline constexpr int32_t ListSMS = 35;
inline constexpr int32_t SendSM = 36;
inline constexpr int32_t WriteSM = 37;
inline constexpr int32_t GetServiceCenterAddress = 39;
inline constexpr int32_t StopPlayingSound = 40;
inline constexpr int32_t PlaySound = 41;
inline constexpr int32_t WriteRingingTone = 42;
inline constexpr int32_t ReadRingingTone = 43;
inline constexpr int32_t SetRingingTone = 44;
inline constexpr int32_t SetSoundMode = 45;
inline constexpr int32_t DeletePhoneBookEntry = 46;
inline constexpr int32_t WritePhoneBookEntry = 47;
inline constexpr int32_t ReadPhoneBookEntries = 48;
inline constexpr int32_t GetSignalQuality = 49;
inline constexpr int32_t SetPin = 50;
inline constexpr int32_t GetIndexRange = 54;
inline constexpr int32_t GetBatteryCharge = 55;
inline constexpr int32_t GetIMEI = 56;
inline constexpr int32_t GetMobilePhoneName = 57;
inline constexpr int32_t GetMobileManufacturer = 58;
inline constexpr int32_t GetMaxPinLength = 62;
inline constexpr int32_t GetPinCounter = 63;
inline constexpr int32_t GetAllowedPBLength = 64;
inline constexpr int32_t GetAlertSoundMode = 65;
inline constexpr int32_t GetRingingTone = 66;
inline constexpr int32_t StopDataModus = 67;
inline constexpr int32_t WritePhoneBookEntries = 68;
inline constexpr int32_t GetMobileInfo = 69;
inline constexpr int32_t ListByStepSM = 70;
inline constexpr int32_t GetInfoFromConnect = 71;
inline constexpr int32_t NoConnectProbe = 72;
inline constexpr int32_t SetSMStatus = 73;
inline constexpr int32_t GetOperator = 74;
inline constexpr int32_t StartPlayingFFSSoundFile = 75;
inline constexpr int32_t StopPlayingFFSSoundFile = 76;
inline constexpr int32_t UpdateNotify = 77;
inline constexpr int32_t SetVolume4RingingLine = 78;
inline constexpr int32_t GetVolumeRange4RingingLines = 79;
inline constexpr int32_t SetDateTime = 80;
inline constexpr int32_t GetDateTime = 81;
inline constexpr int32_t IsVelmyFamily = 83;
inline constexpr int32_t WriteRBVelmy = 84;
inline constexpr int32_t ReadRBVelmy = 85;
inline constexpr int32_t DeleteRBVelmy = 86;
inline constexpr int32_t SetPuk2AndNewPin2 = 87;
inline constexpr int32_t GetFolderListingATC = 88;
inline constexpr int32_t WriteFixedDialPhoneBookEntry = 89;
inline constexpr int32_t SetFixedDialPIN = 90;
inline constexpr int32_t DeleteFixedDialPhoneBookEntry = 91;
inline constexpr int32_t ProfileSettingsControl = 92;
inline constexpr int32_t ProfileSettingsControlDECT = 93;
inline constexpr int32_t GetCharacterSettingVelmy = 94;
inline constexpr int32_t GetNameOfVelmy = 95;
inline constexpr int32_t PlaySoundFile7x = 96;
inline constexpr int32_t StopSoundFile7x = 97;
inline constexpr int32_t ImportBookmark = 98;
inline constexpr int32_t ExportBookmark = 99;
inline constexpr int32_t MMSDelete = 100;
inline constexpr int32_t MMSSend = 101;
inline constexpr int32_t MMSBeginImport = 102;
inline constexpr int32_t MMSEndImport = 103;
inline constexpr int32_t MMSGetImportPath = 104;
inline constexpr int32_t MMSBeginReading = 105;
inline constexpr int32_t MMSEndReading = 106;
inline constexpr int32_t MMSSetReadStatus = 107;
inline constexpr int32_t GetStandardFolder = 108;
inline constexpr int32_t GetConnectionState = 109;

// Internal: link changes the worker runs between requests; issued by the connection only.
inline constexpr int32_t Internal = -1;

inline constexpr int32_t FirstAt = 27;
inline constexpr int32_t LastAt = 109;
}  // namespace RequestType

// The link mode the worker prepares before a request runs.
enum class LinkMode { None, At, ObexFileSystem, ObexIrmc };

LinkMode LinkModeOfRequestType(int32_t type);
bool IsSlowRequestType(int32_t type);
// Types 7, 24 and 43: the issuer returns after Add; the worker frees the request.
bool IsAsyncRequestType(int32_t type);

// What the asynchronous types (7, 24, 43) fill while their reader reads. The worker calls
// OnRequestDone exactly once, with the final result, whether the request ran, failed to prepare
// its link, or was dropped by a stop, suspension or cancel.
class IRequestStreamSource {
  public:
    virtual ~IRequestStreamSource() = default;
    virtual HRESULT OnData(const uint8_t* data, uint32_t count) = 0;
    virtual void OnRequestDone(HRESULT hr) = 0;
};

// A caller's content stream carried across threads (types 13, 22, 42, 84): read from its start
// again when a yielding upload is sent once more.
class IRequestContent {
  public:
    virtual ~IRequestContent() = default;
    // Positions the content at its start.
    virtual HRESULT Rewind() = 0;
    // Reads up to `capacity` bytes; `read` 0 at the end.
    virtual HRESULT Read(uint8_t* buffer, uint32_t capacity, uint32_t* read) = 0;
};

// Type 70: where the step-wise listing hands its messages to the issuer. The handler appends
// each message, then releases the caller semaphore once; once more when it ends.
class IListedMessages {
  public:
    virtual ~IListedMessages() = default;
    virtual void Append(const Variant& message, int32_t status, int32_t index,
                        int32_t storage) = 0;
};

// Parameters and results. Each issuing area documents which slots its types use.
struct RequestParameters {
    std::array<std::u16string, 3> paths;  // paths[0] is set by SetPath
    int16_t flag = 0;                     // e.g. limit a listing to folders
    Variant* pvResult = nullptr;          // the caller's result VARIANT
    int32_t* plResult1 = nullptr;         // caller-owned result cells
    int32_t* plResult2 = nullptr;
    std::shared_ptr<IRequestStreamSource> streamSource;  // types 7, 24, 43
    uint32_t streamCookie = 0;
    std::array<std::u16string, 2> wideTexts;
    std::shared_ptr<IRequestContent> content;  // types 13, 22, 42, 84
    int32_t transportType = 0;                 // type 21
    std::array<std::string, 4> texts;          // narrow (cp1252) text slots, inputs and outputs
    std::array<int32_t, 8> values{};           // integer inputs and outputs
    std::shared_ptr<IListedMessages> listedMessages;  // type 70
};

class Request {
  public:
    using Handler = HRESULT (*)(Request& request);

    // All parameters empty. `connectionId` is the OBEX connection id given by the issuer.
    static std::unique_ptr<Request> Create(std::shared_ptr<CPhysicalConnection> connection,
                                           int32_t type, uint32_t connectionId = 0);
    ~Request();

    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Queues a synchronous request: fast ones at the head (in front of the running one), slow
    // ones at the tail. Refused with KLV_E_NOCONNECTION while the connection is suspended or
    // stopping; the result then holds that code and Wait returns at once.
    HRESULT Add();
    // Blocks until the worker (or a stop, suspension or cancel) has completed the request.
    HRESULT Wait();
    // Publishes a failure as the thread's error information, frees the request, returns its result.
    static HRESULT Close(std::unique_ptr<Request> request);
    static HRESULT AddWaitAndClose(std::unique_ptr<Request> request);
    // Queues an asynchronous request (7, 24, 43) and gives it to the worker, which frees it.
    // A refused request reports the refusal to its stream source.
    static HRESULT AddAsync(std::unique_ptr<Request> request);

    int32_t Type() const { return type_; }
    HRESULT Result() const { return result_; }
    const std::u16string& Description() const { return description_; }
    // Stores the code, and for a failure the system's message text for it.
    void SetResult(HRESULT hr);

    void SetPath(std::u16string path) { Params.paths[0] = std::move(path); }
    RequestParameters Params;

    const std::shared_ptr<CPhysicalConnection>& Connection() const { return connection_; }
    // The AT connection of the request's physical connection (null when it has none).
    CAtcConnection* Atc() const;
    uint32_t ConnectionId() const { return connectionId_; }
    void SetConnectionId(uint32_t id) { connectionId_ = id; }
    // Type 70: a caller-owned semaphore released when the link cannot be prepared.
    void SetCallerSemaphore(Semaphore* semaphore) { callerSemaphore_ = semaphore; }
    Semaphore* CallerSemaphore() const { return callerSemaphore_; }

    // The data sink of OBEX GET operations: forwards to the stream source.
    HRESULT Write(const uint8_t* data, uint32_t count);

    // Worker and yielding streams.
    bool IsSlowRequest() const { return IsSlowRequestType(type_); }
    // True when a fast request other than this one waits at the head of the queue.
    bool IsFastRequestPending() const;
    bool IsStopped() const { return stopped_; }
    void SetStopped(bool stopped) { stopped_ = stopped; }
    // Runs the handler of the type (the link is prepared already).
    void Process();

    // Handler registry, filled by FONEXOR_REQUEST_HANDLER at start-up.
    static bool RegisterHandler(int32_t type, Handler handler);
    static Handler FindHandler(int32_t type);

  private:
    friend class CPhysicalConnection;

    Request(std::shared_ptr<CPhysicalConnection> connection, int32_t type, uint32_t connectionId);
    HRESULT Enqueue();
    void ProcessAtcCommand();

    HRESULT result_ = S_OK;
    std::u16string description_;
    // Queue link, guarded by the request lock.
    Request* next_ = nullptr;
    Request* prev_ = nullptr;
    bool queued_ = false;
    bool running_ = false;
    // Completion, guarded by the request lock.
    bool completed_ = false;
    std::condition_variable completedCv_;

    std::shared_ptr<CPhysicalConnection> connection_;
    const int32_t type_;
    bool stopped_ = false;
    bool processed_ = false;  // the handler ran (at least once)
    Semaphore* callerSemaphore_ = nullptr;
    uint32_t connectionId_;
    // Link changes routed through the worker run as internal requests.
    std::function<HRESULT()> internal_;
};

namespace detail {
struct RequestHandlerRegistrar {
    RequestHandlerRegistrar(int32_t type, Request::Handler handler) {
        Request::RegisterHandler(type, handler);
    }
};
}  // namespace detail

#define FONEXOR_REQUEST_HANDLER_CAT2(a, b) a##b
#define FONEXOR_REQUEST_HANDLER_CAT(a, b) FONEXOR_REQUEST_HANDLER_CAT2(a, b)
#define FONEXOR_REQUEST_HANDLER(type, handler)                                           \
    static const ::fonexor::detail::RequestHandlerRegistrar FONEXOR_REQUEST_HANDLER_CAT( \
        requestHandlerRegistrar_, __LINE__)(type, handler)

}  // namespace fonexor
