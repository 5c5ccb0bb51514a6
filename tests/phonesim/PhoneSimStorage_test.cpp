// Phonebooks, message storages and the SIM's passwords, driven over the pty.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "TermiosClient.h"
#include "support/PhoneSimProcess.h"

namespace fonexor::test {
namespace {

using nlohmann::json;

// Received "hello" from +491711235467 and the same text stored for sending.
const std::string kDeliver = "07919471227203F0040C9194711132547600005210714130000005C8329BFD06";
const std::string kSubmit = "07919471227203F011000C9194711132547600000B05C8329BFD06";

class APhoneWithStorage : public ::testing::Test {
  protected:
    void start(const std::string& state = "{}") {
        sim = std::make_unique<PhoneSimProcess>(PhoneSimConfig{.stateJson = state});
        sim->start();
        client = std::make_unique<TermiosClient>(sim->ptyPath());
        ASSERT_EQ(client->command("ATE0\r"), "ATE0\r\r\nOK\r\n");
        ASSERT_EQ(client->command("AT+CMEE=1\r"), "\r\nOK\r\n");
    }
    std::string at(const std::string& line) { return client->command(line + "\r"); }
    json state() { return json::parse(sim->stateJson()); }

    std::unique_ptr<PhoneSimProcess> sim;
    std::unique_ptr<TermiosClient> client;
};

TEST_F(APhoneWithStorage, KeepsGsmNamesWithEveryEscapeCharacterIntact) {
    start();
    ASSERT_EQ(at("AT^SPBS=\"ME\""), "\r\nOK\r\n");
    // Every character of the extension table, sent as escape + code the way a PC quotes it;
    // plus the quoted-string escapes of the codes that cannot stand in a command line.
    std::string name = "\\1B\x14\\1B(\\1B)\\1B/\\1B<\\1B=\\1B>\\1B@\\1Be\\22\\5C\\00";
    ASSERT_EQ(at("AT+CPBW=7,\"+491711234567\",145,\"" + name + "\""), "\r\nOK\r\n");
    // Read back as raw GSM codes: the phone does not quote its own output.
    const char raw[] =
        "\x1b\x14\x1b(\x1b)\x1b/\x1b<\x1b=\x1b>\x1b@\x1b"
        "e\"\\";
    std::string codes(raw, sizeof raw - 1);
    codes += '\0';
    EXPECT_EQ(at("AT+CPBR=7"),
              "\r\n+CPBR: 7,\"+491711234567\",145,\"" + codes + "\"\r\n\r\nOK\r\n");
    EXPECT_EQ(state()["phonebooks"]["ME"]["entries"][0]["text"], "^{}\\[~]|\u20ac\"\u00d6@");
    ASSERT_EQ(at("AT+CSCS=\"UCS2\""), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+CPBR=7"),
              "\r\n+CPBR: 7,\"+491711234567\",145,"
              "\"005E007B007D005C005B007E005D007C20AC002200D60040\"\r\n\r\nOK\r\n");
}

TEST_F(APhoneWithStorage, EnforcesTheLimitsOfEachStore) {
    start(R"({"phonebooks": {"SM": {"size": 3, "text_length": 6, "number_length": 8}}})");
    ASSERT_EQ(at("AT+CPBS=\"SM\""), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+CPBR=?"), "\r\n+CPBR: (1-3),8,6\r\n\r\nOK\r\n");
    struct Case {
        const char* command;
        const char* reply;
    } cases[] = {
        {"AT+CPBW=4,\"1\",129,\"A\"", "\r\n+CME ERROR: 21\r\n"},
        {"AT+CPBW=0,\"1\",129,\"A\"", "\r\n+CME ERROR: 21\r\n"},
        {"AT+CPBW=1,\"123456789\",129,\"A\"", "\r\n+CME ERROR: 26\r\n"},
        {"AT+CPBW=1,\"+12345678\",145,\"A\"", "\r\nOK\r\n"},
        {"AT+CPBW=1,\"12a\",129,\"A\"", "\r\n+CME ERROR: 27\r\n"},
        {"AT+CPBW=1,\"1\",129,\"ABCDEFG\"", "\r\n+CME ERROR: 24\r\n"},
        {"AT+CPBW=1,\"1\",129,\"ABC\\1B<\\1B>\"", "\r\n+CME ERROR: 24\r\n"},
        {"AT+CPBW=1,\"1\",127,\"A\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CPBW=,\"1\",129,\"first\"", "\r\nOK\r\n"},
        {"AT+CPBW=,\"2\",129,\"second\"", "\r\nOK\r\n"},
        {"AT+CPBW=,\"4\",129,\"fourth\"", "\r\n+CME ERROR: 20\r\n"},
        {"AT+CPBR=2,4", "\r\n+CME ERROR: 21\r\n"},
        {"AT+CPBR=3,2", "\r\n+CME ERROR: 21\r\n"},
        {"AT+CPBR=1,3",
         "\r\n+CPBR: 1,\"+12345678\",145,\"A\"\r\n+CPBR: 2,\"1\",129,\"first\"\r\n"
         "+CPBR: 3,\"2\",129,\"second\"\r\n\r\nOK\r\n"},
        {"AT+CPBW=2", "\r\nOK\r\n"},
        {"AT+CPBR=2", "\r\nOK\r\n"},
        {"AT+CPBW=,\"3\",,\"third\"", "\r\nOK\r\n"},
        {"AT+CPBS=\"XX\"", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CPBS=\"LD\"", "\r\nOK\r\n"},
        {"AT+CPBW=1,\"1\",129,\"A\"", "\r\n+CME ERROR: 3\r\n"},
        {"AT+CPBS=\"ME\"", "\r\nOK\r\n"},
        {"AT+CSCS=\"UCS2\"", "\r\nOK\r\n"},
        {"AT+CPBW=1,\"1\",129,\"004\"", "\r\n+CME ERROR: 25\r\n"},
        {"AT+CPBW=1,\"1\",129,\"041F04400438\"", "\r\nOK\r\n"},
        {"AT+CSCS=\"GSM\"", "\r\nOK\r\n"},
        {"AT+CPBR=1", "\r\n+CPBR: 1,\"1\",129,\"???\"\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.command), c.reply) << c.command;
    // "+12345678" counts 8 digits; "third" took the freed index and a national number's type.
    auto sm = state()["phonebooks"]["SM"]["entries"];
    ASSERT_EQ(sm.size(), 3u);
    EXPECT_EQ(sm[1]["text"], "third");
    EXPECT_EQ(sm[1]["type"], 129);
    EXPECT_EQ(state()["phonebooks"]["ME"]["entries"][0]["text"], "\u041f\u0440\u0438");
}

TEST_F(APhoneWithStorage, ReadsAndRewritesAFullUcs2BookUnchanged) {
    json entries = json::array();
    for (int i = 1; i <= 500; ++i)
        entries.push_back({{"index", i},
                           {"number", fmt::format("+49171{:07d}", i)},
                           {"text", fmt::format("\u0416\u0443\u043a {}", i)}});
    json seed = {{"phonebooks", {{"ME", {{"size", 500}, {"entries", entries}}}}}};
    start(seed.dump());
    json before = state()["phonebooks"]["ME"];
    ASSERT_EQ(at("AT^SPBS=\"ME\""), "\r\nOK\r\n");
    ASSERT_EQ(at("AT+CSCS=\"UCS2\""), "\r\nOK\r\n");
    std::string reply = client->command("AT+CPBR=1,500\r", std::chrono::seconds(10));
    ASSERT_TRUE(reply.ends_with("\r\n\r\nOK\r\n"));
    std::vector<std::string> lines;
    for (std::size_t at = reply.find("+CPBR: "); at != std::string::npos;
         at = reply.find("+CPBR: ", at + 1))
        lines.push_back(reply.substr(at, reply.find("\r\n", at) - at));
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines[0], "+CPBR: 1,\"+491710000001\",145,\"04160443043A00200031\"");
    for (const auto& line : lines) {
        // "+CPBR: i,..." -> "AT+CPBW=i,..."
        ASSERT_EQ(at("AT+CPBW=" + line.substr(7)), "\r\nOK\r\n") << line;
    }
    EXPECT_EQ(state()["phonebooks"]["ME"], before);
}

TEST_F(APhoneWithStorage, GuardsFixedDiallingWithPin2AndItsCounters) {
    start(R"({"sim": {"pin2": "1111", "puk2": "22223333"}})");
    ASSERT_EQ(at("AT^SPBS=\"FD\""), "\r\nOK\r\n");
    struct Step {
        const char* command;
        const char* reply;
    } steps[] = {
        {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT^SPIC", "\r\n+CME ERROR: 3\r\n"},
        {"AT+CPIN=\"1111\"", "\r\n+CME ERROR: 3\r\n"},
        {"AT+CPBR=1,20", "\r\nOK\r\n"},  // reading needs no PIN2
        {"AT+CPBW=1,\"112\",129,\"A\"", "\r\n+CME ERROR: 17\r\n"},
        {"AT+CPIN?", "\r\n+CPIN: SIM PIN2\r\n\r\nOK\r\n"},
        {"AT^SPIC", "\r\n^SPIC: 3\r\n\r\nOK\r\n"},
        {"AT+CPIN=\"9999\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT^SPIC", "\r\n^SPIC: 2\r\n\r\nOK\r\n"},
        {"AT+CPIN=\"1111\"", "\r\nOK\r\n"},
        {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CPBW=1,\"112\",129,\"A\"", "\r\nOK\r\n"},
        {"AT+CPWD=?", "\r\n+CPWD: (\"SC\",8),(\"P2\",8)\r\n\r\nOK\r\n"},
        {"AT+CPWD=\"P2\",\"0000\",\"4444\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPWD=\"P2\",\"0000\",\"4444\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPWD=\"P2\",\"0000\",\"4444\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT^SPIC=\"P2\"", "\r\n^SPIC: 0\r\n\r\nOK\r\n"},
        {"AT+CPWD=\"P2\",\"1111\",\"4444\"", "\r\n+CME ERROR: 18\r\n"},
    };
    for (const auto& s : steps) EXPECT_EQ(at(s.command), s.reply) << s.command;
    // PIN2 stays given for this session although its counter ran out; a fresh session would
    // need PUK2. Take the card's view from its state.
    EXPECT_EQ(state()["sim"]["pin2_attempts"], 0);
    EXPECT_EQ(state()["phonebooks"]["FD"]["entries"][0]["number"], "112");
}

TEST_F(APhoneWithStorage, UnblocksPin2WithPuk2) {
    start(R"({"sim": {"pin2": "1111", "puk2": "22223333", "pin2_attempts": 1}})");
    ASSERT_EQ(at("AT^SPBS=\"FD\""), "\r\nOK\r\n");
    struct Step {
        const char* command;
        const char* reply;
    } steps[] = {
        {"AT+CPBW=5,\"1234\",,\"test\"", "\r\n+CME ERROR: 17\r\n"},
        {"AT+CPIN=\"0000\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN?", "\r\n+CPIN: SIM PUK2\r\n\r\nOK\r\n"},
        {"AT+CPBW=5,\"1234\",,\"test\"", "\r\n+CME ERROR: 18\r\n"},
        {"AT^SPIC", "\r\n^SPIC: 10\r\n\r\nOK\r\n"},
        {"AT+CPIN=\"22223333\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CPIN=\"22220000\",\"4321\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT^SPIC", "\r\n^SPIC: 9\r\n\r\nOK\r\n"},
        // A quote inside a PUK unbalances the line: refused before it reaches the card.
        {"AT+CPIN=\"2222\\\"3333\",\"4321\"", "\r\nERROR\r\n"},
        {"AT+CPIN=\"22223333\",\"4321\"", "\r\nOK\r\n"},
        {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CPBW=5,\"1234\",,\"test\"", "\r\nOK\r\n"},
    };
    for (const auto& s : steps) EXPECT_EQ(at(s.command), s.reply) << s.command;
    EXPECT_EQ(state()["sim"]["pin2_attempts"], 3);
    EXPECT_EQ(state()["sim"]["puk2_attempts"], 10);
}

TEST_F(APhoneWithStorage, LocksItsStoresUntilTheSimPinIsGiven) {
    start(R"({"sim": {"pin_required": true, "pin": "4711"}})");
    EXPECT_EQ(at("AT+CGMM"), "\r\nGPHONE1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CPIN?"), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CPBR=1,5"), "\r\n+CME ERROR: 11\r\n");
    EXPECT_EQ(at("AT+CMGL=4"), "\r\n+CMS ERROR: 311\r\n");
    EXPECT_EQ(at("AT+CIMI"), "\r\n+CME ERROR: 11\r\n");
    EXPECT_EQ(at("AT+CPIN=\"4711\""), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+CPBR=1,5"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+CIMI"), "\r\n262011234567890\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CLCK=\"SC\",2"), "\r\n+CLCK: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CLCK=\"SC\",0,\"0000\""), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(at("AT+CLCK=\"SC\",0,\"4711\""), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+CLCK=\"SC\",2"), "\r\n+CLCK: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CLCK=\"FD\",2"), "\r\n+CLCK: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CLCK=\"AO\",2"), "\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ(state()["sim"]["pin_attempts"], 3) << "the right PIN restores the counter";
    EXPECT_FALSE(sim->logContains("4711"));
}

TEST_F(APhoneWithStorage, ListsReadsAndMarksMessagesInEveryStorage) {
    json seed = {
        {"messages",
         {{"SM", {{"size", 5}, {"messages", {{{"index", 2}, {"status", 0}, {"pdu", kDeliver}}}}}},
          {"ME",
           {{"size", 10},
            {"messages",
             {{{"index", 1}, {"status", 1}, {"pdu", kDeliver}},
              {{"index", 4}, {"status", 2}, {"pdu", kSubmit}}}}}}}}};
    start(seed.dump());
    const std::string d = kDeliver, s = kSubmit;
    struct Step {
        std::string command;
        std::string reply;
    } steps[] = {
        {"AT+CMGF=0", "\r\nOK\r\n"},
        {"AT+CMGF=1", "\r\n+CMS ERROR: 303\r\n"},
        {"AT+CPMS=\"MT\",\"MT\"", "\r\n+CPMS: 3,15,3,15,3,15\r\n\r\nOK\r\n"},
        {"AT+CPMS?", "\r\n+CPMS: \"MT\",3,15,\"MT\",3,15,\"MT\",3,15\r\n\r\nOK\r\n"},
        {"AT^SMGL=4", "\r\n^SMGL: 2,0,,24\r\n" + d + "\r\n^SMGL: 6,1,,24\r\n" + d +
                          "\r\n^SMGL: 9,2,,19\r\n" + s + "\r\n\r\nOK\r\n"},
        {"AT^SMGL=0", "\r\n^SMGL: 2,0,,24\r\n" + d + "\r\n\r\nOK\r\n"},
        {"AT+CMGL=0", "\r\n+CMGL: 2,0,,24\r\n" + d + "\r\n\r\nOK\r\n"},
        {"AT+CMGL=0", "\r\nOK\r\n"},
        {"AT+CMGL=2", "\r\n+CMGL: 9,2,,19\r\n" + s + "\r\n\r\nOK\r\n"},
        {"AT+CPMS=\"ME\",\"ME\"", "\r\n+CPMS: 2,10,2,10,3,15\r\n\r\nOK\r\n"},
        {"AT+CMGR=4", "\r\n+CMGR: 2,,19\r\n" + s + "\r\n\r\nOK\r\n"},
        {"AT+CMGR=2", "\r\n+CMS ERROR: 321\r\n"},
        {"AT+CMGR=11", "\r\n+CMS ERROR: 321\r\n"},
        {"AT+CMSS=4", "\r\n+CMSS: 1\r\n\r\nOK\r\n"},
        {"AT+CMGL=3", "\r\n+CMGL: 4,3,,19\r\n" + s + "\r\n\r\nOK\r\n"},
        {"AT+CMGD=1", "\r\nOK\r\n"},
        {"AT+CMGL=4", "\r\n+CMGL: 4,3,,19\r\n" + s + "\r\n\r\nOK\r\n"},
        {"AT+CPMS=\"XX\"", "\r\n+CMS ERROR: 302\r\n"},
        {"AT+CSCA?", "\r\n+CSCA: \"+49172227300\",145\r\n\r\nOK\r\n"},
        {"AT+CSCA=\"+4917\\\"\"", "\r\nERROR\r\n"},
        {"AT+CSCA=\"+4917x\"", "\r\n+CMS ERROR: 302\r\n"},
        {"AT+CSCA=\"+491760000000\"", "\r\nOK\r\n"},
        {"AT+CSCA?", "\r\n+CSCA: \"+491760000000\",145\r\n\r\nOK\r\n"},
    };
    for (const auto& st : steps) EXPECT_EQ(at(st.command), st.reply) << st.command;
    json sent = state()["sent"];
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["pdu"], kSubmit);
}

