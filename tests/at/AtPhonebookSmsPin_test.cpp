// Phonebooks, short messages and PIN handling of the AT channel against the phone simulator
// over a real pty.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "at/CAtcConnection.h"
#include "at/CGsmConverter.h"
#include "at/ShortMessage.h"
#include "automation/Bstr.h"
#include "connection/CSerialPort.h"
#include "core/ConfigKeys.h"
#include "platform/Clock.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

using Json = nlohmann::json;

// Runs the phonebook, message and PIN calls of the AT channel against a simulator that starts from
// a state given as JSON. Start comes first in each test: it launches the phone, stores the
// settings and connects COM1. Results are then checked from up to three sides: the data returned,
// the commands the phone received, and the phone's own state afterwards. This PDU is the stored
// message the listing tests share; they expect it back as "Hello" from +491721436587.
constexpr const char* kDeliver = "07919471227203F0040C9194711234567800004250711203448005C8329BFD06";

// To look at the commands of one call, a test takes CommandCount before it and passes that mark to
// CommandsSince or SentSince afterwards, which leaves out the traffic of connecting.
class APhoneWithStores : public testing::Test {
  protected:
    void TearDown() override {
        // The channel is closed before the clock returns to normal speed; the speed-up is global
        // and would otherwise reach the next test.
        atc_.reset();
        clock::SetSpeedup(1);
    }

    void Start(const Json& state, bool pbUnicode = false, std::string persona = "gsm") {
        CSerialPort::ClearLastImei();
        sim_ = std::make_unique<test::PhoneSimProcess>(
            test::PhoneSimConfig{.persona = std::move(persona),
                                 .stateJson = state.dump(),
                                 .speeds = {"19200", "921600"}});
        sim_->start();
        SettingsStore store(config_.path());
        ASSERT_EQ(WritePort(store, "COM1", {sim_->linkPath(), sim_->linesSocket(), false, false}),
                  SettingsStatus::Ok);
        // Decides whether names are exchanged in UCS2 or in the GSM alphabet. It is stored before
        // the channel exists, so the connection cannot start from another value.
        ASSERT_EQ(store.Write(SettingsBranch::Machine, config::kProductKey, config::kPBUnicode,
                              SettingValue::Dword(pbUnicode ? 1 : 0)),
                  SettingsStatus::Ok);
        atc_ = std::make_unique<CAtcConnection>();
        ASSERT_EQ(atc_->PhysicalConnect("COM1"), S_OK);
        atc_->Connect();
    }
    // Asks the simulator itself and not the AT channel, so it shows what the phone really holds,
    // whatever the channel returned.
    Json State() { return Json::parse(sim_->stateJson()); }
    size_t CommandCount() { return sim_->receivedCommands().size(); }
    // The commands received since `from`, without the "RX <speed> " prefix.
    std::vector<std::string> CommandsSince(size_t from) {
        std::vector<std::string> out;
        auto all = sim_->receivedCommands();
        for (size_t i = from; i < all.size(); ++i) {
            const auto& line = all[i];
            // The search starts behind "RX ", so it finds the blank after the speed: in "RX 921600
            // ATE0" that is position 9, and the command starts at 10. A line without that blank is
            // kept whole.
            const auto blank = line.find(' ', 3);
            out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        }
        return out;
    }
    // Matches any part of a command, so a test can give just the beginning and leave out arguments
    // it does not care about.
    bool SentSince(size_t from, const std::string& command) {
        for (const auto& c : CommandsSince(from))
            if (c.find(command) != std::string::npos) return true;
        return false;
    }

    // Declared first and so destroyed last: the configuration directory outlives the simulator and
    // the channel.
    test::ScopedConfigDir config_;
    std::unique_ptr<test::PhoneSimProcess> sim_;
    std::unique_ptr<CAtcConnection> atc_;
};

// The remaining fields keep their defaults; the handset test sets vip itself.
PhonebookEntry Entry(int32_t index, std::string number, std::u16string name) {
    PhonebookEntry e;
    e.index = index;
    e.number = std::move(number);
    e.name = std::move(name);
    return e;
}

