// The pool and port selection, without a phone: entries, the "Port" setting, tear-down on a
// change of port, and the codes of a port that cannot be opened.

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/CPhysicalConnection.h"
#include "connection/PhoneChangeRegistry.h"
#include "connection/Request.h"
#include "connection/SinkChannel.h"
#include "core/ConfigKeys.h"
#include "core/ExeModule.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

class PortSelection : public ::testing::Test {
  protected:
    void TearDown() override {
        CPhysicalConnection::ClearConnectionPool();
        SetConnectionTimings(ConnectionTimings{});
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    // A pty for the test to map as ports (no modem lines); both ends close at tear-down.
    std::string OpenPty() {
        char name[128] = {};
        EXPECT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        return name;
    }
    static void MapPort(const std::string& port, const std::string& device,
                        bool bluetooth = false) {
        SettingsStore store = SettingsStore::FromEnvironment();
        PortMapEntry entry;
        entry.device = device;
        entry.bluetooth = bluetooth;
        ASSERT_EQ(WritePort(store, port, entry), SettingsStatus::Ok);
    }

    std::string StoredPort() {
        std::string port;
        SettingsStore::FromEnvironment().ReadText(SettingsBranch::Machine, config::kProductKey,
                                                  config::kPort, port, config::kPortMaxBytes);
        return port;
    }

    test::ScopedConfigDir config;

  private:
    int master_ = -1;
    int slave_ = -1;
};

TEST_F(PortSelection, KeepsTheConnectionForTheSamePortAndReplacesItForAnother) {
    ASSERT_EQ(CPhysicalConnection::SelectConnectionPort("com5"), S_OK);
    auto first = CPhysicalConnection::GetConnection();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetDeviceId(), "COM5");
    EXPECT_EQ(first->GetDeviceIdAsLong(), 5);
    EXPECT_EQ(StoredPort(), "COM5");
    EXPECT_EQ(CPhysicalConnection::SelectedPort(), "COM5");

    ASSERT_EQ(CPhysicalConnection::SelectConnectionPort("COM5"), S_OK);
    EXPECT_EQ(CPhysicalConnection::GetConnection(), first);

    ASSERT_EQ(CPhysicalConnection::SelectConnectionPort("COM6"), S_OK);
    auto second = CPhysicalConnection::GetConnection();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(CPhysicalConnection::PoolSize(), 1u);
    EXPECT_EQ(StoredPort(), "COM6");
    // A caller still bound to the old entry is refused instead of left waiting.
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(first, RequestType::GetIMEI)),
              KLV_E_NOCONNECTION);
    // With a port selected in this run, the plain form selects it again.
    EXPECT_EQ(CPhysicalConnection::SelectConnectionPort(), S_OK);
    EXPECT_EQ(CPhysicalConnection::GetConnection(), second);
}

TEST_F(PortSelection, RefusesWhatCannotNameAPort) {
    // No IrDA stack here: no device is in range, and nothing is remembered.
    EXPECT_EQ(CPhysicalConnection::SelectPort("irda"), KLV_E_NOCONNECTION);
    EXPECT_EQ(StoredPort(), "");
    // Longer than a device id: refused rather than cut into another port's name.
    EXPECT_EQ(CPhysicalConnection::SelectConnectionPort("COM12345678"), E_INVALIDARG);
    EXPECT_EQ(CPhysicalConnection::GetConnection(nullptr, TransportType::Serial, "COM1", true),
              E_INVALIDARG);
    EXPECT_EQ(CPhysicalConnection::PoolSize(), 0u);
}

TEST_F(PortSelection, EntriesAreKeyedByTransportAndDevice) {
    std::shared_ptr<CPhysicalConnection> serial, bluetooth, again, tcp;
    ASSERT_EQ(CPhysicalConnection::GetConnection(&serial, TransportType::Serial, "com4", true),
              S_OK);
    ASSERT_EQ(
        CPhysicalConnection::GetConnection(&bluetooth, TransportType::Bluetooth, "COM4", true),
        S_OK);
    ASSERT_EQ(CPhysicalConnection::GetConnection(&again, TransportType::Serial, "COM4", true),
              S_OK);
    ASSERT_EQ(CPhysicalConnection::GetConnection(&tcp, TransportType::TcpIp, "TCPIP", true), S_OK);
    EXPECT_EQ(again, serial);
    EXPECT_NE(bluetooth, serial);
    EXPECT_EQ(CPhysicalConnection::PoolSize(), 3u);
    EXPECT_EQ(CPhysicalConnection::GetConnection(4L)->GetDeviceIdAsLong(), 4);
    EXPECT_EQ(CPhysicalConnection::GetConnection(9L), nullptr);
    EXPECT_TRUE(CPhysicalConnection::GetConnectionByPos(2));
    EXPECT_FALSE(CPhysicalConnection::GetConnectionByPos(3));
    // Only serial lines have a DSR line to watch.
    EXPECT_EQ(tcp->StartPhoneWatch(true), E_NOTIMPL);
}

