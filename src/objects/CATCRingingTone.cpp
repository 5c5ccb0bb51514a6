// CATC: melodies as streams, and handset files for the volume object.

#include "automation/Stream.h"
#include "connection/CPhysicalConnection.h"
#include "core/Trace.h"
#include "objects/CATC.h"
#include "objects/CATCCommon.h"
#include "objects/CWorkerFilledStream.h"

namespace fonexor {
namespace {

// The client's stream as the content of a request: the worker reads it from its start, again
// whenever an upload is sent once more.
class StreamContent : public IRequestContent {
  public:
    explicit StreamContent(ComPtr<IStream> stream) : stream_(std::move(stream)) {}
    HRESULT Rewind() override { return stream_->Seek(0, STREAM_SEEK_SET, nullptr); }
    HRESULT Read(uint8_t* buffer, uint32_t capacity, uint32_t* read) override {
        uint32_t got = 0;
        HRESULT hr = stream_->Read(buffer, capacity, &got);
        if (read) *read = got;
        return FAILED(hr) ? hr : S_OK;
    }

  private:
    ComPtr<IStream> stream_;
};

// Queues a read into a new worker-filled stream and hands the stream out before the worker runs;
// a refused request still ends the stream, so its reader never waits for nothing.
HRESULT StartStreamRead(std::unique_ptr<Request> request, IUnknown** out) {
    std::shared_ptr<IRequestStreamSource> source;
    ComPtr<CWorkerFilledStream> stream = CWorkerFilledStream::Create(&source);
    request->Params.streamSource = std::move(source);
    *out = stream->AsUnknown();
    (*out)->AddRef();
    Request::AddAsync(std::move(request));
    return S_OK;
}

}  // namespace

HRESULT CATC::ATCReadRingingTone(int32_t lIndex, IUnknown** ppIUkRingingTone) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCReadRingingTone(Index:%d)", lIndex);
    if (lIndex < 0 || !ppIUkRingingTone) return ATC_EXIT("ATCReadRingingTone", E_INVALIDARG);
    std::shared_ptr<CPhysicalConnection> connection = Bind();
    if (!connection) return ATC_EXIT("ATCReadRingingTone", ATC_E_NOCONNECTION);
    std::unique_ptr<Request> request;
    try {
        request = Request::Create(connection, RequestType::ReadRingingTone);
        if (!request) return ATC_EXIT("ATCReadRingingTone", E_OUTOFMEMORY);
        request->Params.values[0] = lIndex;
        return ATC_EXIT("ATCReadRingingTone",
                        StartStreamRead(std::move(request), ppIUkRingingTone));
    } catch (const std::bad_alloc&) {
        return ATC_EXIT("ATCReadRingingTone", E_OUTOFMEMORY);
    }
}

HRESULT CATC::ATCWriteRingingTone(int32_t lIndex, IUnknown* pIUkRingingTone) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCWriteRingingTone(Index:%d)", lIndex);
    if (lIndex < 0 || !pIUkRingingTone) return ATC_EXIT("ATCWriteRingingTone", E_INVALIDARG);
    ComPtr<IStream> stream;
    if (FAILED(pIUkRingingTone->QueryInterface(IStream::IID(),
                                               reinterpret_cast<void**>(stream.put()))) ||
        !stream) {
        return ATC_EXIT("ATCWriteRingingTone", E_NOINTERFACE);
    }
    HRESULT hr = RunRequest(RequestType::WriteRingingTone, [&](Request& r) {
        r.Params.values[0] = lIndex;
        r.Params.content = std::make_shared<StreamContent>(std::move(stream));
    });
    return ATC_EXIT("ATCWriteRingingTone", hr);
}

HRESULT CATC::ATCReadRBVelmy(const std::u16string& path, const std::string& dectType,
                             IUnknown** ppStream,
                             const std::shared_ptr<CPhysicalConnection>& connection) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCReadRBVelmy(Type:%s)", dectType.c_str());
    if (!ppStream) return ATC_EXIT("ATCReadRBVelmy", E_INVALIDARG);
    if (!connection) return ATC_EXIT("ATCReadRBVelmy", ATC_E_NOCONNECTION);
    try {
        std::unique_ptr<Request> request = Request::Create(connection, RequestType::ReadRBVelmy);
        if (!request) return ATC_EXIT("ATCReadRBVelmy", E_OUTOFMEMORY);
        request->SetPath(path);
        request->Params.texts[0] = dectType;
        std::shared_ptr<IRequestStreamSource> source;
        ComPtr<CWorkerFilledStream> stream = CWorkerFilledStream::Create(&source);
        request->Params.streamSource = source;
        *ppStream = stream->AsUnknown();
        (*ppStream)->AddRef();
        request->Add();
        request->Wait();
        // A synchronous request leaves the end of the stream to its issuer.
        source->OnRequestDone(request->Result());
        return ATC_EXIT("ATCReadRBVelmy", Request::Close(std::move(request)));
    } catch (const std::bad_alloc&) {
        return ATC_EXIT("ATCReadRBVelmy", E_OUTOFMEMORY);
    }
}

}  // namespace fonexor