// 500 entries with names outside the GSM alphabet: read whole in slices, written back, and the
// phone's store is unchanged.
TEST_F(APhoneWithStores, ReadsA500EntryUcs2PhonebookWholeAndWritesItBackUnchanged) {
    // Adding 1000000 keeps the numbers equally long, from +491711000001 to +491711000500. The
    // Cyrillic letter in the names has no place in the GSM alphabet, so a fallback to it would
    // lose text.
    Json entries = Json::array();
    for (int i = 1; i <= 500; ++i)
        entries.push_back({{"index", i},
                           {"number", "+49171" + std::to_string(1000000 + i)},
                           {"text", "\xCE\xA9\xD0\x96-" + std::to_string(i) + " \xE2\x82\xAC"}});
    Start({{"phonebooks",
            {{"ME", {{"size", 500}, {"first", 1}, {"text_length", 30}, {"entries", entries}}}}}},
          true);
    const Json before = State()["phonebooks"]["ME"];

    const size_t from = CommandCount();
    std::vector<PhonebookEntry> read;
    // Type 2 is the store "ME", and -1, -1 asks for all of it. The range is then read in slices of
    // 100, the first 1 to 100 and the last 401 to 500.
    ASSERT_EQ(atc_->ReadPhoneBookEntries(2, read, -1, -1), S_OK);
    ASSERT_EQ(read.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        // Checks the seams between slices as well: read[100] must be entry 101, neither missing
        // nor repeated.
        EXPECT_EQ(read[i].index, i + 1);
        EXPECT_EQ(read[i].name, u"\u03A9\u0416-" +
                                    std::u16string(Bstr::FromUtf8(std::to_string(i + 1)).View()) +
                                    u" \u20AC");
    }
    const auto sent = CommandsSince(from);
    EXPECT_TRUE(SentSince(from, "AT+CPBR=1,100"));
    EXPECT_TRUE(SentSince(from, "AT+CPBR=401,500"));
    EXPECT_FALSE(SentSince(from, "AT+CPBR=1,500"));
    // The phone has to be put back to the GSM character set as the last step, or later commands
    // would be read in UCS2.
    EXPECT_NE(sent.back().find("AT+CSCS=\"GSM\""), std::string::npos) << sent.back();

    ASSERT_EQ(atc_->WritePhoneBookEntries(2, read, ""), S_OK);
    EXPECT_EQ(State()["phonebooks"]["ME"], before);
}

// A phone that refuses "UCS2" is written and read in the GSM alphabet instead.
TEST_F(APhoneWithStores, FallsBackToGsmWhenThePhoneRefusesUcs2) {
    Start({{"phonebooks", {{"ME", {{"size", 50}, {"first", 1}, {"text_length", 30}}}}}}, true);
    // Only the selection of UCS2 fails; selecting "GSM" still works, which the fallback needs.
    sim_->mustControl("error +CSCS=\"UCS2\" error");
    const size_t from = CommandCount();
    int32_t index = 0;
    ASSERT_EQ(atc_->WritePhoneBookEntry(2, Entry(4, "0301234", u"B\u00F6b"), index, ""), S_OK);
    EXPECT_TRUE(SentSince(from, "AT+CSCS=\"UCS2\""));
    // In the GSM alphabet ö has the code 0x7C, which the log shows as "|". The number has no plus
    // sign, so its type is 129.
    EXPECT_TRUE(SentSince(from, "AT+CPBW=4,\"0301234\",129,\"B|b\""));
    std::vector<PhonebookEntry> read;
    ASSERT_EQ(atc_->ReadPhoneBookEntries(2, read, 4, 4), S_OK);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, u"B\u00F6b");
}

// Every character of the escape table, and the characters that must be escaped inside a
// quoted string, survive a write and a read in the GSM alphabet.
TEST_F(APhoneWithStores, GsmNamesWithEscapesRoundTrip) {
    Start({{"phonebooks", {{"ME", {{"size", 50}, {"first", 1}, {"text_length", 30}}}}}});
    // The characters of the first name take an escape pair in the GSM alphabet. In the second, the
    // quote would end the string, Ö has the code of a backslash, and ò and @ are the control codes
    // 0x08 and 0x00. They are sent as a backslash and two hex digits: \22, \5C, \08 and \00.
    const std::vector<PhonebookEntry> written = {
        Entry(1, "+491711", u"[\\]^{|}~\u20AC"),
        Entry(2, "0301234", u"a\"b \u00D6l \u00F2@"),
        Entry(3, "*100#", u"\u00E9\u00C9\u00E7\u00A7\u00BF"),
    };
    const size_t from = CommandCount();
    ASSERT_EQ(atc_->WritePhoneBookEntries(2, written, ""), S_OK);
    // A raw control byte would show in the simulator's log as "\\x..".
    EXPECT_TRUE(SentSince(from, "AT+CPBW=2,\"0301234\",129,\"a\\22b \\5Cl \\08\\00\""));
    // A leading plus makes the number international, type 145 instead of 129.
    EXPECT_TRUE(SentSince(from, "AT+CPBW=1,\"+491711\",145,"));
    std::vector<PhonebookEntry> read;
    ASSERT_EQ(atc_->ReadPhoneBookEntries(2, read, 1, 3), S_OK);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].name, written[0].name);
    EXPECT_EQ(read[0].number, "+491711");
    EXPECT_EQ(read[1].name, written[1].name);
    // "ç" has no GSM code of its own: it is written as "c".
    EXPECT_EQ(read[2].name, u"\u00E9\u00C9c\u00A7\u00BF");
    EXPECT_EQ(read[2].number, "*100#");
}

