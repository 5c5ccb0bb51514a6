// fonexorctl probe, run as a process against the phone simulator on a pty.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/ConfigKeys.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "platform/TermiosSerialDevice.h"
#include "support/PhoneSimProcess.h"
#include "support/RunCommand.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

// As json may be a discarded value, check exitCode before reading fields from it.
struct Probed {
    int exitCode = -1;
    nlohmann::json json;
};

// Runs "fonexorctl probe PORT --json" with extra environment settings in front.
Probed Probe(const std::string& port, const std::string& env = "") {
    // env and port go into the shell line unquoted. That lets NAME=value act as an assignment for
    // this one command, but it also means both must be free of spaces and shell characters.
    const test::CommandResult run =
        test::RunCommand(env + " " + test::BuildDir() + "/apps/fonexorctl/fonexorctl probe " +
                         port + " --json 2>/dev/null");
    return {run.exitCode, nlohmann::json::parse(run.output, nullptr, false)};
}

class FonexorctlProbe : public ::testing::Test {
  protected:
    // Each test calls this itself, since the simulator's settings differ by test, and it must come
    // before the first Probe. Only COM1 is mapped, so every other port name counts as unknown.
    void Start(test::PhoneSimConfig config) {
        sim = std::make_unique<test::PhoneSimProcess>(std::move(config));
        sim->start();
        SettingsStore store(dir.path());
        ASSERT_EQ(WritePort(store, "COM1", {sim->linkPath(), sim->linesSocket(), false, false}),
                  SettingsStatus::Ok);
        // The command writes no trace files into the test's folder.
        store.Write(SettingsBranch::Machine, config::kProductKey, config::kTraceInfoFlag,
                    SettingValue::Dword(0));
    }
    // Declared before sim so that it is destroyed after it: the simulator ends while the settings
    // folder still exists.
    test::ScopedConfigDir dir;
    std::unique_ptr<test::PhoneSimProcess> sim;
};

TEST_F(FonexorctlProbe, PrintsWhoThePhoneIsAndHowItIsDoing) {
    Start({.speeds = {"19200", "921600"}});
    // Lower case on purpose: the port is found all the same and reported as COM1.
    const Probed r = Probe("com1");
    ASSERT_EQ(r.exitCode, 0) << r.json.dump();
    EXPECT_EQ(r.json["port"], "COM1");
    // Of the two speeds the simulator is given, the probe must end up at the higher one.
    EXPECT_EQ(r.json["baudrate"], 921600);
    EXPECT_EQ(r.json["manufacturer"], "TEVRANO");
    EXPECT_EQ(r.json["model"], "GPHONE1");
    EXPECT_EQ(r.json["imei"], "350000000000001");
    EXPECT_EQ(r.json["firmware"], "21");
    EXPECT_EQ(r.json["charge"], 75);
    EXPECT_EQ(r.json["signal"], 60);
    EXPECT_EQ(r.json["ber"], 0);
    EXPECT_EQ(r.json["operator"], "26201");
    // Only the type is checked, so the test does not depend on the time the phone reports.
    EXPECT_TRUE(r.json["clock"].is_string());
}

// Runs through three failures in turn: a port with no mapping, a port held by someone else, and a
// phone that does not answer. Each gives exit code 1 and its own error name.
TEST_F(FonexorctlProbe, NamesTheErrorOfAPortItCannotUse) {
    Start({.speeds = {"19200", "921600"}});
    Probed r = Probe("COM2");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.json["error"]["name"], "KLV_E_INVALIDPORT");
    EXPECT_FALSE(r.json["error"]["message"].get<std::string>().empty());

    uint32_t lastError = 0;
    int err = 0;
    // The test process itself opens the device behind COM1, so the command started next finds it
    // taken.
    auto holder = TermiosSerialDevice::Open(sim->linkPath(), "", lastError, err);
    ASSERT_TRUE(holder);
    r = Probe("COM1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.json["error"]["name"], "KLV_E_PORTUSED");
    // Released before the last case, which would otherwise report the port as used again and never
    // reach the silent phone.
    holder.reset();

    sim->mustControl("silence on");
    // The speedup goes through the environment because the waits run in the child process, where
    // the clock of this process has no effect.
    r = Probe("COM1", "FONEXOR_CLOCK_SPEEDUP=20");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.json["error"]["name"], "KLV_E_NOCONNECTION");
}

}  // namespace
}  // namespace fonexor
