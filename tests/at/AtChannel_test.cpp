// The AT channel end to end over a scripted phone: connect and speed search, initialisation,
// reply collection, error mapping, identification and status.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "at/CAtcConnection.h"
#include "at/FakePhone.h"
#include "at/StandardPhone.h"
#include "connection/CSerialPort.h"
#include "core/CHLXTrace.h"
#include "core/ConfigKeys.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

namespace fonexor {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the X characters in place, so the template has to be a writable string, and the
// value returned is the name of the folder really created.
std::string MakeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "fonexor-at-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// Each test gets its own settings folder, scripted phone and connection, while the trace folder is
// shared by the whole suite. COM1 and COM3 lead to the same phone, so a test can compare paths
// that differ by port name alone.
class AnAtLink : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Traces go to a folder of their own, so that the secrets test can read them back.
        traceDir_ = MakeTempDir();
        // Set, together with the trace settings below, before InitProcessTraces runs. SetUp later
        // points the variable at the folder of the single test.
        setenv("FONEXOR_CONFIG_DIR", traceDir_.c_str(), 1);
        SettingsStore store(traceDir_);
        store.Write(SettingsBranch::Machine, config::kProductKey, config::kTraceInfoPath,
                    SettingValue::Text(traceDir_ + "/"));
        store.Write(SettingsBranch::Machine, config::kProductKey, config::kTraceInfoFlag,
                    SettingValue::Dword(9));
        store.Write(SettingsBranch::Machine, config::kProductKey, config::kTraceFileSizeLimitInKb,
                    SettingValue::Dword(0));
        InitProcessTraces();
    }
    static void TearDownTestSuite() { fs::remove_all(traceDir_); }

    void SetUp() override {
        dir_ = MakeTempDir();
        setenv("FONEXOR_CONFIG_DIR", dir_.c_str(), 1);
        // The remembered IMEI is reached through a static call, not through an object, so a value
        // left by an earlier test could send the connect to a stored speed instead of the
        // identification.
        CSerialPort::ClearLastImei();
        // The scripted phone lives in clock time; run it fast.
        clock::SetSpeedup(100);
        opener_.phones["COM1"] = &phone_;
        opener_.phones["COM3"] = &phone_;
        atc_ = std::make_unique<CAtcConnection>(&opener_);
    }
    void TearDown() override {
        // The connection was given a pointer to opener_ and goes first, while the phone and the
        // opener still exist. The speed-up is not tied to the fixture, so it has to be put back by
        // hand.
        atc_.reset();
        clock::SetSpeedup(1);
        fs::remove_all(dir_);
    }

    // The result is that of PhysicalConnect alone. The logical Connect follows only when the port
    // came up, and its own outcome has to be checked through IsConnected.
    HRESULT Connect(const char* port = "COM1") {
        HRESULT hr = atc_->PhysicalConnect(port);
        if (SUCCEEDED(hr)) atc_->Connect();
        return hr;
    }
    // Looks under the key of this IMEI through a store opened anew on the test's folder. Any
    // status but Ok gives nullopt, so a missing entry cannot be mistaken for a speed of 0.
    std::optional<uint32_t> StoredBaudrate(const std::string& imei) {
        uint32_t value = 0;
        SettingsStore store(dir_);
        if (store.ReadDword(SettingsBranch::User, std::string(config::kImeiKeyPrefix) + "\\" + imei,
                            config::kPhoneBaudrate, value) != SettingsStatus::Ok)
            return std::nullopt;
        return value;
    }
    // Lines and speeds the phone received since `from`.
    std::vector<std::string> ReceivedSince(size_t from) {
        // An entry reads like "AT+CGMM@57600". A `from` equal to the number of received lines
        // gives an empty list, which is how a test shows that nothing was sent.
        std::vector<std::string> out;
        for (size_t i = from; i < phone_.received.size(); ++i)
            out.push_back(phone_.received[i].line + "@" + std::to_string(phone_.received[i].baud));
        return out;
    }

    static inline std::string traceDir_;
    std::string dir_;
    test::FakePhone phone_;
    test::FakeOpener opener_;
    std::unique_ptr<CAtcConnection> atc_;
};