// Checks arguments that could end a quoted string or a command early, together with plain range
// errors. The count at the end proves that they were refused before anything was sent.
TEST_F(APhoneWithStores, RefusesInjectingTextWithNothingSent) {
    Start({{"phonebooks", {{"ME", {{"size", 50}, {"first", 1}}}}}});
    const size_t from = CommandCount();
    int32_t index = 0;
    // A quote closes the string, CR ends the command, and 0x1A and 0x1B are the codes that finish
    // or cancel text entry. A plus is allowed in front but not in the middle.
    for (const std::string bad :
         {"1\",129,\"x", "123\r\nAT+CPBW=1", "12\x1A", "12\x1B", "", "1+2"}) {
        EXPECT_EQ(atc_->WritePhoneBookEntry(2, Entry(1, bad, u"x"), index, ""), E_INVALIDARG);
        EXPECT_EQ(atc_->WriteFixedDialPhoneBookEntry(Entry(1, bad, u"x"), index), E_INVALIDARG);
    }
    for (const std::u16string bad : {u"a\rb", u"a\nb", u"a\x1A", u"a\x1B"})
        EXPECT_EQ(atc_->WritePhoneBookEntry(2, Entry(1, "123", bad), index, ""), E_INVALIDARG);
    // A PIN is digits only, and both two and nine digits are refused. The bad value is tried as
    // old PIN, new PIN, PUK2 and the PIN2 of a phonebook write, since each is a way into a
    // command.
    for (const std::string bad : {"12\"4", "1234\r", "12", "123456789", "12a4", "1234\x1A"}) {
        EXPECT_EQ(atc_->SetPin(bad, ""), E_INVALIDARG);
        EXPECT_EQ(atc_->SetPin("1234", bad), E_INVALIDARG);
        EXPECT_EQ(atc_->SetFixedDialPIN(bad), E_INVALIDARG);
        EXPECT_EQ(atc_->SetPuk2AndNewPin2(bad, "1234"), E_INVALIDARG);
        EXPECT_EQ(atc_->WritePhoneBookEntry(0, Entry(1, "123", u"x"), index, bad), E_INVALIDARG);
    }
    // The other way round: a well-formed PUK2 must not carry a bad new PIN2 through.
    EXPECT_EQ(atc_->SetPuk2AndNewPin2("87654321", "12\"4"), E_INVALIDARG);
    // The recipient and the service centre are tested apart, with the other one left good.
    for (const std::string bad : {"1\",129,\"x", "0171\r\n", "0171\x1A", "0171\x1B"}) {
        EXPECT_EQ(atc_->WriteSM("hi", bad, false, index, "", {0, 2, 0, 0}), E_INVALIDARG);
        EXPECT_EQ(atc_->WriteSM("hi", "0171", true, index, bad, {0, 2, 0, 0}), E_INVALIDARG);
    }
    // A single message holds 160 characters of the GSM alphabet, so 161 is the first length that
    // cannot fit.
    EXPECT_EQ(atc_->WriteSM(std::string(161, 'a'), "0171", true, index, "", {0, 2, 0, 0}),
              E_INVALIDARG);
    // Bad types and ranges never reach the phone either.
    std::vector<PhonebookEntry> read;
    EXPECT_EQ(atc_->ReadPhoneBookEntries(8, read, -1, -1), E_INVALIDARG);
    // A range must not end before it starts, and -1 is the lowest value with a meaning, so -2 is
    // refused as well.
    EXPECT_EQ(atc_->ReadPhoneBookEntries(2, read, 5, 3), ATC_E_INVALIDINDEX);
    EXPECT_EQ(atc_->ReadPhoneBookEntries(2, read, -2, 3), ATC_E_INVALIDINDEX);
    // The message is built only when the counts differ. There is then at least one command, so
    // front() has something to return.
    EXPECT_EQ(CommandCount(), from) << CommandsSince(from).front();
}

