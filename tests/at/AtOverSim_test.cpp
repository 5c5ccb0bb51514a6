// The serial port and the AT channel against the phone simulator over a real pty, with the
// port map and the line-state socket as a deployment uses them.
#include <gtest/gtest.h>

#include <chrono>

#include "at/CAtcConnection.h"
#include "at/StandardPhone.h"
#include "connection/CSerialPort.h"
#include "core/ConfigKeys.h"
#include "platform/Clock.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "platform/TermiosSerialDevice.h"
#include "support/PhoneSimProcess.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

using namespace std::chrono_literals;

// Connects the AT channel to a simulator process over a pty, then checks both what its calls
// return and what the simulator logged. Start has to run before the fixture's Connect: it launches
// the simulator, writes the port map into a scoped configuration directory and creates the
// channel. The fixture's Connect opens the port and, on success, the AT session. Tests disturb the
// running phone with control commands, and read the received commands to prove the order and speed
// of the probes.
class APhoneOnAPty : public testing::Test {
  protected:
    void TearDown() override {
        // The channel closes first, while the test's clock speed-up still applies to anything it
        // waits for.
        atc_.reset();
        // The speed-up is set through a free function and outlives the fixture, so it would
        // otherwise leak into the next test.
        clock::SetSpeedup(1);
    }

    // Starts the simulator and maps COM1 (and COM4 for the two-attempt path) to it.
    void Start(test::PhoneSimConfig config) {
        // This remembered value is static too: cleared here, it cannot carry the phone of an
        // earlier test into this one.
        CSerialPort::ClearLastImei();
        sim_ = std::make_unique<test::PhoneSimProcess>(std::move(config));
        sim_->start();
        SettingsStore store(config_.path());
        // Both names lead to the same link, so COM4 can stand for a second way to a phone that
        // COM1 already holds.
        for (const char* port : {"COM1", "COM4"})
            ASSERT_EQ(WritePort(store, port, {sim_->linkPath(), sim_->linesSocket(), false, false}),
                      SettingsStatus::Ok);
        atc_ = std::make_unique<CAtcConnection>();
    }
    // The session is opened only on a port that opened. The result is that of PhysicalConnect;
    // nothing is reported about the second step.
    HRESULT Connect(const char* port = "COM1") {
        HRESULT hr = atc_->PhysicalConnect(port);
        if (SUCCEEDED(hr)) atc_->Connect();
        return hr;
    }
    // Speeds of the commands the simulator received since `from`, as "<speed> <line>".
    std::vector<std::string> Received(size_t from = 0) {
        std::vector<std::string> out;
        auto all = sim_->receivedCommands();
        // Cutting three characters removes "RX ": "RX 19200 AT+CGMM\r" becomes "19200 AT+CGMM\r".
        // The log spells control characters out, hence the doubled backslashes in the expected
        // strings.
        for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].substr(3));
        return out;
    }

    // Members are destroyed in reverse order, so the directory outlasts the simulator and the
    // channel.
    test::ScopedConfigDir config_;
    std::unique_ptr<test::PhoneSimProcess> sim_;
    std::unique_ptr<CAtcConnection> atc_;
};

// Fast to connect: the first rung of the ladder answers.
const test::PhoneSimConfig kQuick{.speeds = {"19200", "921600"}};

TEST_F(APhoneOnAPty, IdentifiesThePhoneAndReadsEveryStatusValue) {
    Start(kQuick);
    ASSERT_EQ(Connect(), S_OK);
    test::ExpectStandardIdentityAndStatus(*atc_);
    std::string clockText;
    ASSERT_EQ(atc_->SetDateTime("26/12/18,15:30:00"), S_OK);
    ASSERT_EQ(atc_->GetDateTime(clockText), S_OK);
    // The first 14 characters stop before the seconds, which may have moved on since the clock was
    // set.
    EXPECT_EQ(clockText.substr(0, 14), "26/12/18,15:30");
    // The initialisation the phone saw, after the speed search.
    auto rx = Received();
    // The probes come first and vary in number, so the start of the initialisation is searched
    // for. ATE0 must be the very next command.
    auto at = std::find(rx.begin(), rx.end(), "921600 AT+CMEE=1\\r\\n");
    ASSERT_NE(at, rx.end());
    EXPECT_EQ(*(at + 1), "921600 ATE0\\r\\n");
}

TEST_F(APhoneOnAPty, ReportsItsLineStateToThePhoneSide) {
    Start(kQuick);
    ASSERT_EQ(Connect(), S_OK);
    // The probes' line reset: DTR dropped, the speed set, the queues purged.
    EXPECT_TRUE(sim_->waitForLog("LINE DTR 0", 2s));
    EXPECT_TRUE(sim_->logContains("LINE SPEED 921600"));
    EXPECT_TRUE(sim_->logContains("LINE PURGE 15"));
}

