#include <gtest/gtest.h>

#include "AtEngine.h"
#include "Faults.h"

namespace fonexor::phonesim {
namespace {

std::string describe(const std::vector<AtCommand>& commands) {
    static const char* kinds[] = {"exec", "read", "test", "set"};
    std::string out;
    for (const auto& c : commands) {
        if (!out.empty()) out += " | ";
        out += c.name + " " + kinds[static_cast<int>(c.kind)];
        if (!c.args.empty()) out += " [" + c.args + "]";
    }
    return out;
}

TEST(AnAtCommandLine, SplitsIntoCommandsAsV250Writes) {
    struct Case {
        const char* body;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"E0V1", "E exec [0] | V exec [1]"},
        {"e0", "E exec [0]"},
        {"+CMEE=1;+CGMM", "+CMEE set [1] | +CGMM exec"},
        {"+cpbr=?", "+CPBR test"},
        {"+CSCS?", "+CSCS read"},
        {"+CPBW=1,\"12;3\",129,\"a;b\";+CGMI", "+CPBW set [1,\"12;3\",129,\"a;b\"] | +CGMI exec"},
        {"^SGDI=VAVODI", "^SGDI set [VAVODI]"},
        {"&F", "&F exec"},
        {"S3?", "S read [3]"},
        {"S0=2", "S set [0=2]"},
        {"D+4912345;", "D set [+4912345;]"},
        {"Z E1", "Z exec | E exec [1]"},
    };
    for (const auto& c : cases) {
        std::vector<AtCommand> out;
        ASSERT_TRUE(AtEngine::parseLine(c.body, out)) << c.body;
        EXPECT_EQ(describe(out), c.expected) << c.body;
    }
}

TEST(AnAtCommandLine, HandsRawParametersOverUntouched) {
    std::vector<AtCommand> out;
    ASSERT_TRUE(AtEngine::parseLine("^WSWE=6,a\";b,c,3,123", out, {"^WSWE"}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].args, "6,a\";b,c,3,123");
    out.clear();
    EXPECT_FALSE(AtEngine::parseLine("^WSWE=6,a\";b,c,3,123", out)) << "quoted parsing otherwise";
}

TEST(AnAtCommandLine, RefusesMalformedLines) {
    for (const char* body : {"+CPBW=1,\"open", "+", "&", "S3", "S=1", "=1", "E0\x01"}) {
        std::vector<AtCommand> out;
        EXPECT_FALSE(AtEngine::parseLine(body, out)) << body;
    }
}

TEST(AGlobPattern, MatchesCommandsCaseInsensitively) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"+CGMR", "+cgmr", true},
        {"+CGMR", "+CGMR=1", false},
        {"+CPBR=*", "+CPBR=1,10", true},
        {"+CPBR=*", "+CPBR", false},
        {"*", "", true},
        {"+CPB?=*", "+CPBW=1", true},
        {"*MGS*", "+CMGS=23", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(globMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(FaultCommands, ApplyOrExplainWhyNot) {
    Faults f;
    EXPECT_EQ(f.configure("silence on"), "");
    EXPECT_TRUE(f.silent);
    EXPECT_EQ(f.configure("ring 0,12,5"), "");
    EXPECT_EQ(f.ringOffsets, (std::vector<std::size_t>{0, 5, 12}));
    EXPECT_EQ(f.configure("split 3 40"), "");
    EXPECT_EQ(f.splitBytes, 3u);
    EXPECT_EQ(f.splitDelay.count(), 40);
    EXPECT_EQ(f.configure("split at 30,11 100"), "");
    EXPECT_EQ(f.splitOffsets, (std::vector<std::size_t>{11, 30}));
    EXPECT_EQ(f.splitBytes, 0u) << "one split mode at a time";
    EXPECT_EQ(f.configure("delay 250 +CPBR=*"), "");
    ASSERT_EQ(f.commandDelays.size(), 1u);
    EXPECT_EQ(f.commandDelays[0].second.count(), 250);
    EXPECT_EQ(f.replyDelay.count(), 0) << "a command delay leaves the others alone";
    EXPECT_EQ(f.configure("error +CPBR=* cms 321 2"), "");
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_EQ(f.errors[0].kind, ForcedError::Kind::Cms);
    EXPECT_EQ(f.errors[0].code, 321);
    EXPECT_EQ(f.errors[0].remaining, 2);
    EXPECT_EQ(f.configure("urc every +CREG: 1"), "");
    EXPECT_EQ(f.urcEvery, (std::vector<std::string>{"+CREG: 1"}));
    EXPECT_EQ(f.configure("urc +CMTI: \"SM\",3"), "");
    EXPECT_EQ(f.urcOnce.front(), "+CMTI: \"SM\",3");
    EXPECT_EQ(f.configure("speeds 19200,115200"), "");
    EXPECT_TRUE(f.acceptsSpeed(19200));
    EXPECT_FALSE(f.acceptsSpeed(57600));

    EXPECT_EQ(f.configure("log replies"), "");
    EXPECT_EQ(f.configure("clear"), "");
    EXPECT_TRUE(f.logReplies) << "clear keeps the logging";
    EXPECT_FALSE(f.silent);
    EXPECT_TRUE(f.ringOffsets.empty());
    EXPECT_TRUE(f.errors.empty());
    EXPECT_TRUE(f.urcEvery.empty());
    EXPECT_FALSE(f.acceptsSpeed(57600)) << "clear keeps the persona's speeds";

    for (const char* bad : {"silence maybe", "ring x", "split 0 10", "delay -5", "error +CGMR cme",
                            "error +CGMR cme 10 0", "error +CGMR bogus", "speeds 0",
                            "speeds 9600,x", "stall", "urc", "explode", "delay 5 a b",
                            "split at x 5", "split at 0 5", "split at 5", "log everything"}) {
        Faults g;
        EXPECT_NE(g.configure(bad), "") << bad;
    }
}

}  // namespace
}  // namespace fonexor::phonesim
