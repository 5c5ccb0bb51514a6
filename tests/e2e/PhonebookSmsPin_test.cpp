// Phonebooks, short messages and PINs as a client meets them: the server activated on a private
// bus, the simulator on a pty, calls through the client library and fonexorctl.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "ServerSetup.h"
#include "automation/HResult.h"
#include "core/ConfigKeys.h"
#include "dbus/FonexorClient.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"
#include "support/PrivateBus.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

using dbus::CallError;
using dbus::FonexorClient;
using dbus::Json;

// Every seeded message carries this same PDU, so tests tell messages apart by storage and index,
// not by content.
constexpr const char* kDeliver = "07919471227203F0040C9194711234567800004250711203448005C8329BFD06";
// Combined with | into one filter: 100 | 0x10000 | 0x20000 is 196708. The two storage values also
// come back alone in enuStorage, naming the store a message was found in.
constexpr int32_t kSmAll = 100, kSmSm = 0x10000, kSmMe = 0x20000;

// The phone's state before each test. ME is full with 500 entries, numbered +491712000001 to
// +491712000500, while SM starts without entries. Each name holds a Cyrillic letter, which the GSM
// alphabet lacks, so these names survive only over UCS2. The 20 SIM and 180 phone messages add up
// to the 200 that the listing tests expect.
Json Seed() {
    Json book = Json::array();
    for (int i = 1; i <= 500; ++i)
        book.push_back({{"index", i},
                        {"number", "+49171" + std::to_string(2000000 + i)},
                        {"text", "\xD0\x98\xCE\xA3 " + std::to_string(i) + " \xE2\x82\xAC"}});
    Json sm = Json::array(), me = Json::array();
    for (int i = 1; i <= 20; ++i) sm.push_back({{"index", i}, {"status", 1}, {"pdu", kDeliver}});
    for (int i = 1; i <= 180; ++i) me.push_back({{"index", i}, {"status", 0}, {"pdu", kDeliver}});
    return {{"phonebooks",
             {{"ME", {{"size", 500}, {"first", 1}, {"text_length", 30}, {"entries", book}}},
              {"SM", {{"size", 250}, {"first", 1}, {"text_length", 30}}}}},
            {"messages",
             {{"SM", {{"size", 20}, {"messages", sm}}}, {"ME", {{"size", 250}, {"messages", me}}}}},
            {"sim", {{"pin2", "5678"}, {"puk2", "87654321"}, {"pin2_attempts", 3}}}};
}

class APhoneBehindTheServer : public ::testing::Test {
  protected:
    // The phone and its settings come before the bus, because the bus daemon passes its
    // environment on to the server it activates. CreateInstance then yields the object path that
    // Call uses for every request.
    void SetUp() override {
        dataHome = config.path() + "/data";
        ASSERT_NO_FATAL_FAILURE(test::PrepareServerForPhone(dataHome, sim));
        bus = std::make_unique<test::PrivateBus>(dataHome + "/dbus-1/services");
        bus->start();
        std::string error;
        client = FonexorClient::Connect(dbus::BusKind::Session, error);
        ASSERT_TRUE(client) << error;
        CallError e;
        ASSERT_EQ(client->CreateInstance(&path, &e), S_OK) << e.name << " " << e.message;
    }
    // Binds the server to the phone; the AT link reads the settings (PBUnicode) as it starts.
    void Bind(bool ucs2) {
        // Has to be written before ATCSelectPort, which brings up the link that reads it; a later
        // change would not reach this test's link.
        ASSERT_EQ(SettingsStore::FromEnvironment().Write(SettingsBranch::Machine,
                                                         config::kProductKey, config::kPBUnicode,
                                                         SettingValue::Dword(ucs2 ? 1 : 0)),
                  SettingsStatus::Ok);
        Json out;
        ASSERT_EQ(Call("IATC", "ATCSelectPort", Json::array({"COM1"}), &out), S_OK);
    }
    // Runs even when SetUp stopped half way, hence the checks on client and path. The object is
    // released while the client and the bus are still there to carry the call.
    void TearDown() override {
        if (client && !path.empty()) client->ReleaseObject(path);
        client.reset();
        bus.reset();
        unsetenv("XDG_DATA_HOME");
    }

