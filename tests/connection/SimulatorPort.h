#pragma once
// Puts the phone simulator behind a port of the pool: its link and line-state socket mapped to
// `port`, and that port selected.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "connection/CPhysicalConnection.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"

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

}  // namespace fonexor::test
