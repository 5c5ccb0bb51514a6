// CATC: melodies as streams, and handset files for the volume object.

#include "automation/Stream.h"
#include "core/Trace.h"
#include "objects/CATC.h"
#include "objects/CATCCommon.h"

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

}  // namespace

HRESULT CATC::ATCReadRingingTone(int32_t lIndex, IUnknown** ppIUkRingingTone) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCReadRingingTone(Index:%d)", lIndex);
    if (lIndex < 0 || !ppIUkRingingTone) return ATC_EXIT("ATCReadRingingTone", E_INVALIDARG);
    // The background-filled stream that carries the melody to the reader is not built yet.
    return ATC_EXIT("ATCReadRingingTone", E_NOTIMPL);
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

HRESULT CATC::ATCReadRBVelmy(const std::u16string&, const std::string&, IUnknown** ppStream,
                             const std::shared_ptr<CPhysicalConnection>&) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCReadRBVelmy");
    if (!ppStream) return ATC_EXIT("ATCReadRBVelmy", E_INVALIDARG);
    // Needs the same background-filled stream as ATCReadRingingTone.
    return ATC_EXIT("ATCReadRBVelmy", E_NOTIMPL);
}

}  // namespace fonexor
