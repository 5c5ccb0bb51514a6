// Parses arbitrary bytes as an OBEX response packet the way the client engine does: header walk,
// body collection, Connect response check, text values; then feeds them to the engine's connect,
// listing and get procedures as the phone's answers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "core/ConfigKeys.h"
#include "obex/OBEXHelpers.h"
#include "obex/ObexPacket.h"
#include "platform/SettingsStore.h"

using namespace fonexor;

namespace {

// Answers every request with the fuzz input (cut to the capacity), a few times, then fails: the
// client engine's multi-packet loops see the same hostile response again and again.
class ReplayTransport : public TransportLayer {
  public:
    ReplayTransport(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::string GetName() const override { return "Replay"; }
    HRESULT Connect(const std::u16string&) override { return S_OK; }
    HRESULT Disconnect() override { return S_OK; }
    HRESULT MTDisconnect() override { return S_OK; }
    HRESULT GetDeviceInfo(std::string&) override { return E_NOTIMPL; }
    HRESULT ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t,
                   std::uint32_t capacity) override {
        if (++calls_ > 6) return KLV_E_NOCONNECTION;
        const std::size_t n = std::min<std::size_t>({size_, capacity, 0xFFFF});
        std::memcpy(buffer, data_, n);
        length = static_cast<std::uint16_t>(n);
        return S_OK;
    }
    void Rewind() { calls_ = 0; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    int calls_ = 0;
};

}  // namespace

// The engine writes traces when the settings ask for them: give it settings of its own, traces off.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz_obex_response.XXXXXX";
    if (::mkdtemp(dir)) {
        ::setenv("FONEXOR_CONFIG_DIR", dir, 1);
        SettingsStore::FromEnvironment().Write(SettingsBranch::Machine, config::kProductKey,
                                               config::kTraceInfoFlag, SettingValue::Dword(0));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> packet(data, size);
    std::size_t walked = 0;
    for (auto h = obex::NextHeader(packet, 3); h; h = obex::NextHeader(packet, h->next)) {
        if (h->next <= h->offset || h->next > size) std::abort();
        if (h->value.data() &&
            (h->value.data() < data || h->value.data() + h->value.size() > data + size)) {
            std::abort();
        }
        if (h->id == obex::kHdName) (void)obex::DecodeWideText(h->value);
        if (++walked > size) std::abort();  // each header takes at least two bytes
    }
    std::vector<std::uint8_t> body;
    obex::AppendBodies(packet, body);
    if (body.size() != obex::BodyBytes(packet) || body.size() > size) std::abort();
    (void)obex::FindHeader(packet, obex::kHdLength);
    (void)obex::FindHeader(packet, obex::kHdAppParams);
    (void)obex::ParseConnectResponse(packet, obex::kTargetFileSystem);
    if (size) (void)obex::ResponseCode2HResult(data[0]);

    ReplayTransport transport(data, size);
    OBEXHelpers engine;
    engine.SetTransportLayer(&transport);
    std::int32_t id = 0;
    (void)engine.Connect(&id, false);
    transport.Rewind();
    FileObjList list;
    (void)engine.Dir(list);
    transport.Rewind();
    std::size_t got = 0;
    (void)engine.GetFile(
        [&](std::span<const std::uint8_t> piece) {
            got += piece.size();
            return S_OK;
        },
        1000);
    if (got > 6 * 0xFFFFu) std::abort();
    return 0;
}