TEST_F(APhoneWithStores, SelectsStoresReadsSingleEntriesAndReportsLengths) {
    Start({{"phonebooks",
            {{"SM",
              {{"size", 250},
               {"first", 1},
               {"number_length", 40},
               {"text_length", 14},
               {"entries", {{{"index", 5}, {"number", "0301234"}, {"text", "Bob"}}}}}}}}});
    size_t from = CommandCount();
    std::vector<PhonebookEntry> read;
    // A last index of -1 after a real first one means that single entry, so the phone is asked for
    // 5,5.
    ASSERT_EQ(atc_->ReadPhoneBookEntries(1, read, 5, -1), S_OK);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, u"Bob");
    EXPECT_TRUE(SentSince(from, "AT^SPBS=\"SM\""));
    EXPECT_TRUE(SentSince(from, "AT+CPBR=5,5"));
    // An empty range is success with no entries.
    ASSERT_EQ(atc_->ReadPhoneBookEntries(1, read, 6, 9), S_OK);
    // The vector still held "Bob" from the read before: a read replaces its contents and does not
    // append.
    EXPECT_TRUE(read.empty());
    // Type 17 is the store "WW"; a store the phone does not list is refused as such.
    from = CommandCount();
    // The result is left unchecked, because what counts here is the store name that was selected.
    atc_->ReadPhoneBookEntries(17, read, -1, -1);
    EXPECT_TRUE(SentSince(from, "AT^SPBS=\"WW\""));
    EXPECT_EQ(atc_->ReadPhoneBookEntries(3, read, -1, -1), ATC_E_INVALIDPHONEBOOKTYPE);
    int32_t name = 0, number = 0;
    // The name length comes first and the number length second: 14 and 40, as given in the
    // starting state.
    ASSERT_EQ(atc_->GetAllowedPBLength(1, name, number), S_OK);
    EXPECT_EQ(name, 14);
    EXPECT_EQ(number, 40);
    int32_t min = 0, max = 0;
    // This call takes the type shifted by TYPE_PHONEBOOK, unlike the other phonebook calls. The
    // range follows from the first index and the size: 1 and 250 give 1 to 250.
    ASSERT_EQ(atc_->_GetPhonebookIndexRange(TYPE_PHONEBOOK + 1, min, max), S_OK);
    EXPECT_EQ(min, 1);
    EXPECT_EQ(max, 250);
    // Delete, and the first free place for a write.
    ASSERT_EQ(atc_->DeletePhoneBookEntry(1, 5, ""), S_OK);
    // An entry index of -1 asks for the first free place. The 7 shows that the output is
    // overwritten, but with -1 and not with the place chosen; that is found by reading the store,
    // which the delete had left empty, so "Eve" is at 1.
    int32_t index = 7;
    ASSERT_EQ(atc_->WritePhoneBookEntry(1, Entry(-1, "0301234", u"Eve"), index, ""), S_OK);
    EXPECT_EQ(index, -1);
    ASSERT_EQ(atc_->ReadPhoneBookEntries(1, read, -1, -1), S_OK);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].index, 1);
    EXPECT_EQ(read[0].name, u"Eve");
}