// The order of the list is part of the check: model and IMEI at 19200, one probe at the top speed,
// then the initialisation at the speed that answered. That speed must also be saved under the
// IMEI.
TEST_F(AnAtLink, IdentifiesAt19200ThenRunsTheFastestSpeedAndInitialises) {
    ASSERT_EQ(Connect(), S_OK);
    EXPECT_TRUE(atc_->IsConnected());
    EXPECT_EQ(ReceivedSince(0),
              (std::vector<std::string>{"AT+CGMM@19200", "AT+CGSN@19200", "AT+CGMM@921600",
                                        "AT+CMEE=1@921600", "ATE0@921600", "AT+CGMI@921600",
                                        "AT+CGSN@921600"}));
    EXPECT_EQ(StoredBaudrate("350000000000001"), 921600u);
    EXPECT_EQ(atc_->CachedManufacturer(), "TEVRANO");
    EXPECT_EQ(atc_->CachedImei(), "350000000000001");
    EXPECT_EQ(atc_->SerialPort()->ModelName(), "GPHONE1");
}

TEST_F(AnAtLink, WalksTheLadderDownToAPhoneThatAnswersOnlyAt19200) {
    phone_.speeds = {19200};
    ASSERT_EQ(Connect(), S_OK);
    // 19200 is left out of the loop because the identification sends AT+CGMM at that speed too,
    // and its query would be counted with the probes of the rung.
    for (uint32_t rate : {921600u, 460800u, 230400u, 115200u, 57600u, 38400u}) {
        size_t probes = 0;
        // The comparison adds 0 or 1, so two unanswered model queries at 921600 make probes 2 for
        // that rung.
        for (const auto& r : phone_.received) probes += r.line == "AT+CGMM" && r.baud == rate;
        EXPECT_EQ(probes, 2u) << rate;  // two tries per rung
    }
    EXPECT_EQ(atc_->SerialPort()->BaudRate(), 19200u);
    EXPECT_EQ(StoredBaudrate("350000000000001"), 19200u);
}

TEST_F(AnAtLink, TriesTheStoredSpeedFirstForThePhoneItKnows) {
    phone_.speeds = {57600, 19200};
    ASSERT_EQ(Connect(), S_OK);
    // 57600 is the faster of the two speeds the phone accepts, so the ladder meets it before 19200
    // and saves it.
    ASSERT_EQ(StoredBaudrate("350000000000001"), 57600u);
    atc_->DisConnect();

    // Same run: the IMEI is known, the stored speed answers at once, no ladder.
    size_t mark = phone_.received.size();
    ASSERT_EQ(Connect(), S_OK);
    EXPECT_EQ(ReceivedSince(mark).front(), "AT+CGMM@57600");
    for (const auto& r : ReceivedSince(mark)) EXPECT_EQ(r.find("@921600"), std::string::npos) << r;
    atc_->DisConnect();

    // The phone changed its mind: the stored speed fails, the ladder finds and stores the new one.
    phone_.speeds = {38400, 19200};
    mark = phone_.received.size();
    ASSERT_EQ(Connect(), S_OK);
    EXPECT_EQ(ReceivedSince(mark).front(), "AT+CGMM@57600");
    EXPECT_EQ(StoredBaudrate("350000000000001"), 38400u);
    atc_->DisConnect();

    // After a restart (no IMEI in memory) the phone is identified again and the ladder runs.
    CSerialPort::ClearLastImei();
    mark = phone_.received.size();
    ASSERT_EQ(Connect(), S_OK);
    // Entry 0 is the model query of the identification, so entries 1 and 2 are the IMEI query and
    // the first rung. The stored 38400 is not tried first, although the IMEI has just been read
    // again.
    EXPECT_EQ(ReceivedSince(mark)[1], "AT+CGSN@19200");
    EXPECT_EQ(ReceivedSince(mark)[2], "AT+CGMM@921600");
}

TEST_F(AnAtLink, QuickSyncGivesUpWhenTheStoredSpeedDoesNotAnswer) {
    phone_.speeds = {57600, 19200};
    ASSERT_EQ(Connect(), S_OK);
    atc_->DisConnect();
    phone_.speeds = {19200};
    // The first connect saved 57600 and left the IMEI in memory. With quick sync on, the failure
    // of that speed ends the attempt; the ladder, which would have found the phone at 19200, does
    // not run.
    atc_->SetQuickSync(true);
    EXPECT_EQ(atc_->PhysicalConnect("COM1"), E_FAIL);
    EXPECT_EQ(atc_->SerialPort(), nullptr);
}

