// Parses arbitrary bytes as an OBEX response packet the way the client engine does: header walk,
// body collection, Connect response check, text values.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "obex/ObexPacket.h"

using namespace fonexor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> packet(data, size);
    std::size_t walked = 0;
    for (auto h = obex::NextHeader(packet, 3); h; h = obex::NextHeader(packet, h->next)) {
        if (h->next <= h->offset || h->next > size) std::abort();
        if (h->value.data() && (h->value.data() < data || h->value.data() + h->value.size() > data + size)) {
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
    return 0;
}