// A PIN2-protected write with a wrong PIN2, then the right one, with the counter in between.
TEST_F(APhoneWithStores, FixedDiallingNeedsPin2AndCountsAttempts) {
    Start({{"sim", {{"pin2", "5678"}, {"puk2", "87654321"}, {"pin2_attempts", 3}}}});
    int32_t index = 0, count = -1;
    const PhonebookEntry entry = Entry(2, "0301234", u"Boss");
    EXPECT_EQ(atc_->WriteFixedDialPhoneBookEntry(entry, index), ATC_E_SIM_PIN2REQUIRED);
    // Still 3: a write refused for want of PIN2 uses up no attempt. The wrong PIN2 below does,
    // leaving 2.
    ASSERT_EQ(atc_->GetPinCounter(count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(atc_->SetFixedDialPIN("1111"), ATC_E_INCORRECTPASSWORD);
    ASSERT_EQ(atc_->GetPinCounter(count), S_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(atc_->SetFixedDialPIN("5678"), S_OK);
    ASSERT_EQ(atc_->WriteFixedDialPhoneBookEntry(entry, index), S_OK);
    std::vector<PhonebookEntry> read;
    ASSERT_EQ(atc_->ReadPhoneBookEntries(0, read, 2, 2), S_OK);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, u"Boss");
    int32_t length = 0;
    // Agrees with the nine-digit PIN being refused before it is sent.
    ASSERT_EQ(atc_->GetMaxPinLength(length), S_OK);
    EXPECT_EQ(length, 8);
    // Command lines only: other log lines carry speeds, paths and PDUs with digits of their own.
    for (const auto& line : sim_->receivedCommands())
        EXPECT_EQ(line.find("5678"), std::string::npos) << "a PIN reached the log in the clear";
}

// The phonebook write gives the caller's PIN2 when the phone asks for it.
TEST_F(APhoneWithStores, PhonebookWriteToFixedDiallingSendsThePin2Once) {
    Start({{"sim", {{"pin2", "5678"}, {"pin2_attempts", 3}}}});
    int32_t index = 0;
    // The last argument is the PIN2. With three attempts, one wrong value does not block the card,
    // so the same write can be repeated with the right one.
    EXPECT_EQ(atc_->WritePhoneBookEntry(0, Entry(3, "112", u"SOS"), index, "1111"),
              ATC_E_INCORRECTPASSWORD);
    ASSERT_EQ(atc_->WritePhoneBookEntry(0, Entry(3, "112", u"SOS"), index, "5678"), S_OK);
    // No PIN2 is passed here: the one accepted for the write is still in force.
    ASSERT_EQ(atc_->DeleteFixedDialPhoneBookEntry(3), S_OK);
    std::vector<PhonebookEntry> read;
    ASSERT_EQ(atc_->ReadPhoneBookEntries(0, read, -1, -1), S_OK);
    EXPECT_TRUE(read.empty());
}

// Bringing the phone to ask for PIN2 never changes a stored entry, whether PIN2 was given or
// the store is full.
TEST_F(APhoneWithStores, Pin2ProbeLeavesTheFixedDiallingStoreAlone) {
    struct Case {
        const char* what;
        bool pin2Given;
        int entries;
    };
    // In the first case the phone has no reason to ask for PIN2. In the second all 20 places are
    // taken, so there is no free one that could be written without touching an entry.
    for (const Case c : {Case{"PIN2 given", true, 3}, Case{"store full", false, 20}}) {
        Json entries = Json::array();
        for (int i = 1; i <= c.entries; ++i)
            entries.push_back(
                {{"index", i}, {"number", "0" + std::to_string(100 + i)}, {"text", "N"}});
        Start({{"sim", {{"pin2", "5678"}, {"pin2_given", c.pin2Given}}},
               {"phonebooks",
                {{"FD", {{"size", 20}, {"first", 1}, {"pin2", true}, {"entries", entries}}}}}});
        const Json before = State()["phonebooks"]["FD"];
        int32_t count = -1;
        // Neither result is checked, since the test is about the effect on the store, whether or
        // not the calls succeed.
        atc_->GetPinCounter(count);
        atc_->SetFixedDialPIN("5678");
        EXPECT_EQ(State()["phonebooks"]["FD"], before) << c.what;
        // Start replaces the simulator before the channel, so the old channel is closed first and
        // is not left connected to a phone that has gone.
        atc_.reset();
        sim_.reset();
    }
}

TEST_F(APhoneWithStores, UnblocksPin2WithPuk2AndChangesPin2) {
    Start({{"sim", {{"pin2", "5678"}, {"puk2", "87654321"}, {"pin2_attempts", 1}}}});
    // With one attempt left, this wrong PIN2 takes the counter from 1 to 0, and the next write
    // needs PUK2 instead of PIN2.
    EXPECT_EQ(atc_->SetFixedDialPIN("1111"), ATC_E_INCORRECTPASSWORD);
    int32_t index = 0;
    EXPECT_EQ(atc_->WriteFixedDialPhoneBookEntry(Entry(1, "1", u"A"), index),
              ATC_E_SIM_PUK2REQUIRED);
    EXPECT_EQ(atc_->SetPuk2AndNewPin2("11111111", "4321"), ATC_E_INCORRECTPASSWORD);
    ASSERT_EQ(atc_->SetPuk2AndNewPin2("87654321", "4321"), S_OK);
    // Unblocking gave PIN2: the store is open, and the new PIN2 can be changed.
    ASSERT_EQ(atc_->WriteFixedDialPhoneBookEntry(Entry(1, "1", u"A"), index), S_OK);
    const size_t from = CommandCount();
    ASSERT_EQ(atc_->SetPin("4321", "2468"), S_OK);
    EXPECT_TRUE(SentSince(from, "AT+CPWD=\"P2\""));
    // The old PIN2 must stop working once the change has gone through.
    EXPECT_EQ(atc_->SetPin("4321", "1357"), ATC_E_INCORRECTPASSWORD);
    // PIN2 is in force: giving it again is not sent (the phone would refuse an unasked PIN).
    const size_t again = CommandCount();
    ASSERT_EQ(atc_->SetFixedDialPIN("2468"), S_OK);
    EXPECT_FALSE(SentSince(again, "AT+CPIN=\""));
}

// The messages differ only in their index, counted from 1, so a test tells them apart by memory
// and index and not by content. Status 0 lists as unread and 1 as read.
Json Messages(int count, int status) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i)
        list.push_back({{"index", i}, {"status", status}, {"pdu", kDeliver}});
    return list;
}

