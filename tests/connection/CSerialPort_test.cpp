// The serial port's own rules over a scripted phone: time-outs, probes, line settings of
// virtual ports, the close delay of Bluetooth ports, the stored speed.
#include <gtest/gtest.h>

#include "at/FakePhone.h"
#include "connection/CSerialPort.h"
#include "core/ConfigKeys.h"
#include "platform/Clock.h"
#include "platform/NamedEvent.h"
#include "platform/SettingsStore.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

class ASerialPort : public testing::Test {
  protected:
    void SetUp() override {
        clock::SetSpeedup(100);
        CSerialPort::ClearLastImei();
        opener_.phones["COM1"] = &phone_;
    }
    void TearDown() override {
        clock::SetSpeedup(1);
        CSerialPort::SetBluetoothCloseDelayForTesting(10000);
    }
    test::ScopedConfigDir config_;
    test::FakePhone phone_;
    test::FakeOpener opener_;
};

TEST_F(ASerialPort, WaitsTwiceTheTimeOutForABlockButExactlyItForObex) {
    // Real time: the bounds below leave a whole time-out of slack, which a loaded machine
    // (sanitizers, every suite in parallel) needs; any speed-up multiplies scheduling delays.
    clock::SetSpeedup(1);
    CSerialPort port("COM1", false, nullptr, &opener_);
    ASSERT_TRUE(port.IsOpen());
    char buffer[16];
    size_t length = sizeof(buffer);
    uint32_t start = clock::GetTickCount();
    EXPECT_EQ(port.ReadCommBlock(buffer, length, 700), KLV_E_TIMEOUT);
    EXPECT_GE(clock::TicksSince(start), 1400u);
    EXPECT_LT(clock::TicksSince(start), 2100u);  // doubled once, not more
    EXPECT_EQ(length, 0u);

    length = sizeof(buffer);
    start = clock::GetTickCount();
    EXPECT_EQ(port.ReadCommBlock4Obex(buffer, length, 700), KLV_E_TIMEOUT);
    EXPECT_GE(clock::TicksSince(start), 700u);
    EXPECT_LT(clock::TicksSince(start), 1400u);  // not doubled

    // The OBEX read waits for the whole count; the block read returns the first burst.
    phone_.Push("abc");
    phone_.Push("defgh", 100);
    length = 8;
    EXPECT_EQ(port.ReadCommBlock4Obex(buffer, length, 700), S_OK);
    EXPECT_EQ(std::string(buffer, length), "abcdefgh");
    phone_.Push("xy");
    phone_.Push("z", 100);
    length = sizeof(buffer);
    EXPECT_EQ(port.ReadCommBlock(buffer, length, 700), S_OK);
    EXPECT_EQ(std::string(buffer, length), "xy");
}

TEST_F(ASerialPort, ReadsTheModelFromEchoedAndBareProbeAnswers) {
    CSerialPort port("COM1", false, nullptr, &opener_);
    phone_.echo = true;
    EXPECT_TRUE(port.GetMobilePhoneName());
    EXPECT_EQ(port.ModelName(), "GPHONE1");
    phone_.echo = false;
    phone_.model = "GPHONE2";
    EXPECT_TRUE(port.GetMobilePhoneName());
    EXPECT_EQ(port.ModelName(), "GPHONE2");
    // A reply that overflows the probe buffer without an OK is no answer, and nothing runs over.
    phone_.raw["AT+CGMM"] = std::string(300, 'x');
    EXPECT_FALSE(port.GetMobilePhoneName());
    // The model now and the OK later: within the probe's 1.4 s it still counts, past them not.
    // In real time, so that a loaded machine cannot move the OK across the limit.
    clock::SetSpeedup(1);
    phone_.raw["AT+CGMM"] = "\r\nGPHONE3\r\n";
    for (uint32_t late : {300u, 3000u}) {
        CSerialPort fresh("COM1", false, nullptr, &opener_);
        phone_.Push("\r\nOK\r\n", late);
        EXPECT_EQ(fresh.GetMobilePhoneName(), late == 300u) << late;
    }
}

