#pragma once
// Puts the phone simulator behind a port of the pool: its link and line-state socket mapped to
// `port`, and that port selected; and a fixture that does so for each test.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "connection/CPhysicalConnection.h"
#include "connection/PhoneChangeRegistry.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"
#include "support/ScopedConfigDir.h"

namespace fonexor::test {

// The pool's connection for the port; null (and a failure recorded) when the port cannot be
// mapped or selected.
inline std::shared_ptr<CPhysicalConnection> SelectSimulatorPort(const PhoneSimProcess& sim,
                                                                const std::string& port) {
    SettingsStore store = SettingsStore::FromEnvironment();
    PortMapEntry entry;
    entry.device = sim.linkPath();
    entry.linesSocket = sim.linesSocket();
    EXPECT_EQ(WritePort(store, port, entry), SettingsStatus::Ok);
    EXPECT_EQ(CPhysicalConnection::SelectConnectionPort(port), S_OK);
    return CPhysicalConnection::GetConnection();
}

// A fresh settings folder and a simulator on COM3, the pool's connection to it in `conn`; the
// pool and the phone sinks are cleared after each test.
class PhoneBehindThePool : public ::testing::Test {
  protected:
    explicit PhoneBehindThePool(PhoneSimConfig phone) : sim(std::move(phone)) {}
    void SetUp() override {
        sim.start();
        conn = SelectSimulatorPort(sim, "COM3");
        ASSERT_TRUE(conn);
    }
    void TearDown() override {
        conn.reset();
        CPhysicalConnection::ClearConnectionPool();
        PhoneChangeRegistry::Instance().ReleaseAllPhoneSinks();
    }

    ScopedConfigDir config;
    PhoneSimProcess sim;
    std::shared_ptr<CPhysicalConnection> conn;
};

}  // namespace fonexor::test
