/*
 * Checks OBEX packet encoding and decoding on literal bytes, with no phone or transport involved.
 * On the request side a PacketBuilder collects headers, Finish stamps the opcode and the
 * big-endian total length in front of them, and the result is compared with a hand-written packet.
 * On the response side, hand-written packets go through the header search, the body collection,
 * the connect check and the mapping of response codes to HRESULTs. Malformed packets have to yield
 * nothing, not a partial value or an endless walk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/Date.h"
#include "obex/ObexPacket.h"

namespace fonexor::obex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the span into a vector of its own, because std::span has no operator== to compare with.
Bytes B(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}
Bytes Ascii(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
// Writes UTF-16 high byte first, as OBEX sends it: U+20AC becomes 20 AC. The two-byte terminator
// is optional because names carry it while the paths of an action record do not.
Bytes Wide(std::u16string_view s, bool zero) {
    Bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
    if (zero) out.insert(out.end(), {0, 0});
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The lengths add up from the parts: 3 bytes of opcode and length, 4 of connect fields (version
// 10, flags 00, packet limit 40 06) and the Target header. That header is 3 + 16 = 0x13 for the
// file system, giving 26 = 0x1A in total, and 3 + 9 = 0x0C for IRMC-SYNC, giving 0x13.
TEST(ObexRequests, ConnectPacketsAreExact) {
    PacketBuilder fs;
    fs.AddConnectFields();
    fs.AddBytes(kHdTarget, kTargetFileSystem);
    EXPECT_EQ(
        B(fs.Finish(kOpConnect)),
        Cat({{0x80, 0x00, 0x1A, 0x10, 0x00, 0x40, 0x06, 0x46, 0x00, 0x13}, kTargetFileSystem}));

    PacketBuilder irmc;
    irmc.AddConnectFields();
    irmc.AddBytes(kHdTarget, kTargetIrmc);
    EXPECT_EQ(
        B(irmc.Finish(kOpConnect)),
        Cat({{0x80, 0x00, 0x13, 0x10, 0x00, 0x40, 0x06, 0x46, 0x00, 0x0C}, Ascii("IRMC-SYNC")}));
}

TEST(ObexRequests, HeadersEncodeAsListed) {
    struct Case {
        const char* what;
        std::function<void(PacketBuilder&)> add;
        Bytes headers;
    };
    // Header lengths include the three bytes of id and length. "Pictures" takes 3 + 2 * (8 + 1) =
    // 21 = 0x15 with its terminator, while an empty name is the bare three bytes with no
    // terminator. Type text gets one zero byte, but time text gets none: 3 + 15 = 0x12. In
    // application parameters a tag and a one-byte length precede the value, so the move record is
    // 3 + (2 + 4) + (2 + 4) + (2 + 8) = 25 = 0x19.
    const Case cases[] = {
        {"empty name", [](PacketBuilder& p) { p.AddName(u""); }, {0x01, 0x00, 0x03}},
        {"name", [](PacketBuilder& p) { p.AddName(u"Pictures"); },
         Cat({{0x01, 0x00, 0x15}, Wide(u"Pictures", true)})},
        {"non-ASCII name",
         [](PacketBuilder& p) { p.AddName(u"\u00e4\u20ac"); },
         {0x01, 0x00, 0x09, 0x00, 0xE4, 0x20, 0xAC, 0x00, 0x00}},
        {"description",
         [](PacketBuilder& p) { p.AddDescription(u"x"); },
         {0x05, 0x00, 0x07, 0x00, 'x', 0, 0}},
        {"type", [](PacketBuilder& p) { p.AddType("x-obex/folder-listing"); },
         Cat({{0x42, 0x00, 0x19}, Ascii("x-obex/folder-listing"), {0x00}})},
        {"time",
         [](PacketBuilder& p) {
             // The parts are year, month, day, hour, minute and second, sent as 20050305T140709
             // with no zone suffix.
             p.AddTime(*DateFromParts({2005, 3, 5, 14, 7, 9, 0}));
         },
         Cat({{0x44, 0x00, 0x12}, Ascii("20050305T140709")})},
        {"time of DATE 0", [](PacketBuilder& p) { p.AddTime(0); },
         Cat({{0x44, 0x00, 0x12}, Ascii("00000000T000000")})},
        {"length",
         [](PacketBuilder& p) { p.AddDword(kHdLength, 5120); },
         {0xC3, 0x00, 0x00, 0x14, 0x00}},
        {"empty end of body",
         [](PacketBuilder& p) { p.AddBytes(kHdEndOfBody, {}); },
         {0x49, 0x00, 0x03}},
        {"appl 8-bit text",
         [](PacketBuilder& p) { p.AddApplText(0x38, "\"RWD\"\"\""); },
         {0x4C, 0x00, 0x0C, 0x38, 0x07, '"', 'R', 'W', 'D', '"', '"', '"'}},
        {"appl 8-bit text, none",
         [](PacketBuilder& p) { p.AddApplText(0x33, ""); },
         {0x4C, 0x00, 0x05, 0x33, 0x00}},
        {"appl wide text", [](PacketBuilder& p) { p.AddApplWideText(0x31, u"MMC"); },
         Cat({{0x4C, 0x00, 0x0D, 0x31, 0x08}, Wide(u"MMC", true)})},
        {"appl wide text, none",
         [](PacketBuilder& p) { p.AddApplWideText(0x31, u""); },
         {0x4C, 0x00, 0x05, 0x31, 0x00}},
        {"appl byte",
         [](PacketBuilder& p) { p.AddApplByte(0x32, 0x03); },
         {0x4C, 0x00, 0x06, 0x32, 0x01, 0x03}},
        {"appl dword",
         [](PacketBuilder& p) { p.AddApplDword(0x39, 0x00100000); },
         {0x4C, 0x00, 0x09, 0x39, 0x04, 0x00, 0x10, 0x00, 0x00}},
        {"action record", [](PacketBuilder& p) { p.AddApplAction("move", u"/a", u"/b/c"); },
         Cat({{0x4C, 0x00, 0x19, 0x34, 0x04},
              Ascii("move"),
              {0x35, 0x04},
              Wide(u"/a", false),
              {0x36, 0x08},
              Wide(u"/b/c", false)})},
        {"format MMC", [](PacketBuilder& p) { EXPECT_EQ(p.CreateProtocolFormat(u"MMC"), S_OK); },
         Cat({{0x4C, 0x00, 0x0E, 0x31, 0x09, 0x08}, Wide(u"MMC", true)})},
        {"capacity MMC total",
         [](PacketBuilder& p) { EXPECT_EQ(p.CreateProtocolGetCapacity(u"MMC", 1), S_OK); },
         Cat({{0x4C, 0x00, 0x0F, 0x32, 0x0B, 0x01, 0x08}, Wide(u"MMC", true)})},
        {"standard folders MMC",
         [](PacketBuilder& p) { EXPECT_EQ(p.CreateProtocolCreateStdDir(u"MMC"), S_OK); },
         Cat({{0x4C, 0x00, 0x0E, 0x33, 0x09, 0x08}, Wide(u"MMC", true)})},
    };
    for (const auto& c : cases) {
        // A fresh builder per case keeps the headers of one case out of the next packet.
        PacketBuilder p;
        c.add(p);
        const Bytes packet = B(p.Finish(kOpPutFinal));
        // The expected length field is built from the size of the finished packet, so this proves
        // that the field agrees with the bytes actually produced; the header bytes are compared
        // with the table.
        EXPECT_EQ(packet, Cat({{0x82, static_cast<std::uint8_t>(packet.size() >> 8),
                                static_cast<std::uint8_t>(packet.size())},
                               c.headers}))
            << c.what;
    }
    // One builder takes all the refused calls, so the size check at the end shows that none of
    // them left bytes behind: 3 is the opcode and length alone. The 200 characters would need 2 *
    // 201 = 402 bytes with the terminator, more than a one-byte parameter length can hold.
    PacketBuilder p;
    EXPECT_EQ(p.CreateProtocolFormat(u""), E_INVALIDARG);
    EXPECT_EQ(p.CreateProtocolGetCapacity(u"", 2), E_INVALIDARG);
    EXPECT_EQ(p.CreateProtocolCreateStdDir(u""), E_INVALIDARG);
    EXPECT_EQ(p.CreateProtocolFormat(std::u16string(200, u'x')), E_INVALIDARG);
    EXPECT_EQ(p.Size(), 3u);
}

TEST(ObexResponses, CodesMapToResults) {
    // 0x90 and 0x10 differ only in the final bit, and both mean continue. Different codes may
    // share a result, as 0xB1 and 0xC4 do, and codes without a mapping of their own, here 0xD1 and
    // 0x00, end as E_FAIL.
    const std::pair<std::uint8_t, HRESULT> cases[] = {
        {0x90, kHrContinue},
        {0xA0, kHrSuccess},
        {0x10, kHrContinue},
        {0xA2, S_FALSE},
        {0xB1, STG_E_FILENOTFOUND},
        {0xC4, STG_E_FILENOTFOUND},
        {0xB2, MakeHResult(0x80070022)},
        {0xC0, MakeHResult(0x80043004)},
        {0xC6, MakeHResult(0x80043004)},
        {0xC1, MakeHResult(0x8004300B)},
        {0xC3, MakeHResult(0x80070005)},
        {0xC9, MakeHResult(0x800700B7)},
        {0xCA, MakeHResult(0x8007000F)},
        {0xD3, MakeHResult(0x80043008)},
        {0xE0, MakeHResult(0x80030070)},
        {0xE1, MakeHResult(0x8004300D)},
        {0xD1, E_FAIL},
        {0x00, E_FAIL},
    };
    for (const auto& [code, hr] : cases) {
        EXPECT_EQ(ResponseCode2HResult(code), hr) << std::hex << int(code);
    }
    EXPECT_EQ(ResponseCodeName(0xC4), "E_NOTFOUND");
    EXPECT_EQ(ResponseCodeName(0xA0), "");
}

TEST(ObexResponses, HeaderWalkIsBoundedByPacketAndHeaderLengths) {
    // 17 = 0x11 bytes: 3 for the packet start, 5 for Length, 5 for a Body with "ab" and 4 for an
    // End-of-Body with "c". Both body kinds count, joined in packet order.
    const Bytes good = {0xA0, 0x00, 0x11, 0xC3, 0x00, 0x00, 0x00, 0x05, 0x48,
                        0x00, 0x05, 'a',  'b',  0x49, 0x00, 0x04, 'c'};
    auto len = FindHeader(good, kHdLength);
    ASSERT_TRUE(len);
    EXPECT_EQ(len->number, 5u);
    Bytes body;
    AppendBodies(good, body);
    EXPECT_EQ(body, Ascii("abc"));
    EXPECT_EQ(BodyBytes(good), 3u);

    struct Case {
        const char* what;
        Bytes packet;
    };
    // The top two bits of a header id give its form: 0x48 has a two-byte length that counts its
    // own three header bytes, so a value below 3 cannot advance the walk; 0x93 is followed by one
    // byte and 0xC3 by four.
    const Case broken[] = {
        {"header length 0 (would loop)", {0xA0, 0x00, 0x06, 0x48, 0x00, 0x00}},
        {"header length 2", {0xA0, 0x00, 0x06, 0x48, 0x00, 0x02}},
        {"header runs past the packet", {0xA0, 0x00, 0x07, 0x48, 0x00, 0x09, 'x'}},
        {"four-byte header cut off", {0xA0, 0x00, 0x06, 0xC3, 0x00, 0x00}},
        {"one-byte header cut off", {0xA0, 0x00, 0x04, 0x93}},
        {"packet length beyond the bytes", {0xA0, 0x00, 0x40, 0x48, 0x00, 0x30, 'x'}},
        {"too short for a header", {0xA0, 0x00}},
    };
    for (const auto& c : broken) {
        EXPECT_FALSE(FindHeader(c.packet, kHdBody)) << c.what;
        EXPECT_FALSE(FindHeader(c.packet, kHdLength)) << c.what;
        Bytes none;
        AppendBodies(c.packet, none);
        EXPECT_TRUE(none.empty()) << c.what;
    }
}

TEST(ObexResponses, ConnectResponseNeedsTheMatchingWho) {
    const Bytes who = Cat({{0x4A, 0x00, 0x13}, kTargetFileSystem});
    // 3 + 4 + 19 = 26 = 0x1A bytes. The parsed value is the peer's packet limit, the 04 00 that
    // ends the connect fields, and a Connection Id before the Who header must not disturb it. No
    // value comes back for another target, a missing Who, connect fields cut short or a refusing
    // response code.
    const Bytes ok = Cat({{0xA0, 0x00, 0x1A, 0x10, 0x00, 0x04, 0x00}, who});
    EXPECT_EQ(ParseConnectResponse(ok, kTargetFileSystem), 0x0400);
    const Bytes withId = Cat({{0xA0, 0x00, 0x1F, 0x10, 0x00, 0x04, 0x00, 0xCB, 0, 0, 0, 1}, who});
    EXPECT_EQ(ParseConnectResponse(withId, kTargetFileSystem), 0x0400);
    EXPECT_FALSE(ParseConnectResponse(ok, kTargetIrmc));
    EXPECT_FALSE(
        ParseConnectResponse(Bytes{0xA0, 0x00, 0x07, 0x10, 0x00, 0x04, 0x00}, kTargetFileSystem));
    EXPECT_FALSE(
        ParseConnectResponse(Bytes{0xA0, 0x00, 0x06, 0x10, 0x00, 0x04}, kTargetFileSystem));
    Bytes refused = ok;
    refused[0] = 0xC3;
    EXPECT_FALSE(ParseConnectResponse(refused, kTargetFileSystem));
}

TEST(ObexResponses, WideTextStopsAtItsTerminator) {
    // The 'A' after the 00 00 pair is ignored. Without a terminator the text ends with the data,
    // and a single leftover byte is dropped.
    EXPECT_EQ(DecodeWideText(Cat({Wide(u"Card", true), {0x00, 0x41}})), u"Card");
    EXPECT_EQ(DecodeWideText(Bytes{0x00, 0x41, 0x00}), u"A");
}

}  // namespace
}  // namespace fonexor::obex