TEST_F(PortSelection, AnAtRequestOnAPortThatCannotOpenFailsWithTheOpenCode) {
    const std::string name = OpenPty();
    MapPort("COM8", name);
    // Another user of the line holds it.
    const int holder = open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    std::shared_ptr<CPhysicalConnection> conn;
    ASSERT_EQ(CPhysicalConnection::GetConnection(&conn, TransportType::Serial, "COM8", true), S_OK);
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(conn, RequestType::GetBatteryCharge)),
              KLV_E_PORTUSED);
    EXPECT_EQ(conn->LastPrepareResult(), KLV_E_PORTUSED);
    EXPECT_EQ(conn->StartPhoneWatch(true), KLV_E_PORTUSED);

    std::shared_ptr<CPhysicalConnection> unmapped;
    ASSERT_EQ(CPhysicalConnection::GetConnection(&unmapped, TransportType::Serial, "COM9", true),
              S_OK);
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(unmapped, RequestType::GetBatteryCharge)),
              KLV_E_INVALIDPORT);
    close(holder);
}

TEST_F(PortSelection, ABluetoothPortIsGivenTimeToLetGoWhenItCloses) {
    // Long enough that a slow tear-down of the plain port on a loaded machine stays below it.
    constexpr auto kLetGo = std::chrono::milliseconds(3000);
    ConnectionTimings timings;
    timings.bluetoothCloseMs = kLetGo.count();
    SetConnectionTimings(timings);
    const std::string name = OpenPty();
    MapPort("COM20", name);
    MapPort("COM21", name, true);

    for (const char* port : {"COM20", "COM21"}) {
        std::shared_ptr<CPhysicalConnection> conn;
        ASSERT_EQ(CPhysicalConnection::GetConnection(&conn, TransportType::Serial, port, true),
                  S_OK);
        // The watch opens the port and keeps it open.
        ASSERT_EQ(conn->StartPhoneWatch(false), S_OK);
        ASSERT_TRUE(conn->Port());
        const auto start = std::chrono::steady_clock::now();
        CPhysicalConnection::ClearConnectionPool();
        const auto took = std::chrono::steady_clock::now() - start;
        if (std::string(port) == "COM21")
            EXPECT_GE(took, kLetGo);
        else
            EXPECT_LT(took, kLetGo);
        EXPECT_FALSE(conn->Port());
    }
}

TEST_F(PortSelection, SinksRegisteredBeforeTheConnectionAreWatchedFromItsStart) {
    ConnectionTimings timings;
    timings.watchRereadMs = 50;
    SetConnectionTimings(timings);
    MapPort("COM22", OpenPty());

    std::mutex mutex;
    std::vector<std::u16string> heard;
    PhoneChangeRegistry& registry = PhoneChangeRegistry::Instance();
    const auto record = [&](const std::u16string& text) {
        std::lock_guard lock(mutex);
        heard.push_back(text);
    };
    const uint32_t a = registry.AddPhoneSink(record);
    const uint32_t b = registry.AddPhoneSink(record);
    std::shared_ptr<CPhysicalConnection> conn;
    ASSERT_EQ(CPhysicalConnection::GetConnection(&conn, TransportType::Serial, "COM22", true),
              S_OK);
    EXPECT_TRUE(conn->IsPhoneWatchRunning());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (heard.size() >= 2 || std::chrono::steady_clock::now() > limit) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A pty has no modem lines: no phone to be seen. Each sink hears the first state once.
    EXPECT_TRUE(SinkChannel::WaitForIdle(5000));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard, (std::vector<std::u16string>{u"DISCONNECTED", u"DISCONNECTED"}));
    }
    EXPECT_TRUE(registry.RemovePhoneSink(a));
    EXPECT_TRUE(registry.RemovePhoneSink(b));
    EXPECT_TRUE(conn->StopPhoneWatch(true));
    EXPECT_FALSE(conn->IsPhoneWatchRunning());
}

TEST_F(PortSelection, SuspensionHoldsAModuleLockAndRefusesRequestsUntilResumed) {
    std::shared_ptr<CPhysicalConnection> a, b;
    ASSERT_EQ(CPhysicalConnection::GetConnection(&a, TransportType::Serial, "COM1", true), S_OK);
    ASSERT_EQ(CPhysicalConnection::GetConnection(&b, TransportType::Serial, "COM2", true), S_OK);
    const int32_t locks = ExeModule::Instance().LockCount();
    EXPECT_EQ(CPhysicalConnection::SuspendConnections(), S_OK);
    EXPECT_EQ(ExeModule::Instance().LockCount(), locks + 2);
    EXPECT_TRUE(a->IsSuspended());
    EXPECT_TRUE(b->IsSuspended());
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(a, RequestType::GetIMEI)),
              KLV_E_NOCONNECTION);
    // Suspending twice takes no second lock.
    EXPECT_EQ(a->Suspend(), S_FALSE);
    EXPECT_EQ(ExeModule::Instance().LockCount(), locks + 2);
    EXPECT_EQ(CPhysicalConnection::ResumeConnections(), S_OK);
    EXPECT_EQ(ExeModule::Instance().LockCount(), locks);
    EXPECT_FALSE(a->IsSuspended());
    // After resuming, the request reaches the port again (which does not exist here).
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(a, RequestType::GetIMEI)),
              KLV_E_INVALIDPORT);
}

}  // namespace
}  // namespace fonexor