TEST_F(APhoneWithStorage, StoresAndSendsPdusAfterThePrompt) {
    start(R"({"messages": {"SM": {"size": 1}, "ME": {"size": 2}}})");
    ASSERT_EQ(at("AT+CPMS=\"SM\",\"SM\""), "\r\n+CPMS: 0,1,0,1,0,3\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CMGW=19"), "\r\n> ");
    EXPECT_EQ(client->command(kSubmit + "\x1a"), "\r\n+CMGW: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CMGW=19"), "\r\n> ");
    EXPECT_EQ(client->command(kSubmit + "\x1a"), "\r\n+CMS ERROR: 322\r\n") << "the SIM is full";
    EXPECT_EQ(at("AT+CMGW=18"), "\r\n> ");
    EXPECT_EQ(client->command(kSubmit + "\x1a"), "\r\n+CMS ERROR: 304\r\n") << "length mismatch";
    EXPECT_EQ(at("AT+CMGW=19"), "\r\n> ");
    EXPECT_EQ(client->command("07919471227203F011000C91947111325476000\x1a"),
              "\r\n+CMS ERROR: 304\r\n");
    EXPECT_EQ(at("AT+CMGW=19"), "\r\n> ");
    EXPECT_EQ(client->command(kSubmit + "\x1b"), "\r\nOK\r\n") << "ESC cancels";
    EXPECT_EQ(at("AT+CMGS=19"), "\r\n> ");
    EXPECT_EQ(client->command(kSubmit + "\x1a"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CMGS=24"), "\r\n> ");
    EXPECT_EQ(client->command(kDeliver + "\x1a"), "\r\n+CMS ERROR: 304\r\n")
        << "only submits are sent";
    EXPECT_TRUE(sim->logContains("DATA " + kSubmit + "\\x1b"));

    json st = state();
    EXPECT_EQ(st["messages"]["SM"]["messages"].size(), 1u);
    EXPECT_EQ(st["messages"]["ME"]["messages"].size(), 0u);
    EXPECT_EQ(st["sent"].size(), 1u);
}

TEST_F(APhoneWithStorage, AnnouncesArrivingMessagesAndSpillsIntoThePhoneMemory) {
    start(R"({"messages": {"SM": {"size": 1}, "ME": {"size": 1}}})");
    EXPECT_EQ(sim->mustControl("deliver " + kDeliver), "SM 1");
    EXPECT_EQ(client->readFor(std::chrono::milliseconds(300)), "\r\n+CMTI: \"SM\",1\r\n");
    EXPECT_EQ(sim->mustControl("deliver " + kDeliver), "ME 1");
    EXPECT_EQ(client->readFor(std::chrono::milliseconds(300)), "\r\n+CMTI: \"ME\",1\r\n");
    EXPECT_EQ(sim->control("deliver " + kDeliver), "ERR memory full");
    EXPECT_EQ(sim->control("deliver " + kSubmit), "ERR not an SMS-DELIVER");
    EXPECT_EQ(at("AT+CMGL=0"), "\r\n+CMGL: 1,0,,24\r\n" + kDeliver + "\r\n+CMGL: 2,0,,24\r\n" +
                                   kDeliver + "\r\n\r\nOK\r\n");
}

TEST_F(APhoneWithStorage, RefusesToSendWithoutAServiceCentre) {
    start(R"({"smsc": null})");
    // The same submit without its own service-centre address.
    std::string bare = "00" + kSubmit.substr(16);
    EXPECT_EQ(at("AT+CMGS=19"), "\r\n> ");
    EXPECT_EQ(client->command(bare + "\x1a"), "\r\n+CMS ERROR: 330\r\n");
    EXPECT_EQ(at("AT+CMGS=19"), "\r\n> ");
    EXPECT_EQ(client->command(kSubmit + "\x1a"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
}

TEST_F(APhoneWithStorage, LosesNothingWhenItStallsInTheMiddleOfAListing) {
    json messages = json::array();
    for (int i = 1; i <= 200; ++i)
        messages.push_back({{"index", i}, {"status", 1}, {"pdu", kDeliver}});
    json seed = {{"messages", {{"ME", {{"size", 250}, {"messages", messages}}}}}};
    start(seed.dump());
    json before = state()["messages"];
    ASSERT_EQ(at("AT+CPMS=\"ME\",\"ME\""), "\r\n+CPMS: 200,250,200,250,200,270\r\n\r\nOK\r\n");
    sim->mustControl("stall 3000");
    std::string partial = client->command("AT^SMGL=4\r", std::chrono::milliseconds(800));
    EXPECT_EQ(partial.size(), 3000u);
    EXPECT_FALSE(TermiosClient::endsWithFinal(partial));
    EXPECT_EQ(state()["messages"], before);
}

}  // namespace
}  // namespace fonexor::test

namespace fonexor::test {
namespace {

TEST(ADectHandset, KeepsItsListsWithLengthPrefixedTexts) {
    PhoneSimProcess sim(
        {.persona = "velmy",
         .stateJson = R"({"dect_lists": {"NE": [{"name": "Alice", "number": "0301234",
                                          "anniversary": "0", "melody": 3}]}})"});
    sim.start();
    TermiosClient client(sim.ptyPath());
    ASSERT_EQ(client.command("ATE0\r"), "ATE0\r\r\nOK\r\n");
    ASSERT_EQ(client.command("AT+CMEE=1\r"), "\r\nOK\r\n");
    struct Step {
        const char* command;
        const char* reply;
    } steps[] = {
        {"AT^WPCS?", "\r\n^WPCS: 0\r\n\r\nOK\r\n"},
        {"AT^WSSL=?", "\r\n^WSSL: (\"NE\",\"TB\",\"EM\",\"WW\",\"FD\",\"AP\")\r\n\r\nOK\r\n"},
        {"AT^WSRE=?", "\r\n^WSRE: (16,24[0-1])\r\n\r\nOK\r\n"},
        {"AT^WSRE", "\r\n+CME ERROR: 3\r\n"},
        {"AT^WSSL=\"NE\"", "\r\nOK\r\n"},
        {"AT^WSWE=9,Bob, \"x\";,7,0309876,1,0,1,2,3,a;b", "\r\nOK\r\n"},
        {"AT^WSWE=4,Carl,2,12", "\r\nOK\r\n"},
        {"AT^WSWE=17,ABCDEFGHIJKLMNOPQ,1,1", "\r\n+CME ERROR: 24\r\n"},
        {"AT^WSWE=9,Bob,2,12", "\r\n+CME ERROR: 50\r\n"},
        {"AT^WSRE", "\r\n^WSRE: 5,Alice,7,0301234,1,0,0,3,0,\r\n\r\nOK\r\n"},
        {"AT^WSRE", "\r\n^WSRE: 9,Bob, \"x\";,7,0309876,1,0,1,2,3,a;b\r\n\r\nOK\r\n"},
        {"AT^WSRE", "\r\n^WSRE: 4,Carl,2,12,0,,0,0,0,\r\n\r\nOK\r\n"},
        {"AT^WSRE", "\r\nOK\r\n"},
        {"AT^WSSL", "\r\nOK\r\n"},
        {"AT^WSEL=\"TB\"", "\r\nOK\r\n"},
        {"AT^WSEL=\"QQ\"", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CPBR=1,5", "\r\nERROR\r\n"},
        {"AT+CMGL=4", "\r\nERROR\r\n"},
    };
    for (const auto& s : steps)
        EXPECT_EQ(client.command(std::string(s.command) + "\r"), s.reply) << s.command;
    auto ne = nlohmann::json::parse(sim.stateJson())["dect_lists"]["NE"];
    ASSERT_EQ(ne.size(), 3u);
    EXPECT_EQ(ne[1]["name"], "Bob, \"x\";");
    EXPECT_EQ(ne[1]["extra"], "a;b");
    EXPECT_EQ(client.command("AT^WSEL=\"NE\"\r"), "\r\nOK\r\n");
    EXPECT_TRUE(nlohmann::json::parse(sim.stateJson())["dect_lists"]["NE"].empty());
}

}  // namespace
}  // namespace fonexor::test
