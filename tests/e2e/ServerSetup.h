#pragma once
// What every end-to-end test sets up before its private bus starts: the activation file, written
// by the server itself into $XDG_DATA_HOME, and COM1 mapped to the simulator's pty and line-state
// socket as the port to use. The bus daemon hands this environment to the server it starts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/ConfigKeys.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"
#include "support/RunCommand.h"

namespace fonexor::test {

// Call with ASSERT_NO_FATAL_FAILURE; the simulator is started here.
inline void PrepareServerForPhone(const std::string& dataHome, PhoneSimProcess& sim) {
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ASSERT_EQ(std::system((BuildDir() + "/apps/fonexor/fonexor -RegServer").c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(dataHome + "/dbus-1/services/com.tevrano.Fonexor.service"));
    sim.start();
    SettingsStore settings = SettingsStore::FromEnvironment();
    PortMapEntry entry;
    entry.device = sim.linkPath();
    entry.linesSocket = sim.linesSocket();
    ASSERT_EQ(WritePort(settings, "COM1", entry), SettingsStatus::Ok);
    ASSERT_EQ(settings.Write(SettingsBranch::Machine, config::kProductKey, config::kPort,
                             SettingValue::Text("COM1")),
              SettingsStatus::Ok);
}

}  // namespace fonexor::test
