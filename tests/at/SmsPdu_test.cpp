/*
 * Checks the SMS codec in both directions, through ShortMessage and through the functions below
 * it. Sample PDUs are wrapped as modem replies and decoded, damaged ones must be refused, and
 * submits built from setters must match known hex. Round trips then feed the encoder's output to
 * the decoder. The samples at the top are shared: kSubmit is decoded in one test and is the
 * expected encoder result in others, so a change to it affects both directions.
 */
#include <gtest/gtest.h>

#include <string>

#include "at/CGsmConverter.h"
#include "at/ShortMessage.h"
#include "at/SmsPdu.h"
#include "automation/Bstr.h"

namespace fonexor {
namespace {

// SMS-DELIVER from +491721436587 via +49172227300, "Hello", 2024-05-17 21:30:44 +02:00.
constexpr const char* kDeliver = "07919471227203F0040C9194711234567800004250711203448005C8329BFD06";
// Sender given as a name: type octet D0 and seven packed letters. The length octet counts
// half-octets, so 7 letters are 49 bits, rounded up to 13 (0D).
constexpr const char* kAlphanumeric =
    "07919471227203F0040DD0D4B25D1E76BF0100004250711203448005C8329BFD06";
// Coding octet 08 selects UCS2, where the length 04 counts octets: two characters of two octets.
constexpr const char* kUcs2 = "07919471227203F0040C919471123456780008425071120344800400480069";
// First octet 44 has the header bit 40 set. The six header octets are 48 bits and take 7 septets
// with one fill bit; two more for "Hi" give the length 09.
constexpr const char* kConcatPart =
    "07919471227203F0440C9194711234567800004250711203448009050003CC02019069";
// Reference 2A is 42. Two time stamps follow the address, submission and then discharge, and the
// last octet is the delivery status.
constexpr const char* kStatusReport =
    "07919471227203F0062A0C91947112345678425071120344804250711203548000";
// First octet 11 is a submit with a relative validity period. The octet 0B before the length 05 is
// that period, 12 units of five minutes.
constexpr const char* kSubmit = "07919471227203F011000C9194711132547600000B05C8329BFD06";

// Days since 30 December 1899: 45429 is 17 May 2024 and the fraction is 77444 of 86400 seconds, or
// 21:30:44. This is the time as stamped, with the zone offset not applied.
constexpr double kDeliverDate = 45429.896342592592;

// Both line ends belong to a valid block; the malformed cases below drop each of them in turn.
std::string Block(const std::string& header, const std::string& pdu) {
    return header + "\r\n" + pdu + "\r\n";
}

TEST(SmsPduDecode, ListingBlockOfADeliver) {
    ShortMessage msg;
    // The header fields are index 3, status 1, an empty name and a length of 24 octets, which
    // leaves out the SMSC part.
    ASSERT_EQ(msg.FromReply(Block("+CMGL: 3,1,,24", kDeliver), CGsmConverter{}), S_OK);
    const SmsPdu& p = msg.Pdu();
    EXPECT_EQ(p.kind, SmsKind::Deliver);
    EXPECT_EQ(msg.GetIndex(), 3);
    EXPECT_EQ(msg.GetStatus(), 1);
    EXPECT_EQ(p.smscDigits, "49172227300");
    EXPECT_EQ(p.smscTypeOfNumber, 1);
    EXPECT_EQ(msg.GetNumber(), "+491721436587");
    EXPECT_EQ(msg.GetText(), u"Hello");
    // The tolerance of 1e-8 days is a little under a millisecond.
    EXPECT_NEAR(msg.GetDate(), kDeliverDate, 1e-8);
    EXPECT_EQ(p.time.zoneSign, 1);
    // Zones count quarter hours, so 8 stands for +02:00.
    EXPECT_EQ(p.time.zone, 8);
    // The length octet itself is included: 1 + 1 type octet + 6 octets of digits.
    EXPECT_EQ(p.smscPartLength, 8);
    EXPECT_EQ(p.tpduLength, 24);
    // -1 marks a message that is not part of a series, since 0 is a possible reference.
    EXPECT_EQ(p.concatReference, -1);
}

TEST(SmsPduDecode, ReadAndPushedBlocks) {
    ShortMessage read;
    // The comma inside the quoted name must not split the field, or the length would be read from
    // the wrong place.
    ASSERT_EQ(read.FromReply(Block("+CMGR: 0,\"Anna, B\",24", kDeliver), CGsmConverter{}), S_OK);
    EXPECT_EQ(read.GetStatus(), 0);
    EXPECT_EQ(read.GetText(), u"Hello");

    ShortMessage pushed;
    // A pushed message has no storage slot, so its index stays 0. The CR LF in front of the header
    // is skipped.
    ASSERT_EQ(pushed.FromReply("\r\n" + Block("+CMT: ,24", kDeliver), CGsmConverter{}), S_OK);
    EXPECT_EQ(pushed.GetIndex(), 0);
    EXPECT_EQ(pushed.GetNumber(), "+491721436587");

    // A length of 0 is an empty slot: success, nothing decoded.
    ShortMessage empty;
    ASSERT_EQ(empty.FromReply(Block("+CMGL: 7,0,,0", ""), CGsmConverter{}), S_OK);
    EXPECT_EQ(empty.Pdu().kind, SmsKind::None);
    EXPECT_TRUE(empty.GetText().empty());
}

TEST(SmsPduDecode, KindsCodingsAndHeaders) {
    const CGsmConverter conv;
    ShortMessage alpha;
    ASSERT_EQ(alpha.FromPdu(kAlphanumeric, conv), S_OK);
    EXPECT_EQ(alpha.Pdu().addressTypeOfNumber, 5);
    EXPECT_EQ(alpha.GetNumber(), "Tevrano");  // no "+" for a name

    ShortMessage ucs2;
    ASSERT_EQ(ucs2.FromPdu(kUcs2, conv), S_OK);
    EXPECT_EQ(ucs2.GetText(), u"Hi");

    ShortMessage part;
    ASSERT_EQ(part.FromPdu(kConcatPart, conv), S_OK);
    EXPECT_EQ(part.GetText(), u"Hi");
    EXPECT_EQ(part.Pdu().concatReference, 0xCC);
    EXPECT_EQ(part.Pdu().concatPart, 1);
    EXPECT_EQ(part.Pdu().concatTotal, 2);
    // Includes the header's own length octet: 05 and the five octets it announces.
    EXPECT_EQ(part.Pdu().headerLength, 6);

    ShortMessage report;
    ASSERT_EQ(report.FromReply(Block("+CMGL: 1,0,,25", kStatusReport), conv), S_OK);
    EXPECT_EQ(report.Pdu().kind, SmsKind::StatusReport);
    EXPECT_EQ(report.Pdu().messageReference, 42);
    EXPECT_EQ(report.GetNumber(), "+491721436587");
    EXPECT_NEAR(report.GetDate(), kDeliverDate, 1e-8);
    // The octet 54 holds its digits swapped and reads as 45, one second after the submission time.
    EXPECT_EQ(report.Pdu().dischargeTime.second, 45);
    EXPECT_EQ(report.Pdu().reportStatus, 0);

    ShortMessage submit;
    ASSERT_EQ(submit.FromReply(Block("+CMGL: 4,2,,19", kSubmit), conv), S_OK);
    EXPECT_EQ(submit.Pdu().kind, SmsKind::Submit);
    EXPECT_EQ(submit.Pdu().validityFormat, kValidityRelative);
    // Octet 0B is 11, and the period is (11 + 1) units of five minutes.
    EXPECT_EQ(submit.Pdu().validity.units5, 12);
    EXPECT_EQ(submit.GetText(), u"Hello");
    EXPECT_EQ(submit.GetDate(), 0.0);  // a stored submit has no time stamp

    // No SMSC: the TPDU follows the zero length octet.
    ShortMessage bare;
    ASSERT_EQ(bare.FromPdu("0011000B811017214365F700000B05C8329BFD06", conv), S_OK);
    // Just the zero length octet; no type octet follows it.
    EXPECT_EQ(bare.Pdu().smscPartLength, 1);
    EXPECT_TRUE(bare.Pdu().smscDigits.empty());
    EXPECT_EQ(bare.GetNumber(), "01711234567");

    // 8-bit data comes out as hex text and raw bytes.
    ShortMessage data;
    ASSERT_EQ(data.FromPdu("00040C919471123456780004425071120344800301FF7F", conv), S_OK);
    EXPECT_EQ(data.GetText(), u"01FF7F");
    EXPECT_EQ(data.GetData(), std::string("\x01\xFF\x7F", 3));
}

// The text of a 7-bit message with a header starts at the septet after the header's fill bits.
TEST(SmsPduDecode, SevenBitTextAfterAnOddSizedHeader) {
    // Header of 7 octets (16-bit reference 0x1234, part 3 of 4) = 8 septets, then "Hello".
    const std::string header =
        "0608041234"
        "0403";
    // Eight zero codes take 56 bits, exactly the seven octets of the header. They hold its place,
    // so that "Hello" is packed at the bit position it has in a real message.
    const auto septets = PackSeptets(std::string(8, '\0') + "Hello");
    std::string ud = BytesToHex({reinterpret_cast<const char*>(septets.data()), septets.size()});
    // 14 hex digits are the seven placeholder octets; the packed text behind them must not move.
    ud.replace(0, 14, header);
    // The length 0D counts septets, header included: 8 + 5 = 13.
    const std::string pdu = "00440C91947112345678000042507112034480" + std::string("0D") + ud;
    ShortMessage msg;
    ASSERT_EQ(msg.FromPdu(pdu, CGsmConverter{}), S_OK);
    EXPECT_EQ(msg.GetText(), u"Hello");
    EXPECT_EQ(msg.Pdu().concatReference, 0x1234);
    EXPECT_EQ(msg.Pdu().concatPart, 3);
    EXPECT_EQ(msg.Pdu().concatTotal, 4);
}

struct MalformedCase {
    const char* what;
    std::string reply;
};

TEST(SmsPduDecode, MalformedInputIsRefused) {
    const std::string deliver = kDeliver;
    // The rows damage the reply lines first and the PDU after that. The lengths 161 (A1) and 141
    // (8D) come with 141 octets of data, as many as they need, so those rows test the upper limits
    // and not a lack of data.
    const MalformedCase cases[] = {
        {"no CR LF after the PDU", "+CMGL: 3,1,,24\r\n" + deliver},
        {"no CR LF after the header", "+CMGL: 3,1,,24"},
        {"missing fields", Block("+CMGL: 3", deliver)},
        {"status out of range", Block("+CMGL: 3,4,,24", deliver)},
        {"status as text", Block("+CMGL: 3,\"REC READ\",,24", deliver)},
        {"unknown result code", Block("+CMGX: 3,1,,24", deliver)},
        {"length not a number", Block("+CMGL: 3,1,,x", deliver)},
        {"odd number of digits", Block("+CMGL: 3,1,,24", deliver + "0")},
        {"non-hex digit",
         Block("+CMGL: 3,1,,24",
               "07919471227203F0040C91947112345678000042507112034480G5C8329BFD06")},
        {"PDU line too long", Block("+CMGL: 3,1,,24", std::string(422, '0'))},
        {"SMSC longer than 10 octets",
         Block("+CMGL: 3,1,,24",
               "0C91" + std::string(22, '1') + "040C9194711234567800004250711203448000")},
        {"SMSC type of address bit 7 clear",
         Block("+CMGL: 3,1,,24",
               "07119471227203F0040C9194711234567800004250711203448005C8329BFD06")},
        {"originator type of address bit 7 clear",
         Block("+CMGL: 3,1,,24",
               "07919471227203F0040C1194711234567800004250711203448005C8329BFD06")},
        {"shorter than its address", Block("+CMGL: 3,1,,24", "07919471227203F0040C91947112")},
        {"address of 22 digits",
         Block("+CMGL: 3,1,,24",
               "07919471227203F00416919471123456789012345678F100004250711203448000")},
        {"time stamp cut", Block("+CMGL: 3,1,,24", "07919471227203F0040C919471123456780000425071")},
        {"UDL 255 with 5 octets",
         Block("+CMGL: 3,1,,24",
               "07919471227203F0040C91947112345678000042507112034480FFC8329BFD06")},
        {"UDL 161 septets",
         Block("+CMGL: 3,1,,24",
               "07919471227203F0040C91947112345678000042507112034480A1" + std::string(282, '1'))},
        {"UCS2 UDL past the data",
         Block("+CMGL: 3,1,,24", "07919471227203F0040C919471123456780008425071120344800600480069")},
        {"8-bit UDL above 140",
         Block("+CMGL: 3,1,,24",
               "07919471227203F0040C919471123456780004425071120344808D" + std::string(282, '1'))},
        {"header length past the user data",
         Block("+CMGL: 3,1,,24",
               "07919471227203F0440C9194711234567800084250711203448004090003CC02")},
        {"header element past the header",
         Block("+CMGL: 3,1,,24",
               "07919471227203F0440C919471123456780008425071120344800603000403CC0201")},
        {"7-bit header longer than the septets",
         Block("+CMGL: 3,1,,24",
               "07919471227203F0440C9194711234567800004250711203448009"
               "0700030102010000")},
        {"status report with its discharge time cut",
         Block("+CMGL: 1,0,,25", "07919471227203F0062A0C9194711234567842507112034480425071120354")},
        {"submit without user data length",
         Block("+CMGL: 4,2,,19", "07919471227203F015000C91947111325476000000")},
    };
    for (const auto& c : cases) {
        // A new object per row, so that no text from an earlier row can hide or fake a partial
        // decode.
        ShortMessage msg;
        EXPECT_EQ(msg.FromReply(c.reply, CGsmConverter{}), ATC_E_INVALIDPDU) << c.what;
        EXPECT_TRUE(msg.GetText().empty()) << c.what;
    }
}

// Every prefix of valid PDUs is refused or decodes, and never reads beyond the input.
TEST(SmsPduDecode, EveryTruncationIsHandled) {
    for (const std::string pdu :
         {kDeliver, kAlphanumeric, kUcs2, kConcatPart, kStatusReport, kSubmit}) {
        // Steps of two cut between octets, so an odd number of digits is never the cause of the
        // refusal. The full length is left out because it decodes, and n = 0 covers empty input.
        for (std::size_t n = 0; n < pdu.size(); n += 2) {
            SmsPdu record;
            EXPECT_EQ(DecodePduText(record, pdu.substr(0, n)), ATC_E_INVALIDPDU)
                << pdu.substr(0, n);
        }
    }
}

TEST(SmsPduEncode, SubmitPdus) {
    struct Case {
        const char* to;
        const char* smsc;
        const char* pdu;
        // Octets after the SMSC part, which is why the first four rows agree on 19 although their
        // PDUs differ in length.
        int32_t tpduLength;
    };
    // A leading "00" counts as "+", and spaces, hyphens and brackets are dropped. Digits are
    // swapped in pairs and an odd count is filled with F: "*100#" has five, with * as A and # as
    // B, and becomes 1A 00 FB.
    const Case cases[] = {
        {"+491711234567", "+49172227300", kSubmit, 19},
        {"00491711234567", "0049172227300", kSubmit, 19},
        {"+49 171 123-4567", "+49 (172) 227300", kSubmit, 19},
        {"01711234567", "", "0011000B811017214365F700000B05C8329BFD06", 19},
        {"0171123456", "", "0011000A81101721436500000B05C8329BFD06", 18},
        {"*100#", "", "00110005811A00FB00000B05C8329BFD06", 16},
    };
    for (const auto& c : cases) {
        ShortMessage msg;
        ASSERT_EQ(msg.SetDestination(c.to), S_OK) << c.to;
        ASSERT_EQ(msg.SetServiceCentre(c.smsc), S_OK) << c.smsc;
        ASSERT_EQ(msg.SetText("Hello"), S_OK);
        std::string pdu;
        ASSERT_EQ(msg.BuildSubmit(pdu), S_OK) << c.to;
        EXPECT_EQ(pdu, c.pdu) << c.to;
        EXPECT_EQ(msg.GetTpduLength(), c.tpduLength) << c.to;
    }
}

TEST(SmsPduEncode, RefusedInputLeavesTheMessageAsItWas) {
    ShortMessage msg;
    ASSERT_EQ(msg.SetDestination("+491711234567"), S_OK);
    ASSERT_EQ(msg.SetServiceCentre("+49172227300"), S_OK);
    ASSERT_EQ(msg.SetText("Hello"), S_OK);
    // A quote, CR, 1A or ESC would act on the modem's command line instead of being dialled. The
    // last entry has 21 digits, one above the limit.
    for (const char* bad : {"1\",129,\"x", "0171\r\nAT+CPBW=1", "0171\x1A", "0171\x1B", "0171x",
                            "+", "1+2", "123456789012345678901"}) {
        EXPECT_EQ(msg.SetDestination(bad), E_INVALIDARG) << bad;
        EXPECT_EQ(msg.SetServiceCentre(bad), E_INVALIDARG) << bad;
    }
    // An empty service centre is accepted in the encoding test, but a message can't do without a
    // destination.
    EXPECT_EQ(msg.SetDestination(""), E_INVALIDARG);
    EXPECT_EQ(msg.SetText(std::string(161, 'a')), E_INVALIDARG);
    EXPECT_EQ(msg.SetText(std::string(81, '\x80')), E_INVALIDARG);  // 162 codes with the escapes
    EXPECT_EQ(msg.SetValidity(-1, 0, 0, 0), E_INVALIDARG);
    EXPECT_EQ(msg.SetStatus(4), E_INVALIDARG);
    std::string pdu;
    // Still the sample PDU: had one of the refused calls changed a field, the hex would differ.
    ASSERT_EQ(msg.BuildSubmit(pdu), S_OK);
    EXPECT_EQ(pdu, kSubmit);

    ShortMessage empty;
    EXPECT_EQ(empty.BuildSubmit(pdu), E_INVALIDARG);  // neither text nor destination
    ASSERT_EQ(empty.SetDestination("+491711234567"), S_OK);
    EXPECT_EQ(empty.BuildSubmit(pdu), E_INVALIDARG);  // no text
    // 80 euro signs need an escape each and fill the 160 codes exactly.
    ASSERT_EQ(empty.SetText(std::string(80, '\x80')), S_OK);
    EXPECT_EQ(empty.BuildSubmit(pdu), S_OK);
}

TEST(SmsPduEncode, FullLengthText) {
    ShortMessage msg;
    ASSERT_EQ(msg.SetDestination("+491711234567"), S_OK);
    ASSERT_EQ(msg.SetText(std::string(160, 'a')), S_OK);
    std::string pdu;
    ASSERT_EQ(msg.BuildSubmit(pdu), S_OK);
    // The length counts septets while the data is held in octets: 160 * 7 = 1120 bits = 140
    // octets.
    EXPECT_EQ(msg.Pdu().userDataLength, 160);
    EXPECT_EQ(msg.Pdu().userData.size(), 140u);
    // SMSC "00", then 14 TPDU octets up to and including the UDL, then the user data.
    EXPECT_EQ(pdu.substr(2 * 14, 2), "A0");
    // Two hex digits per octet: 155 octets make 310 digits.
    EXPECT_EQ(pdu.size(), 2u * (1 + 14 + 140));
}

TEST(SmsPduEncode, ValidityOctets) {
    struct Case {
        // Given in the order five-minute units, half-hour units, days, weeks.
        SmsValidity v;
        int octet;
    };
    // A period that no octet expresses is rounded up. 145 units are 725 minutes, past the 720 that
    // five-minute steps reach, so the next half hour is taken: 750 minutes, octet 90. Likewise 31
    // days become five weeks (C5). 63 weeks is the highest value, and the huge count checks that
    // larger ones are capped without overflowing.
    const Case cases[] = {
        {{0, 0, 0, 0}, 0x00},          {{12, 0, 0, 0}, 0x0B},  {{0, 2, 0, 0}, 0x0B},
        {{144, 0, 0, 0}, 0x8F},        {{145, 0, 0, 0}, 0x90}, {{0, 0, 1, 0}, 0xA7},
        {{0, 0, 2, 0}, 0xA8},          {{0, 0, 30, 0}, 0xC4},  {{0, 0, 31, 0}, 0xC5},
        {{0, 0, 0, 5}, 0xC5},          {{0, 0, 0, 63}, 0xFF},  {{0, 0, 0, 100}, 0xFF},
        {{0, 0, 0, 2000000000}, 0xFF}, {{289, 0, 0, 0}, 0xA8},  // rounds up to the next period
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelativeValidityOctet(c.v), c.octet)
            << c.v.units5 << "/" << c.v.units30 << "/" << c.v.days << "/" << c.v.weeks;

    ShortMessage msg;
    ASSERT_EQ(msg.SetDestination("+491711234567"), S_OK);
    ASSERT_EQ(msg.SetText("Hello"), S_OK);
    ASSERT_EQ(msg.SetValidity(0, 0, 2, 0), S_OK);
    std::string pdu;
    ASSERT_EQ(msg.BuildSubmit(pdu), S_OK);
    // Without a service centre the PDU starts with 00; the validity octet A8 stands for two days
    // (168 - 166).
    EXPECT_EQ(pdu, "0011000C919471113254760000A805C8329BFD06");
}

TEST(SmsPduDecode, RelativeValidityPeriods) {
    struct Case {
        int octet;
        SmsValidity v;
    };
    // A decoded period fills just one field, the unit of the octet's range. 90 is 144, so 12 hours
    // plus one half hour, held as 25 half-hour units.
    const Case cases[] = {
        {0x00, {1, 0, 0, 0}},  {0x0B, {12, 0, 0, 0}}, {0x8F, {144, 0, 0, 0}},
        {0x90, {0, 25, 0, 0}}, {0xA7, {0, 48, 0, 0}}, {0xA8, {0, 0, 2, 0}},
        {0xC4, {0, 0, 30, 0}}, {0xC5, {0, 0, 0, 5}},  {0xFF, {0, 0, 0, 63}},
    };
    for (const auto& c : cases) {
        const SmsValidity v = DecodeRelativeValidity(static_cast<uint8_t>(c.octet));
        EXPECT_EQ(v.units5, c.v.units5) << c.octet;
        EXPECT_EQ(v.units30, c.v.units30) << c.octet;
        EXPECT_EQ(v.days, c.v.days) << c.octet;
        EXPECT_EQ(v.weeks, c.v.weeks) << c.octet;
        // Encoding the decoded period gives the octet back.
        EXPECT_EQ(RelativeValidityOctet(v), c.octet) << c.octet;
    }
}

TEST(SmsPduRoundTrip, EveryGsmCharacterThroughSubmit) {
    const CGsmConverter conv;
    std::string all;
    for (int c = 0; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        // Keeps the characters that survive the conversion alone, so a difference further down
        // comes from the PDU codec.
        if (conv.GsmToPc(conv.PcToGsm(one, 4, true)) == one) all += one;
    }
    // Several messages, so each is within 160 codes.
    for (std::size_t at = 0; at < all.size(); at += 70) {
        const std::string text = all.substr(at, 70);
        ShortMessage out;
        ASSERT_EQ(out.SetDestination("+491711234567"), S_OK);
        ASSERT_EQ(out.SetText(text), S_OK);
        std::string pdu;
        ASSERT_EQ(out.BuildSubmit(pdu), S_OK);
        ShortMessage in;
        // The 19 is not the real length of these PDUs. The block must decode all the same, as the
        // decoder goes by the lengths inside the PDU.
        ASSERT_EQ(in.FromReply(Block("+CMGL: 1,2,,19", pdu), conv), S_OK);
        EXPECT_EQ(in.GetText(), Bstr::From1252(text).View());
    }
}

TEST(SmsPduRoundTrip, SeptetPackingAtEveryLength) {
    std::string codes;
    // One code is added after each check, so codes holds exactly n of them, from none up to the
    // maximum.
    for (std::size_t n = 0; n <= kMaxSeptets; ++n) {
        const auto packed = PackSeptets(codes);
        // Rounded up to whole octets: 5 septets are 35 bits and take 5 octets.
        EXPECT_EQ(packed.size(), (n * 7 + 7) / 8);
        // The count has to be passed in, because 7 and 8 septets both take 7 octets and the octets
        // alone can't tell them apart.
        EXPECT_EQ(UnpackSeptets(packed, n), codes);
        codes += static_cast<char>((n * 37 + 11) & 0x7F);
    }
    const auto hello = PackSeptets("Hello");
    EXPECT_EQ(BytesToHex({reinterpret_cast<const char*>(hello.data()), hello.size()}),
              "C8329BFD06");
    // Never more septets than the octets hold.
    EXPECT_EQ(UnpackSeptets(hello, 100).size(), 5u);
    // Starts at septet 4 and asks for three, but just the last letter is left.
    EXPECT_EQ(UnpackSeptets(hello, 3, 4), "o");
}

TEST(SmsPduRoundTrip, AlphanumericAddresses) {
    // "Tevrano" and "Tevrano1" both fill 7 octets and differ only in the length octet, 13 against
    // 14 half-octets. Eleven letters are 77 bits, or 20 half-octets, the most an address holds.
    for (const std::string name : {"A", "Tevrano", "Tevrano1", "ABCDEFGHIJK"}) {
        SmsPdu out;
        out.status = 2;
        // A submit without the validity bits, so no period is written between the coding octet and
        // the length.
        out.firstOctet = 0x01;
        out.addressTypeOfNumber = 5;
        out.addressDigits = name;
        out.userData = PackSeptets("Hi");
        out.userDataLength = 2;
        ASSERT_EQ(EncodeSubmitPdu(out), S_OK) << name;
        SmsPdu in;
        ASSERT_EQ(DecodePduText(in, out.pduText), S_OK) << name;
        EXPECT_EQ(in.addressDigits, name) << out.pduText;
    }
    SmsPdu tooLong;
    tooLong.status = 2;
    tooLong.addressTypeOfNumber = 5;
    // Twelve letters need 84 bits, or 21 half-octets, one more than fits.
    tooLong.addressDigits = "ABCDEFGHIJKL";
    EXPECT_EQ(EncodeSubmitPdu(tooLong), E_INVALIDARG);
}

TEST(SmsPduDecode, DataCodingSchemes) {
    struct Case {
        int dcs;
        SmsCoding coding;
        int cls;
    };
    // -1 means no class. The low two bits are a class if bit 10 is set, as in 11 and 18, or in the
    // F0 group; in D8 they are not. The reserved coding 0C is read as 7-bit text.
    const Case cases[] = {
        {0x00, SmsCoding::Gsm7, -1}, {0x04, SmsCoding::Eight, -1}, {0x08, SmsCoding::Ucs2, -1},
        {0x11, SmsCoding::Gsm7, 1},  {0x18, SmsCoding::Ucs2, 0},   {0x48, SmsCoding::Ucs2, -1},
        {0xC0, SmsCoding::Gsm7, -1}, {0xD8, SmsCoding::Gsm7, -1},  {0xE0, SmsCoding::Ucs2, -1},
        {0xF0, SmsCoding::Gsm7, 0},  {0xF6, SmsCoding::Eight, 2},  {0x0C, SmsCoding::Gsm7, -1},
    };
    for (const auto& c : cases) {
        const auto info = DecodeDataCoding(c.dcs);
        EXPECT_EQ(info.coding, c.coding) << c.dcs;
        EXPECT_EQ(info.messageClass, c.cls) << c.dcs;
    }
}

}  // namespace
}  // namespace fonexor