TEST_F(AnAtLink, ReportsEveryIdentificationAndStatusValue) {
    ASSERT_EQ(Connect(), S_OK);
    test::ExpectStandardIdentityAndStatus(*atc_);
    std::string op;
    // A reply without an operator name is still a valid answer, so the query gives S_FALSE with an
    // empty text and not an error.
    phone_.cops = "+COPS: 0";
    EXPECT_EQ(atc_->GetOperator(op), S_FALSE);
    EXPECT_EQ(op, "");
    std::string clockText;
    ASSERT_EQ(atc_->GetDateTime(clockText), S_OK);
    EXPECT_EQ(clockText, "24/05/17,14:03:00");
    ASSERT_EQ(atc_->SetDateTime("26/12/18,15:30:00+04"), S_OK);
    ASSERT_EQ(atc_->GetDateTime(clockText), S_OK);
    // The text comes back unchanged, which shows that the zone suffix +04 survives both the set
    // command and the parsing of the reply.
    EXPECT_EQ(clockText, "26/12/18,15:30:00+04");
}

TEST_F(AnAtLink, RefusesClockTextsThatWouldAlterTheCommand) {
    ASSERT_EQ(Connect(), S_OK);
    const size_t mark = phone_.received.size();
    // An empty text counts as nothing to set and succeeds. The next one holds a quote and a line
    // end, which would close the argument early and start a second command, so it is refused.
    EXPECT_EQ(atc_->SetDateTime(""), S_OK);
    EXPECT_EQ(atc_->SetDateTime("24/05/17,14:03:00\"\r\nAT+CPBW=1"), E_INVALIDARG);
    EXPECT_EQ(phone_.received.size(), mark);  // nothing sent
}

TEST_F(AnAtLink, MapsThePhonesErrorLineThroughARealQuery) {
    ASSERT_EQ(Connect(), S_OK);
    const struct {
        const char* line;
        HRESULT expected;
    } cases[] = {
        {"+CME ERROR: 10", ATC_E_SIM_NOTINSERTED},      {"+CME ERROR: 17", ATC_E_SIM_PIN2REQUIRED},
        {"+CMS ERROR: 322", ATC_E_MEMORYFULL},          {"+CMS ERROR: 321", ATC_E_INVALIDINDEX},
        {"+CMS ERROR: 21", ATC_E_SM_TRANSFER_REJECTED}, {"+CMS ERROR: 1", ATC_E_UNASSIGNED_NUMBER},
        {"+CME ERROR: 1", ATC_E_NOCONNECTION},          {"ERROR", ATC_E_PHONEFAILURE},
        {"+CME ERROR: 999", ATC_E_PHONEFAILURE},
    };
    for (const auto& c : cases) {
        // Each pass replaces the scripted error for the same query, so the line travels through
        // sending, reading and mapping. An error is still an answer from the phone, hence the
        // disconnect flag has to stay clear each time.
        phone_.errors["AT+CGMR"] = c.line;
        std::string version;
        EXPECT_EQ(atc_->GetSoftwareVersion(version), c.expected) << c.line;
        EXPECT_FALSE(atc_->IsSetDisconnectError());
    }
}

TEST_F(AnAtLink, TakesRingAndUnsolicitedLinesOutOfReplies) {
    ASSERT_EQ(Connect(), S_OK);
    const struct {
        const char* reply;
        HRESULT result;
        int32_t charge;
    } cases[] = {
        {"\r\nRING\r\n\r\nRING\r\n\r\n+CBC: 0,75\r\n\r\nOK\r\n", S_OK, 75},
        {"\r\n+CBC: 0,70\r\n\r\nRING\r\n\r\nOK\r\n", S_OK, 70},
        {"\r\n+CMTI: \"SM\",3\r\n\r\n+CBC: 0,60\r\n\r\nOK\r\n", S_OK, 60},
        {"\r\n+CREG: 1\r\n\r\n+CIEV: 1,3\r\n\r\n+CBC: 1,55\r\n\r\nOK\r\n", S_OK, 55},
        {"\r\n+CMTI: \"SM\",3\r\n\r\n+CME ERROR: 10\r\n", ATC_E_SIM_NOTINSERTED, 0},
    };
    for (const auto& c : cases) {
        phone_.raw["AT+CBC"] = c.reply;
        // Starts at -1, so the 0 expected in the error case shows that the getter resets its
        // output even when it fails.
        int32_t charge = -1;
        EXPECT_EQ(atc_->GetBatteryCharge(charge), c.result) << c.reply;
        EXPECT_EQ(charge, c.charge) << c.reply;
    }
}

