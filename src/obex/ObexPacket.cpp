/*
 * Builds OBEX request packets in one growing buffer and reads replies without copying them.
 * Requests are assembled by opening a header, appending its value and closing it, which fills in
 * the length; Finish does the same for the packet head once the last header is in. On the reading
 * side NextHeader does the bounds checks, and the search, body and connect functions step through
 * a packet with it. Multi-byte numbers and wide text are big-endian in both directions.
 */
#include "obex/ObexPacket.h"

namespace fonexor::obex {

// The final bit is set before comparing, so 0x10 and 0x90 are the same answer. Continue and
// Success keep their code in a non-failing result, which lets transfer loops tell them apart.
// Codes without a case here, such as 0xA4 or 0xD0, become E_FAIL even though ResponseCodeName
// knows them.
HRESULT ResponseCode2HResult(std::uint8_t code) {
    switch (code | kFinalBit) {
        case 0x90:
        case 0xA0:
            return MakeHResult(0x01048000u | (code | kFinalBit));
        case 0xA2:
            return S_FALSE;
        case 0xB1:
        case 0xC4:
            return STG_E_FILENOTFOUND;
        case 0xB2:
            return HRESULT_FROM_WIN32(0x22);
        case 0xC0:
        case 0xC6:
            return IRMC_NO_OP;
        case 0xC1:
            return IRMC_RESTRICTED_ACCESS;
        case 0xC3:
            return E_ACCESSDENIED;
        case 0xC9:
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        case 0xCA:
            return HRESULT_FROM_WIN32(0x0F);
        case 0xD3:
            return IRMC_WRONG_TRANSPORT;
        case 0xE0:
            return STG_E_MEDIUMFULL;
        case 0xE1:
            return IRMC_DATABASE_LOCKED;
        default:
            return E_FAIL;
    }
}

// Continue and Success have no name, so a caller that logs only non-empty names stays quiet during
// ordinary transfers.
std::string_view ResponseCodeName(std::uint8_t code) {
    switch (code | kFinalBit) {
        case 0xA2:
            return "E_ACCEPTED";
        case 0xA4:
            return "E_NOCONTENT";
        case 0xB1:
            return "E_MOVED";
        case 0xB2:
            return "E_MOVEDTEMP";
        case 0xC0:
            return "E_BAD_REQUEST";
        case 0xC1:
            return "E_UNAUTORIZED";
        case 0xC3:
            return "E_FORBIDDEN";
        case 0xC4:
            return "E_NOTFOUND";
        case 0xC6:
            return "E_NOT_ACCEPTABLE";
        case 0xC9:
            return "E_CONFLICT";
        case 0xCA:
            return "E_GONE";
        case 0xD0:
            return "E_SERVER";
        case 0xD1:
            return "E_NOT_IMPL";
        case 0xD3:
            return "E_NO_SERVICE";
        case 0xE0:
            return "E_DATABASEFULL";
        case 0xE1:
            return "E_DB_LOCKED";
        default:
            return {};
    }
}

// The buffer must already start with three bytes kept for the head, and the length counts them:
// 0x0123 bytes are written as 01 23. The returned span points into the buffer, so it is good only
// until the packet is changed or reset.
std::span<const std::uint8_t> PacketBuilder::Finish(std::uint8_t opcode) {
    const std::size_t n = buf_.size();
    buf_[0] = opcode;
    buf_[1] = static_cast<std::uint8_t>(n >> 8);
    buf_[2] = static_cast<std::uint8_t>(n);
    return buf_;
}

// These fixed fields must directly follow the packet head, before any header: protocol version
// 1.0, no flags, and the largest packet this side accepts.
void PacketBuilder::AddConnectFields(std::uint16_t maxPacket) {
    buf_.push_back(0x10);
    buf_.push_back(0x00);
    Put16(maxPacket);
}

void PacketBuilder::AddSetPathFields(std::uint8_t flags) {
    buf_.push_back(flags);
    buf_.push_back(0x00);
}

// Returns an offset rather than a pointer because the buffer may move as the value is appended.
// The two length bytes stay zero until CloseHeader gets the same offset.
std::size_t PacketBuilder::OpenHeader(std::uint8_t id) {
    const std::size_t at = buf_.size();
    buf_.push_back(id);
    Put16(0);
    return at;
}

void PacketBuilder::CloseHeader(std::size_t at) {
    // The length includes the id and the length field, so a header without a value has length 3.
    const std::size_t len = buf_.size() - at;
    buf_[at + 1] = static_cast<std::uint8_t>(len >> 8);
    buf_[at + 2] = static_cast<std::uint8_t>(len);
}

// The terminator is part of the value: "ab" takes six bytes, 00 61 00 62 00 00.
void PacketBuilder::PutWideZ(std::u16string_view text) {
    for (char16_t c : text) PutU16BE(c);
    Put16(0);
}

// An empty text is either a bare header of three bytes or, with emptyIsBare off, five bytes
// including the terminator. For names the bare form matters, since SetPath uses it to go to the
// root.
void PacketBuilder::AddNameLike(std::uint8_t id, std::u16string_view text, bool emptyIsBare) {
    const std::size_t at = OpenHeader(id);
    if (!(emptyIsBare && text.empty())) PutWideZ(text);
    CloseHeader(at);
}

void PacketBuilder::AddName(std::u16string_view name) {
    AddNameLike(kHdName, name, true);
}

void PacketBuilder::AddDescription(std::u16string_view text) {
    AddNameLike(kHdDescription, text, false);
}

void PacketBuilder::AddType(std::string_view type) {
    const std::size_t at = OpenHeader(kHdType);
    buf_.insert(buf_.end(), type.begin(), type.end());
    // The type is byte text, and its NUL is counted in the header length.
    buf_.push_back(0);
    CloseHeader(at);
}

bool PacketBuilder::AddTime(DATE date) {
    const std::string text = OLE2Local(date);
    // The length is checked before the header is opened, so a date that can't be expressed leaves
    // the packet untouched. The 15 characters go in without a terminator, for a header of 18
    // bytes.
    if (text.size() != 15) return false;
    const std::size_t at = OpenHeader(kHdTime);
    buf_.insert(buf_.end(), text.begin(), text.end());
    CloseHeader(at);
    return true;
}

void PacketBuilder::AddBytes(std::uint8_t id, std::span<const std::uint8_t> bytes) {
    const std::size_t at = OpenHeader(id);
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    CloseHeader(at);
}

// No length field is written, because ids of this class carry a fixed four-byte value. The id must
// therefore have both top bits set, or the receiver would take the value for a length.
void PacketBuilder::AddDword(std::uint8_t id, std::uint32_t value) {
    buf_.push_back(id);
    Put32(value);
}

void PacketBuilder::AddApplText(std::uint8_t tag, std::string_view text) {
    const std::size_t at = OpenHeader(kHdAppParams);
    // The record length is one byte, so longer text is cut: 300 characters become 255. No
    // terminator is added.
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    buf_.push_back(tag);
    buf_.push_back(static_cast<std::uint8_t>(n));
    buf_.insert(buf_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    CloseHeader(at);
}

void PacketBuilder::AddApplWideText(std::uint8_t tag, std::u16string_view text) {
    const std::size_t at = OpenHeader(kHdAppParams);
    buf_.push_back(tag);
    if (text.empty()) {
        buf_.push_back(0);
    } else {
        // 126 characters and the NUL make 254 bytes; one character more would make 256, which
        // wraps to 0 in the length byte.
        text = text.substr(0, 126);  // the record length is one byte
        buf_.push_back(static_cast<std::uint8_t>(2 * (text.size() + 1)));
        PutWideZ(text);
    }
    CloseHeader(at);
}

void PacketBuilder::AddApplByte(std::uint8_t tag, std::uint8_t value) {
    const std::size_t at = OpenHeader(kHdAppParams);
    buf_.insert(buf_.end(), {tag, 0x01, value});
    CloseHeader(at);
}

void PacketBuilder::AddApplDword(std::uint8_t tag, std::uint32_t value) {
    const std::size_t at = OpenHeader(kHdAppParams);
    buf_.insert(buf_.end(), {tag, 0x04});
    Put32(value);
    CloseHeader(at);
}

// Puts three records, action, source and destination, into a single header so they arrive
// together. None has a terminator, and overlong values are cut without notice.
void PacketBuilder::AddApplAction(std::string_view action, std::u16string_view source,
                                  std::u16string_view destination) {
    const std::size_t at = OpenHeader(kHdAppParams);
    action = action.substr(0, 255);
    // Without a NUL 127 characters fit, as 254 bytes.
    source = source.substr(0, 127);
    destination = destination.substr(0, 127);
    buf_.push_back(0x34);
    buf_.push_back(static_cast<std::uint8_t>(action.size()));
    buf_.insert(buf_.end(), action.begin(), action.end());
    buf_.push_back(0x35);
    buf_.push_back(static_cast<std::uint8_t>(2 * source.size()));
    for (char16_t c : source) PutU16BE(c);
    buf_.push_back(0x36);
    buf_.push_back(static_cast<std::uint8_t>(2 * destination.size()));
    for (char16_t c : destination) PutU16BE(c);
    CloseHeader(at);
}

// Writes a record whose value holds its own length byte before the name. For "C:" b is 6, so with
// tag 0x31 and no extras the record is 31 07 06 followed by the six name bytes. Callers check the
// name first, as both length bytes would wrap on a long one.
void PacketBuilder::AddBodyRecordHeader(std::uint8_t tag, std::u16string_view name, int extra,
                                        const std::uint8_t* which) {
    const std::size_t b = 2 * name.size() + 2;
    const std::size_t at = OpenHeader(kHdAppParams);
    buf_.push_back(tag);
    buf_.push_back(static_cast<std::uint8_t>(b + 1 + extra));
    if (which) buf_.push_back(*which);
    buf_.push_back(static_cast<std::uint8_t>(b));
    PutWideZ(name);
    CloseHeader(at);
}

// b = 2 x characters + 2 must fit the one-byte record length with its extras.
static bool FitsRecord(std::u16string_view name) {
    // At 124 characters b is 250, and the largest record length, with two extras, is 253.
    return !name.empty() && name.size() <= 124;
}

HRESULT PacketBuilder::CreateProtocolFormat(std::u16string_view volume) {
    // Checked before anything is written, so a refused volume leaves the packet as it was.
    if (!FitsRecord(volume)) return E_INVALIDARG;
    AddBodyRecordHeader(0x31, volume, 0, nullptr);
    return S_OK;
}

HRESULT PacketBuilder::CreateProtocolGetCapacity(std::u16string_view volume, std::uint8_t which) {
    if (!FitsRecord(volume)) return E_INVALIDARG;
    // The record's value length counts one byte more than follows it; phones expect this.
    AddBodyRecordHeader(0x32, volume, 2, &which);
    return S_OK;
}

HRESULT PacketBuilder::CreateProtocolCreateStdDir(std::u16string_view volume) {
    if (!FitsRecord(volume)) return E_INVALIDARG;
    AddBodyRecordHeader(0x33, volume, 0, nullptr);
    return S_OK;
}

std::uint16_t PacketLength(std::span<const std::uint8_t> packet) {
    if (packet.size() < 3) return 0;
    return static_cast<std::uint16_t>((packet[1] << 8) | packet[2]);
}

// Decodes the header at from and sets next to the one behind it. The end of the packet and a
// damaged header both give nullopt, so callers stop at either without telling them apart. The
// value is a view into packet and lives no longer than it does.
std::optional<Header> NextHeader(std::span<const std::uint8_t> packet, std::size_t from) {
    // Reading stops at the smaller of the bytes present and the length the packet claims, so
    // neither can lead past the data.
    const std::size_t end = std::min<std::size_t>(packet.size(), PacketLength(packet));
    if (from < 3 || from >= end) return std::nullopt;
    Header h;
    h.id = packet[from];
    h.offset = from;
    // The top two bits of the id give the layout: text or bytes with a two-byte length, a single
    // byte, or a four-byte number.
    switch (h.id & 0xC0) {
        case 0x00:
        case 0x40: {
            if (from + 3 > end) return std::nullopt;
            const std::size_t len = (std::size_t{packet[from + 1]} << 8) | packet[from + 2];
            // A length below 3 would make len - 3 wrap around, and a length of 0 would keep the
            // callers' loops on the same header for good.
            if (len < 3 || from + len > end) return std::nullopt;
            h.value = packet.subspan(from + 3, len - 3);
            h.next = from + len;
            break;
        }
        case 0x80:
            if (from + 2 > end) return std::nullopt;
            h.number = packet[from + 1];
            h.next = from + 2;
            break;
        default:
            if (from + 5 > end) return std::nullopt;
            h.number = (std::uint32_t{packet[from + 1]} << 24) |
                       (std::uint32_t{packet[from + 2]} << 16) |
                       (std::uint32_t{packet[from + 3]} << 8) | packet[from + 4];
            h.next = from + 5;
            break;
    }
    return h;
}

std::optional<Header> FindHeader(std::span<const std::uint8_t> packet, std::uint8_t id,
                                 std::size_t from) {
    // The first match wins, and headers behind a damaged one are not reached.
    for (auto h = NextHeader(packet, from); h; h = NextHeader(packet, h->next)) {
        if (h->id == id) return h;
    }
    return std::nullopt;
}

// Adds to out without clearing it, so a caller can collect several packets in one buffer. Body and
// End-of-Body are taken alike, in packet order.
void AppendBodies(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out) {
    for (auto h = NextHeader(packet, 3); h; h = NextHeader(packet, h->next)) {
        if (h->id == kHdBody || h->id == kHdEndOfBody)
            out.insert(out.end(), h->value.begin(), h->value.end());
    }
}

std::size_t BodyBytes(std::span<const std::uint8_t> packet) {
    std::size_t n = 0;
    for (auto h = NextHeader(packet, 3); h; h = NextHeader(packet, h->next)) {
        if (h->id == kHdBody || h->id == kHdEndOfBody) n += h->value.size();
    }
    return n;
}

std::optional<std::uint16_t> ParseConnectResponse(std::span<const std::uint8_t> packet,
                                                  std::span<const std::uint8_t> target) {
    // Seven bytes are the packet head, version, flags and the two-byte maximum; headers start
    // behind them.
    if (packet.size() < 7 || PacketLength(packet) != packet.size() || packet[0] != kRspSuccess) {
        return std::nullopt;
    }
    const auto maxPacket = static_cast<std::uint16_t>((packet[5] << 8) | packet[6]);
    auto h = NextHeader(packet, 7);
    // A connection id may come first, but Who has to be the next header and match the target byte
    // for byte. A Who further back is not looked for.
    if (h && h->id == kHdConnectionId) h = NextHeader(packet, h->next);
    if (!h || h->id != kHdWho ||
        !std::equal(h->value.begin(), h->value.end(), target.begin(), target.end())) {
        return std::nullopt;
    }
    return maxPacket;
}

std::u16string DecodeWideText(std::span<const std::uint8_t> value) {
    std::u16string out;
    // Ends at a NUL or at the last full pair, so text without a terminator is accepted and an odd
    // trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        const auto c = static_cast<char16_t>((value[i] << 8) | value[i + 1]);
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

}  // namespace fonexor::obex