// 200 messages step by step over both memories: each once, SIM first, released per message.
TEST_F(APhoneWithStores, ListsTwoHundredMessagesStepByStep) {
    Start({{"messages",
            {{"SM", {{"size", 20}, {"messages", Messages(20, 1)}}},
             {"ME", {{"size", 250}, {"messages", Messages(180, 0)}}}}}});
    std::vector<SteppedMessage> got;
    int releases = 0;
    // The first callback takes a message, the second is the release that follows it.
    const HRESULT hr = atc_->ListByStepSM(
        SM_ALL | SM_SM | SM_ME, false, [&](const SteppedMessage& m) { got.push_back(m); },
        [&] { ++releases; });
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(got.size(), 200u);
    // One release for each of the 200 messages and one more at the end of the listing.
    EXPECT_EQ(releases, 201);
    // The index alone is not unique: 1 to 20 occur in both memories, so the key is the pair of
    // memory and index.
    std::set<std::pair<int32_t, int32_t>> seen;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(seen.insert({got[i].storage, got[i].index}).second)
            << "repeated " << got[i].index;
        // The first 20 must come from the SIM, which also fixes the status expected below: read
        // there, unread in the phone's memory.
        EXPECT_EQ(got[i].storage, i < 20 ? SM_SM : SM_ME);
        EXPECT_EQ(got[i].smType, i < 20 ? SM_REC_READ : SM_REC_UNREAD);
        EXPECT_EQ(BytesToHex({reinterpret_cast<const char*>(got[i].pdu.data()), got[i].pdu.size()}),
                  kDeliver);
    }
    // The maker's list leaves unread messages unread.
    const Json state = State();
    for (const auto& m : state["messages"]["ME"]["messages"]) EXPECT_EQ(m["status"], 0);
}

TEST_F(APhoneWithStores, ListingThatStopsHalfwayFailsAndLosesNothing) {
    Start({{"messages", {{"SM", {{"size", 20}, {"messages", Messages(20, 0)}}}}}});
    const Json before = State()["messages"];
    clock::SetSpeedup(20);
    // Stops the phone's output partway through the list, so some messages may have been delivered
    // before the time-out.
    sim_->mustControl("stall 500");
    std::vector<SteppedMessage> got;
    int releases = 0;
    const HRESULT hr = atc_->ListByStepSM(
        SM_ALL | SM_SM, true, [&](const SteppedMessage& m) { got.push_back(m); },
        [&] { ++releases; });
    EXPECT_EQ(hr, KLV_E_NOCONNECTION);
    EXPECT_LT(got.size(), 20u);
    // The final release comes on failure too, so the count stays at the messages delivered plus
    // one.
    EXPECT_EQ(releases, static_cast<int>(got.size()) + 1);
    sim_->mustControl("clear");
    // Only the number of messages is compared, because this listing was allowed to mark them as
    // read.
    EXPECT_EQ(State()["messages"]["SM"]["messages"].size(), before["SM"]["messages"].size());

    std::vector<ListedMessage> all;
    sim_->mustControl("stall 500");
    // Unlike the stepped listing, this one hands over nothing when it fails, so a caller cannot
    // take part of a list for the whole.
    EXPECT_EQ(atc_->ListSMS(all, SM_ALL, false), KLV_E_NOCONNECTION);
    EXPECT_TRUE(all.empty());
}