TEST_F(AnAtLink, CollectsAReplyThatArrivesOneByteAtATime) {
    ASSERT_EQ(Connect(), S_OK);
    // From here each byte comes as a piece of its own, so the final OK line is split as well. The
    // pauses between bytes must not be taken for the end of the reply.
    phone_.byteAtATime = true;
    phone_.chunkDelayMs = 30;
    std::string manufacturer, model, imei, firmware;
    int32_t charge = 0;
    ASSERT_EQ(atc_->GetMobileInfo(&manufacturer, &model, &imei, &firmware, &charge, true), S_OK);
    EXPECT_EQ(model, "GPHONE1");
    EXPECT_EQ(imei, "350000000000001");
    EXPECT_EQ(charge, 75);
}

TEST_F(AnAtLink, DoesNotEndAReadAtAnErrorOrOkInsideData) {
    ASSERT_EQ(Connect(), S_OK);
    // The entry names arrive first; the final OK follows in a later chunk, in real time so that
    // a loaded machine leaves it well inside the read's time-out.
    clock::SetSpeedup(1);
    phone_.raw["AT+CPBR=1,2"] =
        "\r\n+CPBR: 1,\"123\",129,\"ERROR\"\r\n+CPBR: 2,\"456\",129,\"OK\"\r\n";
    std::string& reply = atc_->ResponseBuffer();
    ASSERT_TRUE(atc_->_SendCommand("AT+CPBR=1,2\r\n"));
    // The final line comes 200 ms later, within the 500 ms limit. A reader that stopped at the
    // quoted "ERROR" would return false, and one that stopped at the quoted "OK" would leave the
    // real final line unread.
    phone_.Push("\r\nOK\r\n", 200);
    EXPECT_TRUE(atc_->_ReadUntilErrorOrTimeout(reply, "OK\r", 500));
    EXPECT_NE(reply.find("\"ERROR\""), std::string::npos);
    EXPECT_NE(reply.find("+CPBR: 2"), std::string::npos);
    EXPECT_EQ(atc_->_MapPhoneError(), S_OK);
}

TEST_F(AnAtLink, HandsOutAReplyByteByByteToAOneByteBuffer) {
    ASSERT_EQ(Connect(), S_OK);
    phone_.raw["AT+CMGL=4"] = "\r\n+CMGL: 1,0,,3\r\n0011\r\n\r\nOK\r\n";
    ASSERT_TRUE(atc_->_SendCommand("AT+CMGL=4\r\n"));
    std::string got;
    char byte = 0;
    size_t received = 0;
    while (got.find("OK\r\n") == std::string::npos) {
        // Without an end text any data satisfies the read, so each call returns one byte, and the
        // bytes already received from the phone have to be kept for the calls after it.
        ASSERT_TRUE(atc_->_ReadUntilErrorOrTimeout(&byte, 1, received, nullptr, 500)) << got;
        ASSERT_EQ(received, 1u);
        got += byte;
    }
    EXPECT_EQ(got, "\r\n+CMGL: 1,0,,3\r\n0011\r\n\r\nOK\r\n");
    // Nothing more: the read gives up with a dead-link error.
    EXPECT_FALSE(atc_->_ReadUntilErrorOrTimeout(&byte, 1, received, nullptr, 500));
    EXPECT_EQ(received, 0u);
    EXPECT_TRUE(atc_->IsSetDisconnectError());
}

TEST_F(AnAtLink, DropsStaleInputBeforeACommand) {
    ASSERT_EQ(Connect(), S_OK);
    phone_.errors["AT+CGMR"] = "+CME ERROR: 3";
    // If this OK stayed in the input it would end the query first, and a bare OK gives
    // ATC_E_PHONEFAILURE. Only the result for error 3 shows that the old bytes were dropped before
    // the command went out.
    phone_.Push("\r\nOK\r\n");  // left over from some earlier exchange
    std::string version;
    EXPECT_EQ(atc_->GetSoftwareVersion(version), ATC_E_OPERATION_NOT_ALLOWED);
}

