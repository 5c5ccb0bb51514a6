// fonexorctl pdu, run as a process: offline decoding and encoding, no server involved.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/RunCommand.h"

namespace fonexor {
namespace {

using Json = nlohmann::json;

// json holds a discarded value when the command's output is not valid JSON.
struct Result {
    int exitCode = -1;
    Json json;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs "fonexorctl --json pdu ARGS", with `input` on its standard input.
Result Pdu(std::initializer_list<std::string> args, const std::string& input = "") {
    // printf '%s' hands the input over without interpreting percent signs or backslashes in it.
    // With the default empty input the command meets end of file at once instead of waiting on the
    // terminal.
    std::string cmd = "printf '%s' " + Quote(input) + " | " + test::BuildDir() +
                      "/apps/fonexorctl/fonexorctl --json pdu";
    for (const std::string& a : args) cmd += " " + Quote(a);
    const test::CommandResult run = test::RunCommand(cmd + " 2>/dev/null");
    // The false argument turns off parse exceptions, so broken output ends in a failed check
    // rather than an exception.
    return {run.exitCode, Json::parse(run.output, nullptr, false)};
}

constexpr const char* kDeliver = "07919471227203F0040C9194711234567800004250711203448005C8329BFD06";
constexpr const char* kConcatPart =
    "07919471227203F0440C9194711234567800004250711203448009050003CC02019069";
constexpr const char* kSubmit = "07919471227203F011000C9194711132547600000B05C8329BFD06";

// The middle PDU is cut short on purpose. It must take its own place in the list as an error and
// set exit code 1, while the messages on both sides are still decoded.
TEST(FonexorctlPdu, DecodesEveryFieldAndReportsABadPduWithoutLosingTheOthers) {
    const Result r = Pdu({"decode", kDeliver, "0791FF", kConcatPart});
    EXPECT_EQ(r.exitCode, 1);
    const Json& m = r.json["messages"];
    // Stops before the indexing below, because reading past the end of a const JSON array is
    // undefined.
    ASSERT_EQ(m.size(), 3u) << r.json.dump();
    EXPECT_EQ(m[0]["type"], "deliver");
    EXPECT_EQ(m[0]["smsc"], "+49172227300");
    // Digits are stored in swapped pairs: 94 71 12 34 56 78 reads as 49 17 21 43 65 87.
    EXPECT_EQ(m[0]["number"], "+491721436587");
    EXPECT_EQ(m[0]["number_type"], "international (0x91)");
    // The same swapping gives the date and time, and the last pair, 80, gives 08 quarter hours,
    // which is +02:00.
    EXPECT_EQ(m[0]["timestamp"], "2024-05-17 21:30:44 +02:00");
    EXPECT_EQ(m[0]["coding"], "gsm7");
    EXPECT_EQ(m[0]["text"], "Hello");
    EXPECT_EQ(m[1]["error"]["name"], "ATC_E_INVALIDPDU");
    // The user data header 05 00 03 CC 02 01 carries reference CC, two parts in total and part 1.
    // It must not show up in the text.
    EXPECT_EQ(m[2]["concat_reference"], 0xCC);
    EXPECT_EQ(m[2]["concat_part"], 1);
    EXPECT_EQ(m[2]["concat_total"], 2);
    EXPECT_EQ(m[2]["text"], "Hi");
}

TEST(FonexorctlPdu, ReadsListingLinesFromStandardInput) {
    // The listing line yields no message of its own but gives index 3 to the PDU after it. The mix
    // of CRLF and LF checks that both line ends are accepted.
    const std::string input =
        std::string("+CMGL: 3,1,,24\r\n") + kDeliver + "\r\n" + kSubmit + "\n";
    const Result r = Pdu({"decode"}, input);
    EXPECT_EQ(r.exitCode, 0);
    const Json& m = r.json["messages"];
    ASSERT_EQ(m.size(), 2u) << r.json.dump();
    EXPECT_EQ(m[0]["index"], 3);
    EXPECT_EQ(m[1]["type"], "submit");
    // The validity octet 0B is 11, and (11 + 1) * 5 minutes is one hour.
    EXPECT_EQ(m[1]["validity"], "1h");
}

TEST(FonexorctlPdu, EncodesASubmit) {
    Result r =
        Pdu({"encode", "--to", "+49 171 1234567", "--text", "Hello", "--smsc", "+49172227300"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.json["pdu"], kSubmit);
    // The length leaves out the service centre part: 27 octets in all, less its 8, gives 19.
    // AT+CMGS takes the same number.
    EXPECT_EQ(r.json["tpdu_length"], 19);
    EXPECT_EQ(r.json["command"], "AT+CMGS=19");

    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, so \x9F and e would merge into one escape.
    r = Pdu({"encode", "--to", "0171", "--text",
             "Gr\xC3\xBC\xC3\x9F"
             "e \xE2\x82\xAC",
             "--validity", "2d"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.json["validity"], "2d");
    EXPECT_EQ(r.json["text"],
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC");
    // The leading 00 means no service centre was given. Then 04 counts the digits, 81 marks a
    // number without a plus, and 1017 is 0171 in swapped pairs.
    EXPECT_EQ(r.json["pdu"].get<std::string>().substr(0, 14), "00110004811017");
}

TEST(FonexorctlPdu, RefusesWhatCannotBeEncoded) {
    struct Case {
        const char* what;
        // Only refers to its strings. They live as long as the cases array because the rows are
        // brace-initialised in place; a list returned from a helper would dangle.
        std::initializer_list<std::string> args;
    };
    // One character more than the 160 that fit in a single 7-bit message.
    const std::string tooLong(161, 'a');
    const Case cases[] = {
        {"quote in the number", {"encode", "--to", "1\",129,\"x", "--text", "hi"}},
        {"CR in the number", {"encode", "--to", "0171\r", "--text", "hi"}},
        {"text too long", {"encode", "--to", "0171", "--text", tooLong}},
        {"bad validity", {"encode", "--to", "0171", "--text", "hi", "--validity", "3x"}},
        {"no text", {"encode", "--to", "0171"}},
        {"decode option on encode", {"encode", "--to", "0171", "--text", "hi", "--status", "2"}},
    };
    for (const auto& c : cases) {
        const Result r = Pdu(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.what;
        // Refusals are reported as JSON on stdout too. contains is false for a discarded value, so
        // unreadable output fails here as well.
        EXPECT_TRUE(r.json.contains("error")) << c.what;
    }
}

}  // namespace
}  // namespace fonexor