TEST_F(ASerialPort, RefinesTheQv9tModelByItsFollowUpQuery) {
    phone_.model = "QV9T1";
    CSerialPort port("COM1", false, nullptr, &opener_);
    phone_.raw["AT^SGDI=VAVODI"] = "\r\n^SGDI: PROSUMER\r\n\r\nOK\r\n";
    EXPECT_TRUE(port.GetMobilePhoneName());
    EXPECT_EQ(port.ModelName(), "QV9TP");
    phone_.raw["AT^SGDI=VAVODI"] = "\r\nERROR\r\n";
    EXPECT_TRUE(port.GetMobilePhoneName());
    EXPECT_EQ(port.ModelName(), "QV9TE");
}

TEST_F(ASerialPort, ResetsTheLineForProbesAndLeavesAVirtualPortsSettingsAlone) {
    {
        CSerialPort port("COM1", false, nullptr, &opener_);
        SerialLineSettings s;
        phone_.GetLine(s);
        EXPECT_EQ(s.baudRate, 19200u);
        EXPECT_EQ(s.rts, SerialLineControl::Handshake);  // the open's flow control mode 3
        EXPECT_TRUE(port.ResetPort(115200, 8, SerialParity::None, SerialStopBits::One));
        phone_.GetLine(s);
        EXPECT_EQ(s.baudRate, 115200u);
        EXPECT_EQ(s.dtr, SerialLineControl::Off);
        EXPECT_EQ(s.rts, SerialLineControl::On);
        EXPECT_FALSE(s.ctsOutputFlow);
        EXPECT_FALSE(s.xonXoff);
    }
    phone_.purges = 0;
    SerialLineSettings before;
    before.baudRate = 57600;
    phone_.SetLine(before);
    {
        CSerialPort port("COM1", true, nullptr, &opener_);
        SerialLineSettings s;
        phone_.GetLine(s);
        EXPECT_EQ(s, before);  // speed, parity and handshake untouched by the open
        EXPECT_EQ(phone_.purges, 1);
        EXPECT_TRUE(port.ResetPort(38400, 8, SerialParity::None, SerialStopBits::One));
        phone_.GetLine(s);
        EXPECT_EQ(s.baudRate, 38400u);  // the reset still writes the line
    }
    EXPECT_EQ(phone_.purges, 1);  // no purge in the reset nor on close
}

TEST_F(ASerialPort, GivesTheStackTenSecondsAfterClosingABluetoothPort) {
    struct BluetoothOpener : test::FakeOpener {
        SerialPortFlags Flags(const std::string&) override { return {false, true}; }
    } opener;
    opener.phones["COM1"] = &phone_;
    uint32_t start;
    {
        CSerialPort port("COM1", false, nullptr, &opener);
        ASSERT_TRUE(port.IsBluetooth());
        start = clock::GetTickCount();
    }
    EXPECT_GE(clock::TicksSince(start), 10000u);
    // A lent device is not ours to close, so nothing waits. In real time, so that a loaded
    // machine has seconds of room below the ten a wait would take.
    clock::SetSpeedup(1);
    {
        CSerialPort port("COM1", false, &phone_, &opener);
        start = clock::GetTickCount();
    }
    EXPECT_LT(clock::TicksSince(start), 5000u);
}