TEST_F(AnAtLink, FailsAReplyBeyondItsCapWithoutCallingTheLinkDead) {
    ASSERT_EQ(Connect(), S_OK);
    // The 200 data characters alone exceed the cap of 64 passed to the read below, so the read
    // fails before it gets to the OK. The phone did answer, so the result is a phone failure and
    // not a lost connection.
    phone_.raw["AT+CPBR=1,500"] = "\r\n" + std::string(200, 'x') + "\r\n\r\nOK\r\n";
    std::string reply;
    ASSERT_TRUE(atc_->_SendCommand("AT+CPBR=1,500\r\n"));
    EXPECT_FALSE(atc_->_ReadUntilErrorOrTimeout(reply, "OK\r", 500, 64));
    EXPECT_EQ(atc_->_MapPhoneError(), ATC_E_PHONEFAILURE);
    EXPECT_FALSE(atc_->IsSetDisconnectError());
    // The rest of the oversized reply does not leak into the next answer.
    int32_t charge = 0;
    EXPECT_EQ(atc_->GetBatteryCharge(charge), S_OK);
    EXPECT_EQ(charge, 75);
}

TEST_F(AnAtLink, FailsWithNoConnectionInBoundedTimeWhenThePhoneFallsSilent) {
    ASSERT_EQ(Connect(), S_OK);
    phone_.silent = true;
    // Scheduling delays are multiplied by the speed-up: a small one leaves a loaded machine
    // a second of room below the bound.
    clock::SetSpeedup(4);
    const uint32_t start = clock::GetTickCount();
    int32_t charge = 0;
    EXPECT_EQ(atc_->GetBatteryCharge(charge), KLV_E_NOCONNECTION);
    const uint32_t took = clock::TicksSince(start);
    EXPECT_TRUE(atc_->IsSetDisconnectError());
    // Six reads of up to 1000 ms and five pauses of 500 ms: 8.5 s, not twice that.
    EXPECT_GE(took, 8000u);
    // The upper bound is one and a half times the expected 8500 ms. The 4250 ms between them
    // shrink to about 1.06 s of real time at a speed-up of 4.
    EXPECT_LE(took, 12750u);
}

TEST_F(AnAtLink, FailsToConnectASilentPhoneWithNoConnection) {
    phone_.silent = true;
    clock::SetSpeedup(20);
    // COM1 makes one search and COM3 takes the two-attempt path. At a speed-up of 20 the room left
    // is 20000 ms for COM1, one real second, and 38000 ms for COM3, 1.9 real seconds.
    for (const char* port : {"COM1", "COM3"}) {
        CSerialPort::ClearLastImei();
        const uint32_t start = clock::GetTickCount();
        EXPECT_EQ(atc_->PhysicalConnect(port), KLV_E_NOCONNECTION) << port;
        // Identification (4.2 s) and eight rungs of two 1.4 s probes, then the first init
        // command's 8.5 s: 35 s; the two-attempt path searches twice: 62 s. The bounds stay
        // below the next longer path (62 s; a third search) with a second of real room.
        EXPECT_LE(clock::TicksSince(start), std::string(port) == "COM1" ? 55000u : 100000u) << port;
        EXPECT_EQ(atc_->SerialPort(), nullptr);
    }
}

TEST_F(AnAtLink, DoesNotTakeALateAnswerForTheNextReply) {
    ASSERT_EQ(Connect(), S_OK);
    clock::SetSpeedup(10);  // the delay below must land between the time-out and the resync
    phone_.raw["AT+CBC"] = "\r\n+CBC: 0,75\r\n\r\nOK\r\n";
    phone_.replyDelayMs = 9000;  // half a second after the read gave up (8.5 s)
    int32_t charge = 0;
    EXPECT_EQ(atc_->GetBatteryCharge(charge), KLV_E_NOCONNECTION);
    phone_.replyDelayMs = 0;
    // These values differ from those of the late battery reply, so they can only come from the new
    // query. The level is the first field times three: 10 gives 30.
    phone_.csq = "+CSQ: 10,2";
    int32_t level = 0, ber = 0;
    EXPECT_EQ(atc_->GetSignalQuality(level, ber), S_OK);
    EXPECT_EQ(level, 30);
    EXPECT_EQ(ber, 2);
}