    // Gives back the HRESULT alone; the name and message in the CallError are dropped, so tests
    // here judge calls by their code.
    HRESULT Call(const char* iface, const char* method, const Json& in, Json* out) {
        CallError e;
        return client->Call(path, iface, method, in, out, &e);
    }
    // Asks the simulator directly rather than the server, which makes it an independent witness of
    // what a call really changed.
    Json PhoneState() { return Json::parse(sim.stateJson()); }
    // Whether this test's phone got a command line holding `text`.
    bool Received(const std::string& text) const {
        for (const auto& line : sim.receivedCommands())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // fonexorctl with --json; its output parsed.
    Json Ctl(const std::string& args) {
        // Stderr is dropped so that only the JSON is parsed. With exceptions turned off, unusable
        // output gives a discarded value instead of a throw, and the assertions in the calling
        // test report it.
        const std::string text =
            test::RunCommand(test::BuildDir() + "/apps/fonexorctl/fonexorctl --json " + args +
                             " --port COM1 2>/dev/null")
                .output;
        return Json::parse(text, nullptr, false);
    }

    // Members are destroyed in reverse order, so the settings folder, which also contains
    // dataHome, outlives the simulator and the bus.
    test::ScopedConfigDir config;
    std::string dataHome;
    test::PhoneSimProcess sim{{.stateJson = Seed().dump(), .speeds = {"19200", "921600"}}};
    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<FonexorClient> client;
    std::string path;
};

TEST_F(APhoneBehindTheServer, ReadsA500EntryUcs2PhonebookWholeAndWritesItBackUnchanged) {
    Bind(true);
    const Json before = PhoneState()["phonebooks"]["ME"];
    Json out;
    // Book 2 is the one the simulator calls ME. The two -1 leave the range open, and the bounds
    // checked below show that all 500 entries came back in one table.
    ASSERT_EQ(Call("IATC", "ATCReadPhonebookEntries", Json::array({2, nullptr, -1, -1}), &out),
              S_OK);
    const Json table = out["pvPBEntries"];
    ASSERT_EQ(table["bounds"][0][1], 500);
    ASSERT_EQ(table["bounds"][1][1], 4);
    // Column 2 (names) starts after 2 x 500 cells: the row index runs fastest.
    const Json& name = table["values"][2 * 500 + 499];
    // A cell may arrive as a bare value or as an object with the value inside; both forms are
    // accepted.
    EXPECT_EQ(name.is_object() ? name["value"] : name, "\xD0\x98\xCE\xA3 500 \xE2\x82\xAC");
    // The table goes back exactly as it was received, so the reader's output must also be valid
    // input for the writer.
    ASSERT_EQ(Call("IATC", "ATCWritePhoneBookEntries", Json::array({2, table, ""}), &out), S_OK);
    EXPECT_EQ(PhoneState()["phonebooks"]["ME"], before);
}

TEST_F(APhoneBehindTheServer, NamesWithTheWholeEscapeTableRoundTripInGsm) {
    // The GSM alphabet on the wire.
    Bind(false);
    // In the GSM alphabet each of these nine characters needs the escape code and a second one, so
    // the name takes 18 codes. It holds no single quote, which lets the quoting in the command
    // below pass the backslash and the pipe through the shell untouched.
    const std::string name = "[\\]^{|}~\xE2\x82\xAC";
    Json written =
        Ctl("phonebook write --book SM --index 3 --number +4930123 --name '" + name + "'");
    ASSERT_EQ(written["written"], true) << written.dump();
    Json listed = Ctl("phonebook list --book SM --start 3 --end 3");
    ASSERT_EQ(listed["entries"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["entries"][0]["name"], name);
    EXPECT_EQ(listed["entries"][0]["number"], "+4930123");
}

TEST_F(APhoneBehindTheServer, ListsTwoHundredMessagesStepByStep) {
    Bind(false);
    Json out;
    // Keyed by storage and index together: both stores number from 1, so SM 1 and ME 1 are
    // different messages.
    std::set<std::pair<int64_t, int64_t>> seen;
    int sim_count = 0;
    HRESULT hr =
        Call("IATC", "ATCMSGGetFirst", Json::array({nullptr, kSmAll | kSmSm | kSmMe, false}), &out);
    // The end of the list is a successful call without a message object, not an error code. That
    // is why hr must still be S_OK after the loop.
    while (hr == S_OK && out["pvSMSList"].is_object()) {
        EXPECT_TRUE(
            seen.insert({out["enuStorage"].get<int64_t>(), out["lIndex"].get<int64_t>()}).second)
            << "repeated " << out["lIndex"];
        if (out["enuStorage"] == kSmSm) ++sim_count;
        // Emptied before each step, so that an answer left from the previous message cannot keep
        // the loop going.
        out = Json();
        hr = Call("IATC", "ATCMSGGetNext", Json::array({nullptr, kSmAll | kSmSm | kSmMe, false}),
                  &out);
    }
    EXPECT_EQ(hr, S_OK);
    // 20 + 180 different pairs. A skipped message lowers this number, while a repeated one already
    // fails at the insert.
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(sim_count, 20);
}

TEST_F(APhoneBehindTheServer, Pin2ProtectedWriteWithTheWrongPinThenTheRightOne) {
    Bind(false);
    Json out;
    const Json entry = Json::array({4, "110", "Police", ""});
    // The phone allows three tries, and this wrong PIN uses up one. Book 0 is the one the
    // simulator calls FD.
    EXPECT_EQ(Call("IATC", "ATCWritePhonebookEntry", Json::array({0, entry, 4, "1111"}), &out),
              ATC_E_INCORRECTPASSWORD);
    // Shows that the refusal came after the write command had gone out, not from a check made
    // beforehand.
    ASSERT_TRUE(Received("AT+CPBW=4,")) << "the write did not reach this phone";
    // The server's counter and fonexorctl must both report 3 - 1 = 2 tries left.
    ASSERT_EQ(Call("IATC", "ATCPINCounter", Json::array(), &out), S_OK);
    EXPECT_EQ(out["plNumber"], 2);
    Json status = Ctl("pin status");
    EXPECT_EQ(status["pin2_attempts_left"], 2) << status.dump();
    ASSERT_EQ(Call("IATC", "ATCWritePhonebookEntry", Json::array({0, entry, 4, "5678"}), &out),
              S_OK);
    bool stored = false;
    const Json state = PhoneState();
    // Searches by index and number, so the test does not depend on where in the list the entry
    // ends up.
    for (const auto& e : state["phonebooks"]["FD"]["entries"])
        stored = stored || (e["index"] == 4 && e["number"] == "110");
    EXPECT_TRUE(stored) << PhoneState()["phonebooks"]["FD"].dump();
}

TEST_F(APhoneBehindTheServer, RefusesTextThatCouldInjectCommandsWithNothingSent) {
    Bind(false);
    Json out;
    // The link is up before counting: what follows must add no command at all.
    ASSERT_EQ(Call("IATC", "ATCPINMaxLength", Json::array(), &out), S_OK);
    ASSERT_TRUE(Received("AT+CPWD=?")) << "the length did not come from this phone";
    const size_t before = sim.receivedCommands().size();
    // Each value could break out of its field in an AT command: the quote ends a quoted string, CR
    // ends a command line, 0x1A finishes a message text and 0x1B abandons it.
    for (const std::string bad :
         {"1\",129,\"x", "0171\r\nAT+CPBW=1", "0171\n", "0171\x1A", "0171\x1B"}) {
        EXPECT_EQ(Call("IATC", "ATCWritePhonebookEntry",
                       Json::array({2, Json::array({1, bad, "x", ""}), 1, ""}), &out),
                  E_INVALIDARG)
            << bad;
        EXPECT_EQ(Call("IATC", "ATCWriteSM", Json::array({"hi", bad, false}), &out), E_INVALIDARG)
            << bad;
    }
    // The literals are split because a hex escape takes in every hex digit that follows: "\x1A4"
    // would be read as one oversized character, not as 0x1A and a 4.
    for (const std::string bad : {"12\"4", "1234\r", "1234\n",
                                  "12\x1A"
                                  "4",
                                  "12\x1B"
                                  "4"}) {
        EXPECT_EQ(Call("IATC", "ATCSetPIN", Json::array({bad, ""}), &out), E_INVALIDARG) << bad;
        EXPECT_EQ(Call("IATC", "ATCSetFixedDialPIN", Json::array({bad}), &out), E_INVALIDARG)
            << bad;
        EXPECT_EQ(Call("IATC", "ATCNewPIN2WithPUK2", Json::array({"87654321", bad}), &out),
                  E_INVALIDARG);
    }
    for (const std::string bad : {"a\rb", "a\nb", "a\x1A", "a\x1B"})
        EXPECT_EQ(Call("IATC", "ATCWritePhonebookEntry",
                       Json::array({2, Json::array({1, "123", bad, ""}), 1, ""}), &out),
                  E_INVALIDARG);
    // One count covers all the refusals above: a single command sent for any of them would raise
    // it.
    EXPECT_EQ(sim.receivedCommands().size(), before);
}

TEST_F(APhoneBehindTheServer, APhoneThatStopsAnsweringMidListingGivesAnErrorAndLosesNothing) {
    Bind(false);
    const Json before = PhoneState()["messages"];
    // Set only after Bind and after the state was saved, so both still work with a phone that
    // answers.
    sim.mustControl("stall 2000");
    Json out;
    HRESULT hr =
        Call("IATC", "ATCMSGGetFirst", Json::array({nullptr, kSmAll | kSmSm | kSmMe, false}), &out);
    // How far the listing gets is left open. Even the first call may fail, which leaves 0; only
    // reaching all 200 would mean that the stall had no effect.
    int listed = 0;
    while (hr == S_OK && out["pvSMSList"].is_object()) {
        ++listed;
        out = Json();
        hr = Call("IATC", "ATCMSGGetNext", Json::array({nullptr, kSmAll | kSmSm | kSmMe, false}),
                  &out);
    }
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_LT(listed, 200);
    // The stall is lifted before the stored messages are compared with those saved at the start.
    sim.mustControl("clear");
    EXPECT_EQ(PhoneState()["messages"], before);
}

}  // namespace
}  // namespace fonexor
