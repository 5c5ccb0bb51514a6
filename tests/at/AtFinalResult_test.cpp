/*
 * Checks the scan that decides whether the bytes received so far hold the awaited end, an error
 * line, or neither yet. One table of replies drives two parameterised tests, the first on whole
 * replies and the second on every split into two pieces. Two plain tests cover the position where
 * a final line ends and the number taken from an error line.
 */
#include "at/AtFinalResult.h"

#include <gtest/gtest.h>

#include <string>

namespace fonexor {
namespace {

struct FinalCase {
    const char* name;
    std::string data;
    // Null means that any data at all completes the read.
    const char* expected;
    AtFinalState state;
    // Compared with the table only when the state is Error, where 0 stands for an error line
    // without a number.
    int32_t phoneError;
};

// +CMS errors 1 and 21 are expected as 769 and 770, which keeps them apart from +CME errors with
// the same numbers, while 304 and 322 stay as they are.
const FinalCase kCases[] = {
    {"ok", "\r\nOK\r\n", "OK\r", AtFinalState::Response, 0},
    {"ok after info", "\r\n+CBC: 0,75\r\n\r\nOK\r\n", "OK\r", AtFinalState::Response, 0},
    {"echoed command", "AT+CGMM\r\r\nGPHONE1\r\n\r\nOK\r\n", "OK\r", AtFinalState::Response, 0},
    {"ok without line end yet", "\r\nGPHONE1\r\n\r\nOK", "OK\r", AtFinalState::NotYet, 0},
    {"bare error", "\r\nERROR\r\n", "OK\r", AtFinalState::Error, 0},
    {"cme", "\r\n+CME ERROR: 10\r\n", "OK\r", AtFinalState::Error, 10},
    {"cms 322", "\r\n+CMS ERROR: 322\r\n", "OK\r", AtFinalState::Error, 322},
    {"cms 1 renumbered", "\r\n+CMS ERROR: 1\r\n", "OK\r", AtFinalState::Error, 769},
    {"cms 21 renumbered", "\r\n+CMS ERROR: 21\r\n", "OK\r", AtFinalState::Error, 770},
    {"cme 21 stays", "\r\n+CME ERROR: 21\r\n", "OK\r", AtFinalState::Error, 21},
    {"verbose cme text", "\r\n+CME ERROR: SIM not inserted\r\n", "OK\r", AtFinalState::Error, 0},
    {"error word in data", "\r\n+CPBR: 1,\"123\",129,\"ERROR\"\r\n", "OK\r", AtFinalState::NotYet,
     0},
    {"error word in data then ok", "\r\n+CPBR: 1,\"123\",129,\"ERROR\"\r\n\r\nOK\r\n", "OK\r",
     AtFinalState::Response, 0},
    {"ok inside data", "\r\n+CPBR: 1,\"OK\",129,\"OK\"\r\n", "OK\r", AtFinalState::NotYet, 0},
    {"error line inside a name is no line", "\r\n+SPBR: \"x\r", "OK\r", AtFinalState::NotYet, 0},
    {"unsolicited before error", "\r\n+CMTI: \"SM\",3\r\n\r\n+CME ERROR: 10\r\n", "OK\r",
     AtFinalState::Error, 10},
    {"prompt", "\r\n> ", "> ", AtFinalState::Response, 0},
    {"prompt not yet", "\r\n>", "> ", AtFinalState::NotYet, 0},
    {"prompt refused", "\r\n+CMS ERROR: 304\r\n", "> ", AtFinalState::Error, 304},
    {"any data", "x", nullptr, AtFinalState::Response, 0},
    {"no data", "", nullptr, AtFinalState::NotYet, 0},
    {"lone LF line ends", "\nOK\n", "OK\r", AtFinalState::Response, 0},
};

class FinalRecognition : public testing::TestWithParam<FinalCase> {};

TEST_P(FinalRecognition, DecidesOnWholeLinesOnly) {
    const FinalCase& c = GetParam();
    AtFinal f = RecogniseFinal(c.data, c.expected);
    EXPECT_EQ(f.state, c.state);
    if (c.state == AtFinalState::Error) {
        EXPECT_EQ(f.phoneError, c.phoneError);
    }
}

// The same reply in two pieces, split at every byte: the second scan resumes where the first
// stopped and must decide as a scan of the whole does.
TEST_P(FinalRecognition, GivesTheSameAnswerForEverySplit) {
    const FinalCase& c = GetParam();
    const AtFinal whole = RecogniseFinal(c.data, c.expected);
    for (size_t cut = 1; cut < c.data.size(); ++cut) {
        AtFinal f = RecogniseFinal(std::string_view(c.data).substr(0, cut), c.expected);
        // Cutting "\r\nOK\r\n" at 4 leaves "\r\nOK", which is undecided because the line has not
        // ended; the second scan starts at f.resume and must find the OK. If the first piece
        // already decides, its answer is compared as it is.
        if (f.state == AtFinalState::NotYet) f = RecogniseFinal(c.data, c.expected, f.resume);
        EXPECT_EQ(f.state, whole.state) << "cut at " << cut;
        EXPECT_EQ(f.phoneError, whole.phoneError) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, FinalRecognition, testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "cms 322" becomes "cms_322". Names must stay distinct after the
                             // replacement.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(FinalRecognition, EndsJustPastTheFinalLine) {
    const std::string reply = "\r\nGPHONE1\r\n\r\nOK\r\nlate";
    AtFinal f = RecogniseFinal(reply, "OK\r");
    ASSERT_EQ(f.state, AtFinalState::Response);
    // The final line ends at offset 17, after its own line feed, so bytes that follow it are not
    // swallowed.
    EXPECT_EQ(reply.substr(f.end), "late");
}

TEST(FinalRecognition, ParsesTheErrorLineNotTheFirstColon) {
    EXPECT_EQ(ParseFinalErrorCode("\r\n+CPBR: 1,\"a\"\r\n+CME ERROR: 22\r\n"), 22);
    EXPECT_EQ(ParseFinalErrorCode("\r\n+CMS ERROR: 21"), 770);
    // -1 says that no error line was found; the quoted word is only data.
    EXPECT_EQ(ParseFinalErrorCode("\r\n+CPBR: 1,\"ERROR\"\r\n\r\nOK\r\n"), -1);
    EXPECT_EQ(ParseFinalErrorCode(""), -1);
}

}  // namespace
}  // namespace fonexor