TEST_F(AnAtLink, ReportsAHeldPortAsUsedAndAnUnknownOneAsInvalid) {
    opener_.held.insert("COM2");
    EXPECT_EQ(atc_->PhysicalConnect("COM2"), KLV_E_PORTUSED);
    EXPECT_EQ(atc_->PhysicalConnect("COM9"), KLV_E_INVALIDPORT);
    EXPECT_EQ(atc_->PhysicalConnectIrDA("IRDA"), KLV_E_IRDASOCKETNOTSUPPORTED);
    std::string name;
    // Starts as true, so the false expected below shows that the output is written even though the
    // port could not be opened.
    bool dsr = true;
    EXPECT_EQ(CAtcConnection::GetDeviceInfo("COM2", name, dsr, nullptr, &opener_), KLV_E_PORTUSED);
    EXPECT_FALSE(dsr);
}

TEST_F(AnAtLink, ReconnectsWithoutADisconnectInBetween) {
    // The real device is exclusive: the old port must let go before the new one opens.
    opener_.exclusive = true;
    ASSERT_EQ(Connect(), S_OK);
    EXPECT_EQ(atc_->PhysicalConnect("COM1"), S_OK);
}

TEST_F(AnAtLink, InitFailureFailsOnLowPortsAndFallsBackToAVirtualPortAboveCom2) {
    // The phone still answers the speed search, so it is the initialisation that fails. COM1
    // reports that failure, while COM3 succeeds and is then treated as an infrared port.
    phone_.errors["AT+CMEE=1"] = "ERROR";
    EXPECT_EQ(atc_->PhysicalConnect("COM1"), KLV_E_NOCONNECTION);
    CSerialPort::ClearLastImei();
    EXPECT_EQ(atc_->PhysicalConnect("COM3"), S_OK);
    EXPECT_TRUE(atc_->IsIrComPort());
}

TEST_F(AnAtLink, UsesAVirtualPortAsItIsWithoutSearchOrInitialisation) {
    // The phone behind COM1 would answer a search. That it received no line at all shows that
    // neither part of the connect talks to it on a virtual port.
    opener_.virtualPorts.insert("COM1");
    EXPECT_EQ(Connect(), S_OK);
    EXPECT_TRUE(phone_.received.empty());
    EXPECT_EQ(phone_.purges, 1);  // the open's purge only
}

TEST_F(AnAtLink, RefinesTheModelOfTheQv9tFamily) {
    phone_.model = "QV9T1";
    ASSERT_EQ(Connect(), S_OK);
    std::string name;
    // For the model QV9T1 the reply to this extra query picks the variant: PROSUMER gives QV9TP,
    // and an error gives QV9TE. The error only selects a name, so the call still returns S_OK.
    phone_.raw["AT^SGDI=VAVODI"] = "\r\n^SGDI: PROSUMER\r\n\r\nOK\r\n";
    EXPECT_EQ(atc_->GetMobilePhoneName(name, true, false), S_OK);
    EXPECT_EQ(name, "QV9TP");
    phone_.raw["AT^SGDI=VAVODI"] = "\r\nERROR\r\n";
    EXPECT_EQ(atc_->GetMobilePhoneName(name, true, false), S_OK);
    EXPECT_EQ(name, "QV9TE");
    EXPECT_EQ(atc_->SerialPort()->ModelName(), "QV9TE");  // the probe refines it too
}

TEST_F(AnAtLink, AnswersForADectHandsetWithoutAsking) {
    phone_.model = "VELMY_C";
    ASSERT_EQ(Connect(), S_OK);
    const size_t mark = phone_.received.size();
    int32_t charge = 0, level = 0, ber = 0;
    std::string op;
    // These are fixed values. The level of 31 is handed out as it is, whereas a level read from a
    // phone is multiplied by three.
    EXPECT_EQ(atc_->GetBatteryCharge(charge), S_OK);
    EXPECT_EQ(charge, 100);
    EXPECT_EQ(atc_->GetSignalQuality(level, ber), S_OK);
    EXPECT_EQ(level, 31);
    EXPECT_EQ(ber, 99);
    EXPECT_EQ(atc_->GetOperator(op), ATC_E_OPERATION_NOT_ALLOWED);
    EXPECT_EQ(atc_->SetDateTime("24/05/17,14:03:00"), ATC_E_OPERATION_NOT_ALLOWED);
    // The family is known from the connect's probe: nothing was asked.
    EXPECT_EQ(ReceivedSince(mark), std::vector<std::string>{});
    EXPECT_TRUE(atc_->_IsVelmy(false));
    EXPECT_TRUE(atc_->_IsDECT(false));
    EXPECT_FALSE(atc_->_IsOrvante(false));
    EXPECT_EQ(CAtcConnection::LastDetectedModel(), "VELMY_C");
}

