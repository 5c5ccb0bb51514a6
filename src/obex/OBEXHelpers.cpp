/*
 * Runs OBEX exchanges with a phone over whatever transport was set. Headers are gathered in
 * packet_, Operation sends them and leaves the reply in response_, and the connect, folder,
 * listing, fetch and store procedures are loops around it. A transport has to be set first, then
 * Connect agrees on maxPacket_, which bounds the requests built later. OpSetPath leaves a Name
 * header waiting in packet_, so it comes before GetFile, Dir or PutFile, which send what the
 * packet already holds. currentFolder_ mirrors the phone's folder so that a walk can start from
 * where the last one ended.
 */
#include "obex/OBEXHelpers.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/Trace.h"
#include "platform/NamedEvent.h"

namespace fonexor {

using namespace obex;

namespace {
constexpr std::uint32_t kDefaultTimeout = 40000;
constexpr HRESULT kBadPath = HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);  // 0x8007006F
}  // namespace

// One separator is skipped per round, so "\a\b\" and "\a\b" both give a, b, while a doubled
// backslash yields an empty element. The root "\" gives an empty list, which OpSetPath relies on
// to recognise it.
std::vector<std::u16string> SplitObexPath(std::u16string_view path) {
    std::vector<std::u16string> out;
    std::size_t pos = 0;
    while (pos < path.size()) {
        if (path[pos] == u'\\') ++pos;
        if (pos >= path.size()) break;
        // Without a further backslash find returns npos, and min turns that into the end of the
        // path.
        const std::size_t end = std::min(path.find(u'\\', pos), path.size());
        out.emplace_back(path.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

bool BackUpALevel(std::u16string& folder) {
    if (folder.size() <= 1) return false;
    // The search starts before the trailing backslash: in "\a\b\" it begins at index 3 and finds
    // index 2, so three characters, "\a\", are kept.
    const std::size_t cut = folder.rfind(u'\\', folder.size() - 2);
    if (cut == std::u16string::npos) return false;
    folder.resize(cut + 1);
    return true;
}

HRESULT OBEXHelpers::SetTransportLayer(TransportLayer* transport) {
    FX_ENTRY(MainTrace(), "OBEXHelpers::SetTransportLayer(%s)",
             transport ? transport->GetName().c_str() : "none");
    // Packet state is set up only when no transport was present. Swapping one live transport for
    // another keeps the folder and the agreed packet size.
    if (!transport_) {
        try {
            response_.assign(obex::kMinPacket, 0);
        } catch (const std::bad_alloc&) {
            return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::SetTransportLayer", E_OUTOFMEMORY);
        }
        packet_.Reset();
        currentFolder_ = u"\\";
        maxPacket_ = obex::kMinPacket;
    }
    transport_ = transport;
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::SetTransportLayer", S_OK);
}

HRESULT OBEXHelpers::PhysicalConnect(const std::string& deviceId) {
    FX_ENTRY(MainTrace(), "OBEXHelpers::PhysicalConnect(%s)", deviceId.c_str());
    if (!transport_)
        return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::PhysicalConnect", E_UNEXPECTED);
    const std::u16string wide(deviceId.begin(), deviceId.end());
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::PhysicalConnect", transport_->Connect(wide));
}

HRESULT OBEXHelpers::PhysicalDisconnect() {
    FX_ENTRY(MainTrace(), "OBEXHelpers::PhysicalDisconnect()");
    if (!transport_)
        return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::PhysicalDisconnect", E_UNEXPECTED);
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::PhysicalDisconnect", transport_->Disconnect());
}

HRESULT OBEXHelpers::GetDeviceInfo(std::string& text) {
    if (!transport_) return E_UNEXPECTED;
    return transport_->GetDeviceInfo(text);
}

// The event is cleared before reporting, so one signal cancels one operation. This also ends a
// recursion: Operation answers a cancel with OpAbort, which calls Operation again and would
// otherwise see the same signal.
bool OBEXHelpers::CheckForIrmcCancel() {
    const auto e = named_events::Open(kDisconnectEventName);
    if (!e || !e->IsSet()) return false;
    e->Reset();
    return true;
}

HRESULT OBEXHelpers::Operation(std::uint8_t opcode, std::uint32_t timeoutMs) {
    if (!transport_) return E_UNEXPECTED;
    if (opcode == 4) opcode = kOpPutFinal;
    // Disconnect is exempt here and after the exchange, so a pending cancel can't keep the session
    // from being closed.
    if (opcode != kOpDisconnect && CheckForIrmcCancel()) {
        OpAbort();
        return KLV_E_ABORT;
    }
    const auto request = packet_.Finish(opcode);
    // The response may be as large as we announced, whatever the phone's own maximum.
    const std::size_t capacity = std::max<std::size_t>(response_.size(), request.size());
    if (response_.size() < capacity) response_.resize(capacity);
    // The transport works in place: the request goes into response_ and is overwritten there by
    // the reply. That is why the buffer must hold the larger of the two, and why length carries
    // the request size in and the reply size out.
    std::memcpy(response_.data(), request.data(), request.size());
    auto length = static_cast<std::uint16_t>(request.size());
    MainTrace().Trace(9, "   OBEXHelpers::Operation; opcode 0x%02x, %u bytes", opcode, length);
    HRESULT hr =
        transport_->ObexOp(response_.data(), length, timeoutMs,
                           static_cast<std::uint32_t>(std::min<std::size_t>(capacity, 0xFFFF)));
    // The packet is emptied whether or not the exchange worked, so the next request starts clean.
    // Follow-up calls in GetFile and Dir depend on this to send bare Get packets.
    packet_.Reset();
    if (FAILED(hr)) {
        responseLength_ = 0;
        return hr;
    }
    responseLength_ = length;
    // The length in the packet head must equal the count received; 10 bytes that claim to be 12
    // are treated as a lost connection. Zeroing responseLength_ keeps Response() from exposing
    // such a reply.
    if (length < 3 || PacketLength(Response()) != length) {
        responseLength_ = 0;
        return KLV_E_NOCONNECTION;
    }
    hr = ResponseCode2HResult(response_[0]);
    if (const auto name = ResponseCodeName(response_[0]); !name.empty()) {
        MainTrace().Trace(9, "   OBEXHelpers::Operation; response %.*s",
                          static_cast<int>(name.size()), name.data());
    }
    // A cancel may have arrived while the transport was waiting. The reply just received is then
    // given up, since the abort exchange reuses the same buffer.
    if (opcode != kOpDisconnect && CheckForIrmcCancel()) {
        OpAbort();
        return KLV_E_ABORT;
    }
    return hr;
}

HRESULT OBEXHelpers::OpAbort() {
    FX_ENTRY(MainTrace(), "OBEXHelpers::OpAbort()");
    // Half-built headers must not travel with the abort.
    packet_.Reset();
    HRESULT hr = Operation(kOpAbort, kDefaultTimeout);
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpAbort", hr);
}

HRESULT OBEXHelpers::Connect(std::int32_t* connectionId, bool irmc) {
    FX_ENTRY(MainTrace(), "OBEXHelpers::Connect(irmc:%d)", irmc ? 1 : 0);
    if (!connectionId) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Connect", E_INVALIDARG);
    const auto& target = irmc ? kTargetIrmc : kTargetFileSystem;
    packet_.Reset();
    AddConnectHd();
    AddTargetHd(target);
    HRESULT hr = Operation(kOpConnect, kDefaultTimeout);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Connect", hr);
    // The reply must name the same target that was asked for; otherwise the phone has connected
    // some other service and the session is not used.
    const auto phoneMax = ParseConnectResponse(Response(), target);
    if (!phoneMax) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Connect", KLV_E_NOCONNECTION);
    std::uint16_t limit = 0xFFFF;
    // The BFB block buffer holds one packet of our announced size and no more.
    if (transport_->GetName() == "CSecurityLayer") limit = kOurMaxPacket;
    maxPacket_ = std::clamp<std::uint16_t>(*phoneMax, kMinPacket, limit);
    try {
        // Room for two packets, capped at what a 16-bit length can express: a maxPacket_ of 32768
        // would ask for 65536 and gets 65535. The assign wipes the connect reply, so the phone's
        // maximum has to be read from it beforehand.
        response_.assign(std::clamp<std::size_t>(2u * maxPacket_, kOurMaxPacket + 7u, 0xFFFF), 0);
    } catch (const std::bad_alloc&) {
        // The phone already considers itself connected at this point, so the session is closed
        // before the failure is reported.
        Disconnect(0);
        return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Connect", E_OUTOFMEMORY);
    }
    *connectionId = irmc ? 2 : 1;
    currentFolder_ = u"\\";
    folderUnknown_ = false;
    MainTrace().Trace(9, "   OBEXHelpers::Connect; phone max packet %u, using %u", *phoneMax,
                      maxPacket_);
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Connect", S_OK);
}

HRESULT OBEXHelpers::Disconnect(std::int32_t connectionId) {
    FX_ENTRY(MainTrace(), "OBEXHelpers::Disconnect(%d)", connectionId);
    packet_.Reset();
    // The result is ignored on purpose of the contract: the caller gets S_OK and the folder state
    // returns to the root even if the phone no longer answers. The short timeout limits the wait
    // for a phone that has gone.
    Operation(kOpDisconnect, 3000);
    currentFolder_ = u"\\";
    folderUnknown_ = false;
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Disconnect", S_OK);
}

// Writes the name as big-endian UTF-16 into the current packet, sending the packet with the given
// opcode whenever the next character would pass maxPacket_. An empty name becomes a header without
// text, which SetPath uses to address the root.
HRESULT OBEXHelpers::AddNameHd(std::u16string_view name, std::uint8_t opcode) {
    if (name.empty()) {
        packet_.AddName(name);
        return S_OK;
    }
    std::size_t at = packet_.OpenHeader(kHdName);
    // The loop runs one step past the end so that the closing NUL goes through the same space
    // check: "ab" takes three rounds and six bytes.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (packet_.Size() + 2 > maxPacket_) {
            // The packet is full: send what there is and go on in a new Name header.
            packet_.CloseHeader(at);
            const HRESULT hr = Operation(opcode, kDefaultTimeout);
            if (FAILED(hr)) return hr;
            // Operation has emptied the packet, so the old offset is void and a new header must be
            // opened before writing on.
            at = packet_.OpenHeader(kHdName);
        }
        packet_.PutU16BE(i < name.size() ? name[i] : u'\0');
    }
    packet_.CloseHeader(at);
    return S_OK;
}

HRESULT OBEXHelpers::SetPath(std::uint8_t flags, const std::u16string* name) {
    packet_.Reset();
    // The flags belong directly behind the packet head, so they go in before the Name header. Bit
    // 0x01 means go up one level first, and 0x02 means do not create a missing folder. A null name
    // sends no Name header, whereas an empty one means the root.
    packet_.AddSetPathFields(flags);
    if (name) {
        const HRESULT hr = AddNameHd(*name, 5);
        if (FAILED(hr)) return hr;
    }
    const HRESULT hr = Operation(kOpSetPath, kDefaultTimeout);
    if (FAILED(hr)) folderUnknown_ = true;
    return hr;
}

// Compares the wanted path with currentFolder_ and sends only the SetPath requests needed to get
// from one to the other. currentFolder_ is changed after each successful step, so it still
// describes the last confirmed folder if a later step fails.
HRESULT OBEXHelpers::OpSetPath(std::int32_t connectionId, const std::u16string& path,
                               std::uint8_t opcode, bool create) {
    FX_ENTRY(MainTrace(), "OBEXHelpers::OpSetPath(%d, %s, 0x%02x, %d)", connectionId,
             Utf16ToUtf8(path).c_str(), opcode, create ? 1 : 0);
    if (!ValidPath(path, 127) || path.front() != u'\\') {
        return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", kBadPath);
    }
    const std::u16string empty;
    HRESULT last = S_OK;
    if (folderUnknown_) {
        last = SetPath(0x02, &empty);
        if (FAILED(last)) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", last);
        currentFolder_ = u"\\";
        folderUnknown_ = false;
    }
    const auto target = SplitObexPath(path);
    const auto current = SplitObexPath(currentFolder_);
    if (target.empty()) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", kBadPath);

    std::size_t i = 0;
    std::size_t p = 0;
    // The last element of the target is left out of the comparison, because it is a file name or a
    // folder yet to be entered. From "\a\b\c\" to "\a\x\f.txt" one element is shared, so i is 1, p
    // is 3 (the length of "\a\") and j, the levels to leave, is 2.
    while (i + 1 < target.size() && i < current.size() && target[i] == current[i]) {
        p += 1 + current[i].size();
        ++i;
    }
    if (i > 0) ++p;  // the backslash behind the last common element
    const std::size_t j = current.size() - i;
    std::size_t start = i;
    bool upPending = false;
    if (!current.empty()) {
        // Nothing in common means the route passes through the root anyway, so one request
        // replaces all the steps up.
        if (p == 0) {
            last = SetPath(0x02, &empty);
            if (FAILED(last)) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", last);
            currentFolder_ = u"\\";
            start = 0;
        } else if (j > 0) {
            // Weighs restarting at the root against climbing. With "\a\" shared, i = 1 and p = 3
            // give a root cost of 303400; leaving three levels costs 302000 and climbs, leaving
            // four costs 453000 and restarts. Leaving one level costs 0, so that case climbs.
            const long long rootCost =
                (static_cast<long long>(i + 1) * 757 + static_cast<long long>(p)) * 200;
            const long long upCost = static_cast<long long>(j) * 151000 - 151000;
            if (rootCost <= upCost) {
                last = SetPath(0x00, &empty);
                if (FAILED(last))
                    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", last);
                currentFolder_ = u"\\";
                start = 0;
            } else {
                // One step fewer than needed is sent here. The last step up is held back in
                // upPending, because a single SetPath can go up and enter a folder at once, which
                // saves an exchange.
                for (std::size_t k = 0; k + 1 < j; ++k) {
                    last = SetPath(0x03, nullptr);
                    if (FAILED(last))
                        return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", last);
                    BackUpALevel(currentFolder_);
                }
                upPending = true;
            }
        }
    }
    for (std::size_t idx = start; idx < target.size(); ++idx) {
        const std::u16string& element = target[idx];
        const bool isLast = idx + 1 == target.size();
        if (isLast && !create) {
            // No folder is entered after this, so the held-back step up has nothing to ride on and
            // is sent alone.
            if (upPending) {
                last = SetPath(0x03, nullptr);
                if (FAILED(last))
                    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", last);
                BackUpALevel(currentFolder_);
            }
            // The Name header stays in the packet for the caller's next request. Resetting the
            // packet before that request would lose the name.
            packet_.Reset();
            if (element != u"*") {
                const HRESULT hr = AddNameHd(element, opcode);
                if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", hr);
            }
            return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", last);
        }
        std::uint8_t flags = upPending ? 0x03 : 0x02;
        // Clearing 0x02 for the last element allows the phone to create it; the folders on the way
        // must already exist.
        if (isLast) flags &= static_cast<std::uint8_t>(~0x02);
        last = SetPath(flags, &element);
        if (FAILED(last)) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", last);
        // Mirrors the combined request in the phone's order: up first, then into the element.
        // "\a\b\" with x thus becomes "\a\" and then "\a\x\".
        if (flags & 0x01) BackUpALevel(currentFolder_);
        currentFolder_ += element;
        currentFolder_ += u'\\';
        upPending = false;
    }
    packet_.Reset();
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::OpSetPath", last);
}

// The result is copied to header only on success. Its value is a view into response_, so it has to
// be used before the next Operation.
HRESULT OBEXHelpers::FindHd(std::uint8_t id, obex::Header& header, std::size_t from) const {
    if (from < 3 || !IsValidHd(id)) return E_INVALIDARG;
    const auto h = FindHeader(Response(), id, from);
    if (!h) return E_FAIL;
    header = *h;
    return S_OK;
}

// The first request carries the headers gathered by the caller, the later ones are bare. Each
// reply's body bytes are handed to the sink before the next request, so the object is never held
// here as a whole.
HRESULT OBEXHelpers::GetFile(const Sink& sink, std::uint32_t timeoutMs) {
    FX_ENTRY(MainTrace(), "OBEXHelpers::GetFile(%u)", timeoutMs);
    HRESULT hr = Operation(kOpGetFinal, timeoutMs);
    std::vector<std::uint8_t> chunk;
    for (;;) {
        if (hr != kHrContinue && hr != kHrSuccess) break;
        // The last piece may sit in a Body as well as in an End-of-Body header.
        chunk.clear();
        AppendBodies(Response(), chunk);
        if (!chunk.empty()) {
            const HRESULT sinkHr = sink(chunk);
            if (FAILED(sinkHr)) {
                // An abort makes sense only while the phone has more to send; after Success the
                // transfer is already over.
                if (hr == kHrContinue) OpAbort();
                return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::GetFile", sinkHr);
            }
        }
        if (hr == kHrSuccess) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::GetFile", S_OK);
        std::this_thread::yield();
        hr = Operation(kOpGetFinal, timeoutMs);
    }
    packet_.Reset();
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::GetFile", hr);
}

HRESULT OBEXHelpers::Dir(FileObjList& list) {
    FX_ENTRY(MainTrace(), "OBEXHelpers::Dir()");
    HRESULT hr = Operation(kOpGetFinal, kDefaultTimeout);
    if (hr != kHrContinue && hr != kHrSuccess) {
        // An Accepted reply arrives here as S_FALSE, which callers of Dir read as an empty folder,
        // so non-failing codes are turned into E_FAIL.
        return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Dir", FAILED(hr) ? hr : E_FAIL);
    }
    // Many peers leave the Length header out; then the text may grow up to the cap.
    std::size_t announced = kMaxListingBytes;
    // Length is looked up in the first reply only. It then becomes the limit for the collected
    // text, so a phone sending more than it announced is stopped.
    if (const auto len = FindHeader(Response(), kHdLength)) {
        if (len->number > kMaxListingBytes) {
            if (hr == kHrContinue) OpAbort();
            return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Dir", KLV_E_NOCONNECTION);
        }
        announced = len->number;
    }
    std::vector<std::uint8_t> text;
    for (;;) {
        AppendBodies(Response(), text);
        if (text.size() > announced) {
            if (hr == kHrContinue) OpAbort();
            return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Dir", KLV_E_NOCONNECTION);
        }
        if (hr == kHrSuccess) break;
        std::this_thread::yield();
        hr = Operation(kOpGetFinal, kDefaultTimeout);
        if (hr != kHrContinue && hr != kHrSuccess) {
            return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Dir", FAILED(hr) ? hr : E_FAIL);
        }
    }
    // Parsing waits for the complete text, so a transfer that breaks off adds nothing to the list.
    const int r =
        FillFILEOBJ(list, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                    strictNames_);
    switch (r) {
        case kFillEntries:
            hr = S_OK;
            break;
        case kFillNoEntries:
            hr = S_FALSE;
            break;
        case kFillEmptyText:
            hr = HRESULT_FROM_WIN32(26);
            break;
        case kFillInvalidName:
            hr = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
            break;
        // Takes in kFillOutOfMemory along with any unlisted result.
        default:
            hr = E_OUTOFMEMORY;
            break;
    }
    MainTrace().Trace(9, "   OBEXHelpers::Dir; %zu entries", list.size());
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::Dir", hr);
}

// Sends the object as Body headers and closes with an End-of-Body header, the first piece sharing
// a packet with headers the caller already added. The source must deliver exactly the requested
// count each time.
HRESULT OBEXHelpers::PutFile(std::uint64_t size, const Source& source, std::uint32_t timeoutMs) {
    FX_ENTRY(MainTrace(), "OBEXHelpers::PutFile(%llu, %u)", static_cast<unsigned long long>(size),
             timeoutMs);
    // Three bytes go to the body header itself. With a maximum of 1024 and 100 bytes already in
    // the packet, 921 remain and are rounded down to 512. Less than 512 bytes of room rounds to 0,
    // which sends the headers ahead on their own.
    long k = FreeSpace() - 3;
    if (maxPacket_ >= 512) k = k / 512 * 512;
    HRESULT hr;
    if (k <= 0 && size > 0) {
        // The headers leave no room for data: they travel alone first.
        hr = Operation(kOpPut, timeoutMs);
        if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::PutFile", hr);
        // An otherwise empty packet loses six bytes: three for the packet head and three for the
        // body header.
        k = static_cast<long>(maxPacket_) - 6;
    }
    std::uint64_t remaining = size;
    auto fill = [&](std::uint8_t id, std::size_t n) -> HRESULT {
        const std::size_t at = packet_.OpenHeader(id);
        auto& bytes = packet_.Bytes();
        const std::size_t pos = bytes.size();
        bytes.resize(pos + n);
        std::size_t got = 0;
        // The source writes straight into the packet, and the pointer is taken after the resize
        // because that may move the buffer. For an empty object the source is not called.
        const HRESULT readHr = n ? source(bytes.data() + pos, n, got) : S_OK;
        // A short read counts as an error too, because the header was sized for n bytes. The phone
        // is told to drop the object it has partly received.
        if (FAILED(readHr) || got != n) {
            packet_.Reset();
            OpAbort();
            return FAILED(readHr) ? readHr : STG_E_READFAULT;
        }
        packet_.CloseHeader(at);
        return S_OK;
    };
    // The comparison is strict so that a remainder that just fits goes into the final packet. In
    // the 1024 example a 1000-byte object sends 512 bytes as Body and 488 as End-of-Body.
    while (remaining > static_cast<std::uint64_t>(std::max(k, 0L))) {
        hr = fill(kHdBody, static_cast<std::size_t>(k));
        if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::PutFile", hr);
        remaining -= static_cast<std::uint64_t>(k);
        std::this_thread::yield();
        hr = Operation(kOpPut, timeoutMs);
        if (FAILED(hr)) {
            packet_.Reset();
            return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::PutFile", hr);
        }
        k = static_cast<long>(maxPacket_) - 6;
    }
    hr = fill(kHdEndOfBody, static_cast<std::size_t>(remaining));
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::PutFile", hr);
    hr = Operation(kOpPutFinal, timeoutMs);
    return FX_RETURN_CODE(MainTrace(), "OBEXHelpers::PutFile", hr);
}

}  // namespace fonexor
