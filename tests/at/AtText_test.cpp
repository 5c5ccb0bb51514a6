/*
 * Fixes how raw AT traffic becomes usable text. One group strips lines the phone sent on its own
 * from a reply buffer that may still be growing. The others derive a command's answer prefix, pick
 * lines and fields out of a reply, and mask PINs for trace text. Whole buffers are compared, so
 * the CR LF framing around the kept lines counts as much as their content.
 */
#include "at/AtText.h"

#include <gtest/gtest.h>

namespace fonexor {
namespace {

struct StripCase {
    const char* name;
    std::string data;
    // A line starting with this prefix answers the running command and stays, as the +CREG row
    // shows.
    const char* ownPrefix;
    std::string kept;
};

// An indication goes with the CR LF on both sides, so the next line keeps its own leading pair.
// +CMT spans two lines: it goes together with its PDU, and stays whole until that PDU has arrived.
const StripCase kStrips[] = {
    {"ring before reply", "\r\nRING\r\n\r\n+CBC: 0,75\r\n\r\nOK\r\n",
     "+CBC:", "\r\n+CBC: 0,75\r\n\r\nOK\r\n"},
    {"two rings in one block", "\r\nRING\r\n\r\nRING\r\n\r\n+CBC: 0,75\r\n\r\nOK\r\n",
     "+CBC:", "\r\n+CBC: 0,75\r\n\r\nOK\r\n"},
    {"ring between info and ok", "\r\n+CSQ: 20,0\r\n\r\nRING\r\n\r\nOK\r\n",
     "+CSQ:", "\r\n+CSQ: 20,0\r\n\r\nOK\r\n"},
    {"new-message indication", "\r\n+CMTI: \"SM\",3\r\n\r\n+CBC: 0,75\r\n\r\nOK\r\n",
     "+CBC:", "\r\n+CBC: 0,75\r\n\r\nOK\r\n"},
    {"incoming message with its pdu", "\r\n+CMT: ,24\r\n0791AABB\r\n\r\nOK\r\n", "", "\r\nOK\r\n"},
    {"own answer is no indication", "\r\n+CREG: 0,1\r\n\r\nOK\r\n",
     "+CREG:", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
    {"ring inside a name stays", "\r\n+CPBR: 1,\"RING\",129\r\n\r\nOK\r\n",
     "+CPBR:", "\r\n+CPBR: 1,\"RING\",129\r\n\r\nOK\r\n"},
    {"incomplete ring waits", "\r\nRIN", "", "\r\nRIN"},
    {"pdu line not here yet", "\r\n+CMT: ,24\r\n", "", "\r\n+CMT: ,24\r\n"},
};

TEST(UnsolicitedLines, AreTakenOutOnlyWhenWholeAndNotTheCommandsOwn) {
    for (const auto& c : kStrips) {
        std::string data = c.data;
        StripUnsolicited(data, 0, c.ownPrefix);
        EXPECT_EQ(data, c.kept) << c.name;
    }
}

TEST(UnsolicitedLines, ARingSplitAcrossReadsIsStillRemoved) {
    std::string data = "\r\nRI";
    // The returned offset must not lie past the start of the unfinished "RI", or the second scan
    // would miss the joined RING.
    size_t resume = StripUnsolicited(data, 0, "");
    data += "NG\r\n\r\nOK\r\n";
    StripUnsolicited(data, resume, "");
    EXPECT_EQ(data, "\r\nOK\r\n");
}

TEST(CommandPrefix, IsTheAnswerPrefixOfExtendedCommands) {
    EXPECT_EQ(ResponsePrefixOf("AT+CGMM\r\n"), "+CGMM:");
    EXPECT_EQ(ResponsePrefixOf("AT+CREG?\r\n"), "+CREG:");
    // Lower case is raised, and the "=?" is cut off like the "?" above.
    EXPECT_EQ(ResponsePrefixOf("at^sbnr=?\r\n"), "^SBNR:");
    EXPECT_EQ(ResponsePrefixOf("ATE0\r\n"), "");
    EXPECT_EQ(ResponsePrefixOf("0011000B91"), "");
}

TEST(ResponseLines, TakeThePayloadAfterAnEchoOrTheLeadingLineEnd) {
    EXPECT_EQ(FirstResponseLine("AT+CGMM\r\r\nGPHONE1\r\n\r\nOK\r\n"), "GPHONE1");
    EXPECT_EQ(FirstResponseLine("\r\nGPHONE1\r\n\r\nOK\r\n"), "GPHONE1");
    EXPECT_EQ(FirstResponseLine("\r\nOK\r\n"), "OK");
    EXPECT_EQ(FirstResponseLine("no line feed"), std::nullopt);
    EXPECT_EQ(FirstResponseLine("\r\n\r\n"), std::nullopt);
    // A bare OK carries no information: a model named "OK" would be a lie.
    EXPECT_EQ(FirstInformationLine("\r\nOK\r\n"), std::nullopt);
    EXPECT_EQ(FirstInformationLine("\r\n+CME ERROR: 3\r\n"), std::nullopt);
    EXPECT_EQ(FirstInformationLine("\r\n350000000000001\r\n\r\nOK\r\n"), "350000000000001");
}

TEST(Fields, AreCutBetweenTheirDelimitersAndWalkALine) {
    EXPECT_EQ(ExtractField("+CBC: 0,75\r", ',', '\r'), "75");
    EXPECT_EQ(ExtractField("+CSQ: 20,0", ' ', ','), "20");
    EXPECT_EQ(ExtractField("no comma", ',', '\r'), "");
    // A field is capped at 128 characters: 300 go in, 128 come out.
    EXPECT_EQ(ExtractField(std::string(300, 'x').insert(0, ","), ',', '\r').size(), 128u);
    const std::string list = "+CPMS: \"MT\",5,20";
    size_t cursor = 0;
    // The comma that closes "5" also opens "20", so the cursor must stop on it, not behind it.
    EXPECT_EQ(ExtractFieldAt(list, cursor, ',', ','), "5");
    EXPECT_EQ(ExtractFieldAt(list, cursor, ',', ','), "20");
    EXPECT_EQ(ExtractFieldAt(list, cursor, ',', ','), "");
}

TEST(Secrets, NeverShowInTraceText) {
    EXPECT_EQ(MaskSecrets("AT+CPIN=\"1234\"\r\n"), "AT+CPIN=\"****\"\r\n");
    // One star per digit: the length stays visible, the digits do not.
    EXPECT_EQ(MaskSecrets("AT+CPIN=\"12345678\",\"4321\"\r\n"),
              "AT+CPIN=\"********\",\"****\"\r\n");
    EXPECT_EQ(MaskSecrets("at+cpin=1234\r"), "at+cpin=****\r");
    EXPECT_EQ(MaskSecrets("AT+CPIN2=\"9876\"\r\n"), "AT+CPIN2=\"****\"\r\n");
    // The facility name "P2" is no password and stays readable.
    EXPECT_EQ(MaskSecrets("AT+CPWD=\"P2\",\"1111\",\"2222\"\r\n"),
              "AT+CPWD=\"P2\",\"****\",\"****\"\r\n");
    EXPECT_EQ(MaskSecrets("AT+CLCK=\"SC\",1,\"1234\"\r\n"), "AT+CLCK=\"SC\",*,\"****\"\r\n");
    // The query and its answer hold no secret.
    EXPECT_EQ(MaskSecrets("AT+CPIN?\r\n\r\n+CPIN: SIM PIN\r\n"),
              "AT+CPIN?\r\n\r\n+CPIN: SIM PIN\r\n");
    EXPECT_EQ(MaskSecrets("AT+CGMM\r\n"), "AT+CGMM\r\n");
}

}  // namespace
}  // namespace fonexor