TEST_F(AnAtLink, TellsFamiliesByTheExactModelName) {
    const struct {
        const char* model;
        // The match covers the whole name and its case, so VELMY_CX and velmy belong to neither
        // family. The DECT group is the wider one: BRUNWALD and VELMSTEAD are in it without being
        // velmy.
        bool velmy, dect;
    } cases[] = {{"VELMY", true, true},    {"VELMY_C", true, true},   {"VELMY_CX", false, false},
                 {"velmy", false, false},  {"BRUNWALD", false, true}, {"VELMSTEAD", false, true},
                 {"GPHONE1", false, false}};
    for (const auto& c : cases) {
        phone_.model = c.model;
        CSerialPort::ClearLastImei();
        ASSERT_EQ(Connect(), S_OK);
        EXPECT_EQ(atc_->_IsVelmy(true), c.velmy) << c.model;
        EXPECT_EQ(atc_->_IsDECT(false), c.dect) << c.model;
        atc_->DisConnect();
    }
}

TEST_F(AnAtLink, CountsABareOkAsNoAnswerToAQuery) {
    ASSERT_EQ(Connect(), S_OK);
    phone_.raw["AT+CGMR"] = "\r\nOK\r\n";
    // Starts with a text, so the empty string expected below shows that an old value does not
    // survive a reply without data.
    std::string version = "x";
    EXPECT_EQ(atc_->GetSoftwareVersion(version), ATC_E_PHONEFAILURE);
    EXPECT_EQ(version, "");
}

TEST_F(AnAtLink, KeepsPinsOutOfTheTraces) {
    // Checked first, because with the trace off the search below would have no text to look
    // through.
    ASSERT_TRUE(IoTrace().Enabled());
    ASSERT_EQ(Connect(), S_OK);
    phone_.raw["AT+CPIN=\"4711\""] = "\r\nOK\r\n";
    EXPECT_TRUE(atc_->_SetPIN("4711"));
    EXPECT_FALSE(atc_->_SetPIN("47\"1"));  // refused before anything is sent
    // The phone got the real PIN exactly once. The masking therefore applies to what is traced and
    // not to what is sent, and the refused PIN added nothing.
    EXPECT_EQ(phone_.Count("AT+CPIN=\"4711\""), 1u);
    for (const std::string& path : {IoTrace().Path(), MainTrace().Path()}) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("AT+CPIN=\"****\""), std::string::npos) << path;
        EXPECT_EQ(text.str().find("\"4711\""), std::string::npos) << path;
        // 34 37 31 31 are the ASCII codes of the digits 4711, as a hex dump of the sent bytes
        // would show them.
        EXPECT_EQ(text.str().find("34 37 31 31"), std::string::npos) << path;  // nor in hex
    }
}

TEST_F(AnAtLink, ForgetsEverythingOnDisconnect) {
    ASSERT_EQ(Connect(), S_OK);
    // The order matters: layer 3 is refused as long as layer 2 has not been created, and the same
    // call succeeds right after it.
    EXPECT_EQ(atc_->CreateTransportLayer(3), E_INVALIDARG);
    EXPECT_EQ(atc_->CreateTransportLayer(2), S_OK);
    EXPECT_EQ(atc_->CreateTransportLayer(3), S_OK);
    // Leaves an error text behind, so that the empty text after the disconnect proves a reset and
    // not just that no error had occurred.
    phone_.errors["AT+CPBR=1"] = "+CME ERROR: 21";
    ASSERT_TRUE(atc_->_SendCommand("AT+CPBR=1\r\n"));
    EXPECT_FALSE(atc_->_ReadUntilErrorOrTimeout(atc_->ResponseBuffer(), "OK\r", 500));
    EXPECT_EQ(atc_->GetLastPhoneErrorText(), "ERROR: 21\r\n");
    EXPECT_EQ(atc_->PhysicalDisconnect(), S_OK);
    EXPECT_FALSE(atc_->IsConnected());
    EXPECT_EQ(atc_->GetLastPhoneErrorText(), "");
    EXPECT_EQ(atc_->CachedImei(), "");
    int32_t charge = 0;
    // After a disconnect the query gives E_FAIL, which a caller can tell from the
    // KLV_E_NOCONNECTION of a phone that fell silent.
    EXPECT_EQ(atc_->GetBatteryCharge(charge), E_FAIL);
}

}  // namespace
}  // namespace fonexor
