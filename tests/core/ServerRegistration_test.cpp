/*
 * Covers the registration switch on the command line and the D-Bus service file behind it. The
 * switch cases are a plain table; the file cases point XDG_DATA_HOME at a private folder, so
 * registering and unregistering never touch the user's own services. RegisterServer and
 * UnregisterServer report failure by their result and a text.
 */
#include "core/ServerRegistration.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fonexor {
namespace {

// All arguments count as one text, so "now" after "-RegServer" spoils the match. Only one leading
// sign is taken off: "--system" leaves "-system", which is no switch.
TEST(ARegistrationSwitch, IsTheWholeRestAfterTheFirstDashOrSlashIgnoringCase) {
    struct Case {
        std::vector<std::string> args;
        RegistrationSwitch expected;
    } cases[] = {
        {{"-RegServer"}, RegistrationSwitch::Register},
        {{"/regserver"}, RegistrationSwitch::Register},
        {{"-UNREGSERVER"}, RegistrationSwitch::Unregister},
        {{"/UnregServer"}, RegistrationSwitch::Unregister},
        {{"-RegServer", "now"}, RegistrationSwitch::None},
        {{"-RegServerX"}, RegistrationSwitch::None},
        {{"RegServer"}, RegistrationSwitch::None},
        {{"--system"}, RegistrationSwitch::None},
        {{}, RegistrationSwitch::None},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(ParseRegistrationSwitch(c.args), c.expected) << joined;
    }
}

class AServiceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart, and remove_all clears what an aborted
        // run with the same id may have left.
        dir = std::filesystem::temp_directory_path() /
              ("fonexor-reg-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const char* old = getenv("XDG_DATA_HOME");
        // Copied because the pointer from getenv may no longer hold after setenv. hadOld tells an
        // unset variable from an empty one, so that TearDown can restore either.
        saved = old ? old : "";
        hadOld = old != nullptr;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld)
            setenv("XDG_DATA_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::string saved;
    bool hadOld = false;
};

TEST_F(AServiceFile, IsWrittenByRegistrationAndRemovedByUnregistration) {
    std::string error;
    ASSERT_TRUE(RegisterServer("/opt/fonexor/bin/fonexor", error)) << error;
    auto path = dir / "dbus-1/services/com.tevrano.Fonexor.service";
    EXPECT_EQ(ServiceFilePath(), path.string());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Compared as a whole, since the bus daemon reads this file: a call to Name makes it start the
    // program in Exec.
    EXPECT_EQ(text.str(),
              "[D-BUS Service]\nName=com.tevrano.Fonexor\nExec=/opt/fonexor/bin/fonexor\n");

    // The second call below finds no file and still succeeds, so unregistering can be repeated.
    ASSERT_TRUE(UnregisterServer(error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(UnregisterServer(error)) << "removing an absent file is no failure";
}

TEST_F(AServiceFile, RegistrationFailsWhenTheFolderCannotBeMade) {
    // A plain file where the dbus-1 folder would go.
    std::ofstream(dir / "dbus-1") << "x";
    std::string error;
    // The path of the program plays no part here; creating the services folder already fails, and
    // the reason must arrive in error.
    EXPECT_FALSE(RegisterServer("/bin/true", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace fonexor