TEST_F(APhoneWithStores, ListsWritesSendsAndDeletesMessages) {
    Start(
        {{"smsc", "+49172227300"},
         {"messages",
          {{"SM", {{"size", 20}, {"messages", {{{"index", 1}, {"status", 0}, {"pdu", kDeliver}}}}}},
           {"ME", {{"size", 250}}}}}});
    std::vector<ListedMessage> list;
    size_t from = CommandCount();
    ASSERT_EQ(atc_->ListSMS(list, SM_REC_UNREAD, false), S_OK);
    EXPECT_TRUE(SentSince(from, "AT^SMGL=0"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].index, 1);
    EXPECT_EQ(list[0].smType, SM_REC_UNREAD);
    EXPECT_EQ(list[0].number, u"+491721436587");
    EXPECT_EQ(list[0].text, u"Hello");
    // Dates are counted in days with the time as a fraction: 0.896342592592 of 86400 s is 77444 s,
    // or 21:30:44. The tolerance of 1e-8 days is just under a millisecond.
    EXPECT_NEAR(list[0].date, 45429.896342592592, 1e-8);

    from = CommandCount();
    int32_t stored = -1;
    ASSERT_EQ(atc_->WriteSM("Hello", "+491711234567", false, stored, "", {0, 2, 0, 0}), S_OK);
    EXPECT_GT(stored, 0);
    EXPECT_TRUE(SentSince(from, "AT+CSCA?"));
    // The length counts the octets after the service centre field. The PDU below has 27 octets, of
    // which the first 8 are that field, which leaves 19.
    EXPECT_TRUE(SentSince(from, "AT+CMGW=19"));
    EXPECT_TRUE(sim_->logContains("07919471227203F011000C9194711132547600000B05C8329BFD06"));

    ASSERT_EQ(atc_->ListSMS(list, SM_ALL, true), S_OK);  // marks the first one read
    ASSERT_EQ(atc_->ListSMS(list, SM_ALL, false), S_OK);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].smType, SM_REC_READ);
    EXPECT_EQ(list[1].smType, SM_STO_UNSENT);
    EXPECT_EQ(list[1].text, u"Hello");

    // Sends from the store by index. The message stays there until DeleteSM removes it.
    ASSERT_EQ(atc_->SendSM(stored, 0), S_OK);
    int32_t index = 0;
    // With true the message is sent directly and takes no place in the store, so the index comes
    // back as -1.
    ASSERT_EQ(atc_->WriteSM("Hi", "0171", true, index, "", {0, 0, 1, 0}), S_OK);
    EXPECT_EQ(index, -1);
    ASSERT_EQ(atc_->DeleteSM(stored, 0), S_OK);
    ASSERT_EQ(atc_->ListSMS(list, SM_ALL, true), S_OK);
    // What is left is the received message; the one sent directly was not stored.
    EXPECT_EQ(list.size(), 1u);
    std::string address, type;
    ASSERT_EQ(atc_->GetServiceCenterAddress(address, type), S_OK);
    EXPECT_EQ(address, "+49172227300");
    EXPECT_EQ(type, "145");
    // The status can be moved to read but not back to unread.
    EXPECT_EQ(atc_->SetSMStatus(1, SM_SM, SM_REC_UNREAD), E_INVALIDARG);
    EXPECT_EQ(atc_->SetSMRead(1), S_OK);
}

TEST_F(APhoneWithStores, MessageErrorsPointAtTheServiceCentre) {
    Start({{"smsc", nullptr}, {"messages", {{"SM", {{"size", 20}}}}}});
    int32_t index = 0;
    // The phone has no service centre and none is passed, so the send fails with the error that
    // names the cause.
    EXPECT_EQ(atc_->WriteSM("Hi", "0171", true, index, "", {0, 2, 0, 0}), ATC_E_SMSCUNKNOWN);
    // The phone's general error 500 is also reported as an unknown service centre when it answers
    // a send.
    sim_->mustControl("error +CMSS=* cms 500");
    EXPECT_EQ(atc_->SendSM(3, 0), ATC_E_SMSCUNKNOWN);
    sim_->mustControl("clear");
    sim_->mustControl("error +CMGD=* cms 321");
    EXPECT_EQ(atc_->DeleteSM(3, 0), ATC_E_INVALIDINDEX);
    std::vector<ListedMessage> list;
    // An empty memory is success with an empty list, not an error.
    EXPECT_EQ(atc_->ListSMS(list, SM_ALL, true), S_OK);
    EXPECT_TRUE(list.empty());

    // No prompt at all: a time-out is no success, and ESC takes the phone out of text entry.
    clock::SetSpeedup(20);
    sim_->mustControl("clear");
    // A refusal is an answer, so it gives a phone failure. The delay further down outlasts the
    // time-out and gives no connection instead.
    sim_->mustControl("error +CMGW=* error");
    EXPECT_EQ(atc_->WriteSM("Hi", "0171", false, index, "+49172227300", {0, 2, 0, 0}),
              ATC_E_PHONEFAILURE);
    sim_->mustControl("clear");
    sim_->mustControl("delay 60000 +CMGW=*");
    EXPECT_EQ(atc_->WriteSM("Hi", "0171", false, index, "+49172227300", {0, 2, 0, 0}),
              KLV_E_NOCONNECTION);
    EXPECT_EQ(index, -1);
    // The log writes the ESC byte out as the text \x1b, hence the doubled backslash. The wait
    // allows for it to arrive after the call has returned.
    EXPECT_TRUE(sim_->waitForLog("\\x1b")) << "no ESC after the missing prompt";
}

