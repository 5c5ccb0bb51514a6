#pragma once
// OBEX request building and response parsing (IrOBEX packet layout) with the phone maker's
// application-parameter records. Pure: bytes in, bytes or values out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/HResult.h"
#include "obex/ObexUtility.h"

namespace fonexor::obex {

// Opcodes (bit 7 is the final bit).
inline constexpr std::uint8_t kOpConnect = 0x80;
inline constexpr std::uint8_t kOpDisconnect = 0x81;
inline constexpr std::uint8_t kOpPut = 0x02;
inline constexpr std::uint8_t kOpPutFinal = 0x82;
inline constexpr std::uint8_t kOpGetFinal = 0x83;
inline constexpr std::uint8_t kOpSetPath = 0x85;
inline constexpr std::uint8_t kOpAbort = 0xFF;
inline constexpr std::uint8_t kFinalBit = 0x80;

// Header ids.
inline constexpr std::uint8_t kHdName = 0x01;
inline constexpr std::uint8_t kHdDescription = 0x05;
inline constexpr std::uint8_t kHdType = 0x42;
inline constexpr std::uint8_t kHdTime = 0x44;
inline constexpr std::uint8_t kHdTarget = 0x46;
inline constexpr std::uint8_t kHdBody = 0x48;
inline constexpr std::uint8_t kHdEndOfBody = 0x49;
inline constexpr std::uint8_t kHdWho = 0x4A;
inline constexpr std::uint8_t kHdAppParams = 0x4C;
inline constexpr std::uint8_t kHdCount = 0xC0;
inline constexpr std::uint8_t kHdLength = 0xC3;
inline constexpr std::uint8_t kHdConnectionId = 0xCB;

// Response codes.
inline constexpr std::uint8_t kRspContinue = 0x90;
inline constexpr std::uint8_t kRspSuccess = 0xA0;

inline constexpr std::uint16_t kOurMaxPacket = 0x4006;  // largest BFB data block
inline constexpr std::uint16_t kMinPacket = 255;

// Success values of an exchange: the low byte is the response code.
inline constexpr HRESULT kHrContinue = MakeHResult(0x01048090);
inline constexpr HRESULT kHrSuccess = MakeHResult(0x010480A0);

inline const std::vector<std::uint8_t> kTargetIrmc = {'I', 'R', 'M', 'C', '-', 'S', 'Y', 'N', 'C'};
// The phone's file-system service (IrOBEX folder browsing).
inline const std::vector<std::uint8_t> kTargetFileSystem = {
    0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

HRESULT ResponseCode2HResult(std::uint8_t code);
// Trace name of a raw response code ("E_NOTFOUND", ...); empty for the success codes.
std::string_view ResponseCodeName(std::uint8_t code);

// Appends headers to a packet under construction. The first three bytes (opcode and length) are
// reserved and filled by Finish(); the rest follows the standard header encodings.
class PacketBuilder {
  public:
    PacketBuilder() { Reset(); }

    void Reset() { buf_.assign(3, 0); }
    std::size_t Size() const { return buf_.size(); }
    std::vector<std::uint8_t>& Bytes() { return buf_; }
    const std::vector<std::uint8_t>& Bytes() const { return buf_; }

    // Writes opcode and length; returns the whole packet.
    std::span<const std::uint8_t> Finish(std::uint8_t opcode);

    void AddConnectFields(std::uint16_t maxPacket = kOurMaxPacket);  // version 0x10, flags 0
    void AddSetPathFields(std::uint8_t flags);                       // flags, constants 0
    void AddName(std::u16string_view name);                          // empty name: 01 00 03
    void AddDescription(std::u16string_view text);
    void AddType(std::string_view type);
    bool AddTime(DATE date);  // false when the date does not convert
    void AddBytes(std::uint8_t id, std::span<const std::uint8_t> bytes);
    void AddDword(std::uint8_t id, std::uint32_t value);

    // Application parameter variants, each one whole 0x4C header.
    void AddApplText(std::uint8_t tag, std::string_view text);
    void AddApplWideText(std::uint8_t tag, std::u16string_view text);
    void AddApplByte(std::uint8_t tag, std::uint8_t value);
    void AddApplDword(std::uint8_t tag, std::uint32_t value);
    void AddApplAction(std::string_view action, std::u16string_view source,
                       std::u16string_view destination);
    HRESULT CreateProtocolFormat(std::u16string_view volume);
    HRESULT CreateProtocolGetCapacity(std::u16string_view volume, std::uint8_t which);
    HRESULT CreateProtocolCreateStdDir(std::u16string_view volume);

    // Starts a text or byte-sequence header whose value is written afterwards; returns its
    // offset for CloseHeader.
    std::size_t OpenHeader(std::uint8_t id);
    void CloseHeader(std::size_t at);
    void PutU16BE(char16_t c) {
        buf_.push_back(static_cast<std::uint8_t>(c >> 8));
        buf_.push_back(static_cast<std::uint8_t>(c));
    }

  private:
    void Put16(std::uint16_t v) {
        buf_.push_back(static_cast<std::uint8_t>(v >> 8));
        buf_.push_back(static_cast<std::uint8_t>(v));
    }
    void Put32(std::uint32_t v) {
        Put16(static_cast<std::uint16_t>(v >> 16));
        Put16(static_cast<std::uint16_t>(v));
    }
    void PutWideZ(std::u16string_view text);
    void AddNameLike(std::uint8_t id, std::u16string_view text, bool emptyIsBare);
    void AddBodyRecordHeader(std::uint8_t tag, std::u16string_view text, int extra,
                             const std::uint8_t* which);

    std::vector<std::uint8_t> buf_;
};

struct Header {
    std::uint8_t id = 0;
    std::span<const std::uint8_t> value;  // text and byte-sequence headers
    std::uint32_t number = 0;             // one-byte and four-byte headers
    std::size_t offset = 0;               // of the header in the packet
    std::size_t next = 0;                 // offset behind the header
};

// Walks the headers of a packet from 'from' (3 for a response, 7 for a Connect response).
// nullopt at the end or at a header whose length does not fit the packet.
std::optional<Header> NextHeader(std::span<const std::uint8_t> packet, std::size_t from);
// First header with the id at or behind 'from'.
std::optional<Header> FindHeader(std::span<const std::uint8_t> packet, std::uint8_t id,
                                 std::size_t from = 3);
// The bytes of every Body and End-of-Body header, in order (a peer may put the last chunk of an
// object into either).
void AppendBodies(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out);
std::size_t BodyBytes(std::span<const std::uint8_t> packet);

// The packet length field, or 0 when fewer than 3 bytes are present.
std::uint16_t PacketLength(std::span<const std::uint8_t> packet);

// Checks a Connect response: success code, at least 7 bytes, a Who header equal to the target
// (a Connection Id header may precede it). Returns the phone's maximum packet length.
std::optional<std::uint16_t> ParseConnectResponse(std::span<const std::uint8_t> packet,
                                                  std::span<const std::uint8_t> target);

// Decodes a big-endian UTF-16 text value, stopping at a zero character.
std::u16string DecodeWideText(std::span<const std::uint8_t> value);

}  // namespace fonexor::obex
