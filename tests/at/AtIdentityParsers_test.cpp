/*
 * Checks the parsers that turn status replies into battery, signal, operator, clock and index
 * values, with the text passed in directly. Where a value is missing, the parsers that return an
 * optional give an empty one, while the signal parser falls back to zeros. The check for clock
 * texts answers only yes or no.
 */
#include "at/AtIdentityParsers.h"

#include <gtest/gtest.h>

namespace fonexor {
namespace {

TEST(StatusParsers, ReadBatteryAndSignal) {
    EXPECT_EQ(parseCbcExec("+CBC: 0,75"), 75);
    EXPECT_EQ(parseCbcExec("+CBC: 1,100"), 100);
    EXPECT_EQ(parseCbcExec("+CBC: 0"), std::nullopt);
    EXPECT_EQ(parseCbcExec("+CBC: 0,full"), std::nullopt);

    struct {
        const char* line;
        // The level is the first field times three, so 20 gives 60 and 31 gives 93. A field of 99
        // gives 0 and not 297, while an error rate of 99 is passed on unchanged.
        int32_t level, ber;
    } csq[] = {{"+CSQ: 20,0", 60, 0},
               {"+CSQ: 99,99", 0, 99},
               {"+CSQ: 31,7", 93, 7},
               {"+CSQ: 0,99", 0, 99},
               {"+CSQ:", 0, 0}};
    for (const auto& c : csq) {
        SignalQuality q = parseCsqExec(c.line);
        EXPECT_EQ(q.level, c.level) << c.line;
        EXPECT_EQ(q.ber, c.ber) << c.line;
    }
}

TEST(StatusParsers, ReadOperatorAndClock) {
    EXPECT_EQ(parseCopsRead("+COPS: 0,2,\"26201\""), "26201");
    EXPECT_EQ(parseCopsRead("+COPS: 0,2,\"26201\",7"), "26201");
    EXPECT_EQ(parseCopsRead("+COPS: 0"), std::nullopt);
    EXPECT_EQ(parseCopsRead("+COPS: 0,2,\"\""), std::nullopt);
    EXPECT_EQ(parseCclkRead("+CCLK: \"24/05/17,14:03:00\""), "24/05/17,14:03:00");
    EXPECT_EQ(parseCclkRead("+CCLK: \"24/05/17,14:03:00+04\""), "24/05/17,14:03:00+04");
    EXPECT_EQ(parseCclkRead("+CCLK: 24/05/17"), std::nullopt);
}

TEST(StatusParsers, AcceptOnlyClockTextsOfThePhonesShape) {
    for (const char* ok :
         {"24/05/17,14:03:00", "00/01/01,00:00:00", "99/12/31,23:59:59+04", "24/05/17,14:03:00-08"})
        EXPECT_TRUE(IsValidClockText(ok)) << ok;
    // Month 13 and hour 24 have the right shape but fail on range; the others break the shape,
    // among them a valid text with more characters behind it.
    for (const char* bad : {"", "24/05/17", "24/13/17,14:03:00", "24/05/17,24:00:00",
                            "24/05/17,14:03:00\"\r\nAT+CPBW=1", "24/05/17 14:03:00",
                            "24/05/17,14:03:0a", "24/05/17,14:03:00*04"})
        EXPECT_FALSE(IsValidClockText(bad)) << bad;
}

TEST(IndexRangeParsers, ReadRingingAppointmentAndMessageRanges) {
    const char* srtc = "\r\n^SRTC: (0-41),(0-4)\r\n\r\nOK\r\n";
    auto tones = parseSrtcTest(srtc, false);
    // The flag picks the group: false reads (0-41), true reads (0-4).
    auto volumes = parseSrtcTest(srtc, true);
    ASSERT_TRUE(tones && volumes);
    EXPECT_EQ(tones->min, 0);
    EXPECT_EQ(tones->max, 41);
    EXPECT_EQ(volumes->max, 4);
    EXPECT_FALSE(parseSrtcTest("\r\nOK\r\n", false));

    auto vcs = parseSbnrTestVcs("^SBNR: (\"bmp\",(0-1)),(\"mid\",(0-9)),(\"vcs\",(0-99))");
    ASSERT_TRUE(vcs);
    // The phone reports 0-99, but the lower end comes out as 1.
    EXPECT_EQ(vcs->min, 1);
    EXPECT_EQ(vcs->max, 99);
    EXPECT_FALSE(parseSbnrTestVcs("^SBNR: (\"bmp\",(0-1))"));

    // The total is the second number after the first memory name, so 20 and not 5.
    EXPECT_EQ(parseCpmsReadTotal("\r\n+CPMS: \"MT\",5,20,\"MT\",5,20,\"MT\",5,20\r\n"), 20);
    EXPECT_EQ(parseCpmsReadTotal("\r\n+CPMS: \"MT\",5\r\n"), std::nullopt);
}

}  // namespace
}  // namespace fonexor