TEST_F(APhoneOnAPty, UsesAVirtualPortWithoutSpeedSearchOrInitialisation) {
    Start(kQuick);
    SettingsStore store(config_.path());
    // The third field is true here and false in Start; it is what makes IsIrComPort answer true
    // for this port.
    ASSERT_EQ(WritePort(store, "COM2", {sim_->linkPath(), sim_->linesSocket(), true, false}),
              SettingsStatus::Ok);
    ASSERT_EQ(Connect("COM2"), S_OK);
    EXPECT_TRUE(atc_->IsIrComPort());
    std::string imei;
    ASSERT_EQ(atc_->GetIMEI(imei, true), S_OK);  // echo is still on: the reader copes
    EXPECT_EQ(imei, "350000000000001");
    // Comparing the whole list proves that the IMEI query was the first command sent: no probe and
    // no AT+CMEE or ATE0 came before it.
    EXPECT_EQ(Received(), std::vector<std::string>{"19200 AT+CGSN\\r\\n"});
    EXPECT_FALSE(sim_->logContains("LINE SPEED"));
}

TEST_F(APhoneOnAPty, ConnectsToAPhoneThatAnswersOnlyAt19200) {
    clock::SetSpeedup(10);
    Start({.speeds = {"19200"}});
    ASSERT_EQ(Connect(), S_OK);
    EXPECT_EQ(atc_->SerialPort()->BaudRate(), 19200u);
    auto rx = Received();
    // The size check guards the two index accesses below.
    ASSERT_GE(rx.size(), 2u);
    EXPECT_EQ(rx[0], "19200 AT+CGMM\\r");
    EXPECT_EQ(rx[1], "19200 AT+CGSN\\r");
    // The higher speeds are asked twice each without an answer, after which the channel has to
    // come back to 19200.
    EXPECT_EQ(std::count(rx.begin(), rx.end(), "921600 AT+CGMM\\r"), 2);
    EXPECT_EQ(std::count(rx.begin(), rx.end(), "38400 AT+CGMM\\r"), 2);
    std::string imei;
    EXPECT_EQ(atc_->GetIMEI(imei, true), S_OK);
    EXPECT_EQ(imei, "350000000000001");
}

TEST_F(APhoneOnAPty, TriesTheStoredSpeedOfAKnownPhoneFirst) {
    clock::SetSpeedup(10);
    Start({});  // 9600 .. 115200
    ASSERT_EQ(Connect(), S_OK);
    uint32_t stored = 0;
    // The first connect stores the speed found under a key made of the prefix, a backslash and the
    // IMEI.
    ASSERT_EQ(SettingsStore(config_.path())
                  .ReadDword(SettingsBranch::User,
                             std::string(config::kImeiKeyPrefix) + "\\350000000000001",
                             config::kPhoneBaudrate, stored),
              SettingsStatus::Ok);
    EXPECT_EQ(stored, 115200u);
    atc_->DisConnect();
    // The mark separates the two connects. The second must open with 115200, where a search for an
    // unknown phone opens with 19200.
    const size_t mark = sim_->receivedCommands().size();
    ASSERT_EQ(Connect(), S_OK);
    auto rx = Received(mark);
    ASSERT_FALSE(rx.empty());
    EXPECT_EQ(rx[0], "115200 AT+CGMM\\r");
    EXPECT_EQ(std::count(rx.begin(), rx.end(), "921600 AT+CGMM\\r"), 0);
}

TEST_F(APhoneOnAPty, MapsForcedPhoneErrorsThroughAQuery) {
    Start(kQuick);
    ASSERT_EQ(Connect(), S_OK);
    // The numeric codes map to their own results; an unlisted code such as 999 and a bare ERROR
    // both fall back to ATC_E_PHONEFAILURE.
    const struct {
        const char* fault;
        HRESULT expected;
    } cases[] = {
        {"error +CGMR cme 10", ATC_E_SIM_NOTINSERTED},
        {"error +CGMR cme 17", ATC_E_SIM_PIN2REQUIRED},
        {"error +CGMR cms 322", ATC_E_MEMORYFULL},
        {"error +CGMR cms 21", ATC_E_SM_TRANSFER_REJECTED},
        {"error +CGMR cms 1", ATC_E_UNASSIGNED_NUMBER},
        {"error +CGMR cme 999", ATC_E_PHONEFAILURE},
        {"error +CGMR error", ATC_E_PHONEFAILURE},
    };
    for (const auto& c : cases) {
        // Without the clear, the previous fault for the same command would still be set.
        sim_->mustControl("clear");
        sim_->mustControl(c.fault);
        std::string version;
        EXPECT_EQ(atc_->GetSoftwareVersion(version), c.expected) << c.fault;
    }
}