// A handset's lists: length-prefixed fields in its own character set (here Cyrillic), read one
// after the other, appended, and cleared only whole.
TEST_F(APhoneWithStores, HandsetListsInTheHandsetsCharacterSet) {
    // The state holds the handset's bytes as characters. In this Cyrillic code page a letter lies
    // 0x360 below its Unicode value: 0xB0 is U+0410 and 0xD1 is U+0431, the name expected below.
    Start({{"dect_charset", 1},
           {"dect_lists",
            {{"NE",
              {{{"name", "\u00B0\u00D1"},
                {"number", "0301234"},
                {"anniversary", "0101"},
                {"vip", 1},
                {"melody", 3},
                {"extra", "x,y"}},
               {{"name", "Bob"}, {"number", "112"}}}}}}},
          false, "velmy");
    size_t from = CommandCount();
    std::vector<PhonebookEntry> read;
    ASSERT_EQ(atc_->ReadPhoneBookEntries(18, read, -1, -1), S_OK);
    ASSERT_EQ(read.size(), 2u);
    // Handset lists count from 0, unlike the phonebooks above, which start at 1.
    EXPECT_EQ(read[0].index, 0);
    EXPECT_EQ(read[0].name, u"\u0410\u0431");
    EXPECT_EQ(read[0].number, "0301234");
    EXPECT_EQ(read[0].anniversary, u"0101");
    EXPECT_EQ(read[0].vip, 1);
    EXPECT_EQ(read[0].melody, 3);
    // The comma survives because the length in front of a field marks its end, not a separator.
    EXPECT_EQ(read[0].extra, u"x,y");
    EXPECT_EQ(read[1].name, u"Bob");
    EXPECT_TRUE(SentSince(from, "AT^WSSL=\"NE\""));
    EXPECT_EQ(CommandsSince(from).back(), "AT\\r\\n") << "the data mode is ended";

    // The index 5 has no effect: the entry is appended and becomes the third, at position 2.
    PhonebookEntry added = Entry(5, "0401", u"\u042Fz");
    added.vip = 1;
    ASSERT_EQ(atc_->WritePhoneBookEntries(18, {added}, ""), S_OK);
    const Json state = State();
    ASSERT_EQ(state["dect_lists"]["NE"].size(), 3u) << state["dect_lists"].dump();
    // Я is 0xCF in the handset's code page.
    EXPECT_EQ(state["dect_lists"]["NE"][2]["name"], "\u00CFz");
    // An anniversary that was not set is stored as "0", not as an empty field.
    EXPECT_EQ(state["dect_lists"]["NE"][2]["anniversary"], "0");
    EXPECT_EQ(state["dect_lists"]["NE"][2]["vip"], 1);

    // These calls do not fit a handset or its lists: a name with a CR in it, deleting a single
    // entry, messages and PINs.
    from = CommandCount();
    EXPECT_EQ(atc_->WritePhoneBookEntries(18, {Entry(1, "1", u"a\rAT")}, ""), E_INVALIDARG);
    EXPECT_EQ(atc_->DeletePhoneBookEntry(18, 3, ""), E_INVALIDARG);
    int32_t index = 0;
    EXPECT_EQ(atc_->WriteSM("hi", "0171", true, index, "", {0, 2, 0, 0}),
              ATC_E_OPERATION_NOT_ALLOWED);
    std::vector<ListedMessage> list;
    EXPECT_EQ(atc_->ListSMS(list, SM_ALL, false), ATC_E_OPERATION_NOT_ALLOWED);
    EXPECT_EQ(atc_->SetPin("1234", ""), ATC_E_OPERATION_NOT_ALLOWED);
    // Asking for the model is the one command allowed here; rfind with position 0 tests for a
    // prefix. A call that sends nothing passes too.
    for (const auto& c : CommandsSince(from)) EXPECT_EQ(c.rfind("AT+CGMM", 0), 0u) << c;

    int32_t min = -1, max = -1;
    // The range follows the list as it stands: with the appended entry it holds three, and the
    // upper end is 3.
    ASSERT_EQ(atc_->_GetPhonebookIndexRange(TYPE_PHONEBOOK + 18, min, max), S_OK);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 3);
    int32_t name = 0, number = 0;
    // The starting state gives no lengths for this list, so 16 and 24 do not come from it.
    ASSERT_EQ(atc_->GetAllowedPBLength(18, name, number), S_OK);
    EXPECT_EQ(name, 16);
    EXPECT_EQ(number, 24);
    // The index -1 clears the whole list, the one form of delete a handset list accepts; index 3
    // was refused above.
    ASSERT_EQ(atc_->DeletePhoneBookEntry(18, -1, ""), S_OK);
    EXPECT_TRUE(State()["dect_lists"]["NE"].empty());
}

}  // namespace
}  // namespace fonexor