TEST_F(ASerialPort, UsesOnlyLadderSpeedsFromTheStoredSetting) {
    CSerialPort first("COM1", false, nullptr, &opener_);
    ASSERT_EQ(first.SyncBaudrate(false), S_OK);
    SettingsStore store(config_.path());
    const std::string key = std::string(config::kImeiKeyPrefix) + "\\350000000000001";
    for (uint32_t stored : {14400u, 0u, 1000000u}) {
        ASSERT_EQ(store.Write(SettingsBranch::User, key, config::kPhoneBaudrate,
                              SettingValue::Dword(stored)),
                  SettingsStatus::Ok);
        phone_.received.clear();
        EXPECT_EQ(first.SyncBaudrate(false), S_OK);
        ASSERT_FALSE(phone_.received.empty());
        EXPECT_EQ(phone_.received.front().baud, 921600u) << stored;  // the ladder, from the top
    }
}

TEST_F(ASerialPort, ShortReadLooksFourTimesAndReadsMoreOnlyWhenAsked) {
    CSerialPort port("COM1", false, nullptr, &opener_);
    char buffer[16];
    // Real time: a speed-up would multiply scheduling delays into the bounds and the 30 ms gap.
    clock::SetSpeedup(1);
    uint32_t start = clock::GetTickCount();
    EXPECT_EQ(port.ReadCommBlock(buffer, sizeof(buffer), CSerialPort::ReadMore::No), 0u);
    EXPECT_GE(clock::TicksSince(start), 600u);   // three waits of 200 ms after the first look
    EXPECT_LT(clock::TicksSince(start), 1200u);  // not a fourth or fifth
    phone_.Push("ab", 300);
    phone_.Push("cd", 330);
    EXPECT_EQ(port.ReadCommBlock(buffer, sizeof(buffer), CSerialPort::ReadMore::No), 2u);
    EXPECT_EQ(port.ReadCommBlock(buffer, sizeof(buffer), CSerialPort::ReadMore::No), 2u);
    phone_.Push("ab", 0);
    phone_.Push("cd", 30);
    EXPECT_EQ(port.ReadCommBlock(buffer, sizeof(buffer), CSerialPort::ReadMore::Yes), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST_F(ASerialPort, ReportsTheLinesThatChangedSinceItWasArmed) {
    phone_.modemStatus = kModemDsr | kModemCts;
    CSerialPort port("COM1", false, nullptr, &opener_);
    uint32_t status = 0;
    ASSERT_TRUE(port.GetCommPortModemStatus(status));
    EXPECT_EQ(status, kModemDsr | kModemCts);
    EXPECT_EQ(port.CheckForCommEvent(false), 0u);  // not armed
    ASSERT_TRUE(port.WaitCommEvent());
    EXPECT_EQ(port.CheckForCommEvent(false), 0u);  // nothing changed yet
    phone_.modemStatus = kModemCts;                // the phone went away
    EXPECT_EQ(port.CheckForCommEvent(false), kModemDsr);
    // A device without modem lines says so instead of inventing them.
    phone_.modemStatus.reset();
    EXPECT_FALSE(port.GetCommPortModemStatus(status));
}

TEST_F(ASerialPort, NamesPortsAndWalksTheSpeedLadder) {
    EXPECT_EQ(CSerialPort::PortNumberOf("COM4"), 4);
    EXPECT_EQ(CSerialPort::PortNumberOf("com4"), 4);
    EXPECT_EQ(CSerialPort::PortNumberOf("17"), 17);
    EXPECT_EQ(CSerialPort::GetSlowerBaudrate(921600), 460800u);
    EXPECT_EQ(CSerialPort::GetSlowerBaudrate(19200), 9600u);
    EXPECT_EQ(CSerialPort::GetSlowerBaudrate(9600), 0u);
    EXPECT_EQ(CSerialPort::GetSlowerBaudrate(14400), 0u);
}

TEST_F(ASerialPort, HoldsTheNamedEventsWhileItLives) {
    {
        CSerialPort port("COM1", false, nullptr, &opener_);
        EXPECT_NE(named_events::Open(kCancelDiscoverEventName), nullptr);
    }
    EXPECT_EQ(named_events::Open(kCancelDiscoverEventName), nullptr);
}

}  // namespace
}  // namespace fonexor