TEST_F(APhoneOnAPty, ReadsRepliesWithRingsUnsolicitedLinesAndSingleBytes) {
    Start(kQuick);
    ASSERT_EQ(Connect(), S_OK);
    const char* faults[] = {"ring 0,14", "urc +CMTI: \"SM\",3", "split 1 5"};
    for (const char* fault : faults) {
        sim_->mustControl("clear");
        sim_->mustControl(fault);
        int32_t charge = 0;
        EXPECT_EQ(atc_->GetBatteryCharge(charge), S_OK) << fault;
        EXPECT_EQ(charge, 75) << fault;
        // A second query on the same channel shows that nothing of the first, disturbed reply was
        // left behind to be taken for this one.
        std::string imei;
        EXPECT_EQ(atc_->GetIMEI(imei, true), S_OK) << fault;
        EXPECT_EQ(imei, "350000000000001") << fault;
    }
}

TEST_F(APhoneOnAPty, KeepsReadingPastAnErrorInsideData) {
    // The names are the very words that end a reply, so the reader must tell a final ERROR or OK
    // line from the same word inside quotes.
    Start({.stateJson = R"({"phonebooks":{"ME":{"entries":[
              {"index":1,"number":"123","type":129,"text":"ERROR"},
              {"index":2,"number":"456","type":129,"text":"OK"}]}}})",
           .speeds = {"19200", "921600"}});
    ASSERT_EQ(Connect(), S_OK);
    std::string reply;
    // AT+CPBR reads from the selected store, so "ME" has to be selected first.
    ASSERT_TRUE(atc_->_Exchange("AT+CPBS=\"ME\"\r\n", reply));
    sim_->mustControl("split 8 20");  // the name arrives well before the final OK
    ASSERT_TRUE(atc_->_Exchange("AT+CPBR=1,2\r\n", atc_->ResponseBuffer(), 500));
    EXPECT_NE(atc_->ResponseBuffer().find("\"ERROR\""), std::string::npos);
    // The second entry arrives after the name "ERROR"; finding it proves that reading went on.
    EXPECT_NE(atc_->ResponseBuffer().find("+CPBR: 2"), std::string::npos);
}

TEST_F(APhoneOnAPty, FailsASilentPhoneWithNoConnectionInBoundedTime) {
    clock::SetSpeedup(20);
    Start({.faults = {"silence on"}});
    // Taken after Start, so launching the simulator does not count. The steady clock runs in real
    // time: 40 s and 70 s make 110 s, or 5.5 s at twentyfold speed, within the 10 s limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(atc_->PhysicalConnect("COM1"), KLV_E_NOCONNECTION);
    EXPECT_EQ(atc_->PhysicalConnect("COM4"), KLV_E_NOCONNECTION);
    // Under 40 s and 70 s of clock time, which the speed-up shrinks twentyfold.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(atc_->IsConnected());
}

TEST_F(APhoneOnAPty, ReportsAPortHeldElsewhereAsUsed) {
    Start(kQuick);
    uint32_t lastError = 0;
    int err = 0;
    // Opened straight on the link, past the port map, the way another program would hold it.
    auto holder = TermiosSerialDevice::Open(sim_->linkPath(), "", lastError, err);
    ASSERT_TRUE(holder);
    EXPECT_EQ(atc_->PhysicalConnect("COM1"), KLV_E_PORTUSED);
    // The holder must let go before the retry, which also shows that the refused attempt left the
    // channel usable.
    holder.reset();
    EXPECT_EQ(atc_->PhysicalConnect("COM1"), S_OK);
    EXPECT_EQ(atc_->PhysicalConnect("COM7"), KLV_E_INVALIDPORT);  // not mapped
}

TEST_F(APhoneOnAPty, SeesDsrThroughTheLineStateSocketAndLosesThePhoneOnUnplug) {
    Start(kQuick);
    std::string name;
    bool dsr = false;
    // A static call: name and DSR can be read before a connection exists.
    EXPECT_EQ(CAtcConnection::GetDeviceInfo("COM1", name, dsr), S_OK);
    EXPECT_EQ(name, "GPHONE1");
    EXPECT_TRUE(dsr);

    ASSERT_EQ(Connect(), S_OK);
    sim_->unplug();
    const auto start = std::chrono::steady_clock::now();
    int32_t charge = 0;
    EXPECT_EQ(atc_->GetBatteryCharge(charge), KLV_E_NOCONNECTION);
    EXPECT_TRUE(atc_->IsSetDisconnectError());
    // A hung-up line ends the read at once instead of waiting out the 8.5 s of time-outs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // COM4 is still mapped, but with the phone unplugged the port counts as invalid, not as used.
    EXPECT_EQ(CAtcConnection::GetDeviceInfo("COM4", name, dsr), KLV_E_INVALIDPORT);

    // Plugged back (a new pty behind the same link): the next connect finds it again.
    atc_->DisConnect();
    sim_->plug();
    EXPECT_EQ(Connect(), S_OK);
    // COM1 now holds the link that COM4 shares, so COM4 is reported as used until DisConnect.
    EXPECT_EQ(CAtcConnection::GetDeviceInfo("COM4", name, dsr), KLV_E_PORTUSED);
    atc_->DisConnect();
    EXPECT_EQ(CAtcConnection::GetDeviceName("COM4", name), S_OK);
    EXPECT_EQ(name, "GPHONE1");
}

}  // namespace
}  // namespace fonexor
