// fonexorctl config, run as a process against a private settings folder.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/SettingsStore.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

// exitCode stays -1 when popen fails or the shell does not exit normally, so such a run cannot
// pass for one of the codes 0, 1 and 2 that the tests expect.
struct Result {
    int exitCode = -1;
    std::string out;  // stdout
};

// Wraps s in single quotes so the shell passes it on unchanged. A quote inside closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty s still yields '',
// which keeps an empty key name as an argument of its own.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result Ctl(const std::vector<std::string>& args) {
    // Without the variable the path is relative to the current directory, so the tests then have
    // to be started from the build folder.
    const char* build = std::getenv("FONEXOR_BUILD_DIR");
    std::string cmd = std::string(build ? build : ".") + "/apps/fonexorctl/fonexorctl";
    for (const std::string& a : args) cmd += " " + Quote(a);
    // Only stdout is captured. Messages on stderr would otherwise appear among the test's own
    // output.
    cmd += " 2>/dev/null";
    Result r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // The output has been read to its end by now. Closing the pipe earlier could cut off a command
    // that is still writing and change its exit code.
    int status = ::pclose(p);
    // A missing program shows up here as the shell's 127, not as -1, because popen runs the
    // command through a shell.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class FonexorctlConfig : public ::testing::Test {
  protected:
    // Keep dir ahead of store: members are built in this order, and FromEnvironment must find the
    // private folder already in place. The commands started by Ctl inherit the same environment,
    // so both sides work on the same settings.
    test::ScopedConfigDir dir;
    SettingsStore store = SettingsStore::FromEnvironment();
};

// Every row writes the same value V, so each one also replaces the type and data left by the row
// before. The byte check at the end relies on the last row, 8A 02 ff, so new rows belong before
// it.
TEST_F(FonexorctlConfig, RoundTripsAllThreeTypes) {
    struct Case {
        const char* type;
        const char* data;
        // The normalised form with its line end: 0x10 comes back as 16, -1 wraps to 2^32 - 1 =
        // 4294967295, and binary data becomes lower case with commas.
        const char* shown;  // what get prints
        nlohmann::json json;
    } cases[] = {
        {"sz", "COM3", "COM3\n", "COM3"},
        {"sz", "", "\n", ""},
        {"dword", "115200", "115200\n", 115200},
        {"dword", "0x10", "16\n", 16},
        {"dword", "-1", "4294967295\n", 4294967295u},
        {"binary", "8a,02", "8a,02\n", "8a,02"},
        {"binary", "8A 02 ff", "8a,02,ff\n", "8a,02,ff"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Ctl({"config", "set", "KLVServer", "V", c.data, "--type", c.type}).exitCode, 0)
            << c.type << " " << c.data;
        Result get = Ctl({"config", "get", "KLVServer", "V"});
        EXPECT_EQ(get.exitCode, 0);
        EXPECT_EQ(get.out, c.shown);
        Result json = Ctl({"--json", "config", "get", "KLVServer", "V"});
        ASSERT_EQ(json.exitCode, 0);
        auto doc = nlohmann::json::parse(json.out);
        EXPECT_EQ(doc["type"], c.type);
        // A dword is a JSON number, while text and binary data are JSON strings.
        EXPECT_EQ(doc["data"], c.json);
        EXPECT_EQ(doc["key"], "Software\\Tevrano\\Phonexa\\KLVServer");
    }
    // Uses the name W so that V keeps the bytes compared below.
    Result set = Ctl({"--json", "config", "set", "KLVServer", "W", "7", "--type", "dword"});
    ASSERT_EQ(set.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(set.out)["data"], 7);
    // What the command wrote is what the server reads.
    std::vector<uint8_t> bytes;
    ASSERT_EQ(store.ReadBytes(SettingsBranch::Machine, "Software\\Tevrano\\Phonexa\\KLVServer", "V",
                              bytes),
              SettingsStatus::Ok);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x8a, 0x02, 0xff}));
}

TEST_F(FonexorctlConfig, AddressesTheProductKeyTheUserBranchAndAbsoluteKeys) {
    // An empty key name means the product key itself. With no --type the value is stored as text,
    // which ReadText confirms below.
    ASSERT_EQ(Ctl({"config", "set", "", "Port", "COM4"}).exitCode, 0);
    ASSERT_EQ(Ctl({"config", "set", "--user", "KLVServer", "Host", "10.0.0.2"}).exitCode, 0);
    // The leading backslash makes the key absolute, so no product prefix is added. This also
    // covers the joined form --type=dword.
    ASSERT_EQ(Ctl({"config", "set", "\\Software\\Other", "X", "1", "--type=dword"}).exitCode, 0);

    std::string text;
    EXPECT_EQ(
        store.ReadText(SettingsBranch::Machine, "Software\\Tevrano\\Phonexa", "Port", text, 100),
        SettingsStatus::Ok);
    EXPECT_EQ(text, "COM4");
    EXPECT_EQ(store.ReadText(SettingsBranch::User, "Software\\Tevrano\\Phonexa\\KLVServer", "Host",
                             text, 0),
              SettingsStatus::Ok);
    EXPECT_TRUE(store.KeyExists(SettingsBranch::Machine, "Software\\Other"));
    EXPECT_FALSE(store.KeyExists(SettingsBranch::User, "Software\\Tevrano\\Phonexa\\Port"));

    // With no key and no --user, list shows the machine branch's product key. Port is its only
    // value; KLVServer was written to the user branch alone, so no subkeys appear.
    Result list = Ctl({"--json", "config", "list"});
    ASSERT_EQ(list.exitCode, 0);
    auto doc = nlohmann::json::parse(list.out);
    EXPECT_EQ(doc["subkeys"], nlohmann::json::array());
    ASSERT_EQ(doc["values"].size(), 1u);
    EXPECT_EQ(doc["values"][0]["name"], "Port");
    EXPECT_EQ(doc["values"][0]["data"], "COM4");

    Result human = Ctl({"config", "list", "--user", ""});
    EXPECT_EQ(human.exitCode, 0);
    EXPECT_NE(human.out.find("KLVServer"), std::string::npos) << human.out;
}

// Something missing gives exit code 1, unlike the 2 for wrong usage in the next test. That is why
// the second delete of A fails although the command line is valid.
TEST_F(FonexorctlConfig, DeletesValuesAndKeysAndReportsWhatIsMissing) {
    ASSERT_EQ(Ctl({"config", "set", "KLVServer", "A", "1", "--type", "dword"}).exitCode, 0);
    ASSERT_EQ(Ctl({"config", "set", "KLVServer\\Sub", "B", "x"}).exitCode, 0);
    EXPECT_EQ(Ctl({"config", "delete", "KLVServer", "A"}).exitCode, 0);
    EXPECT_EQ(Ctl({"config", "get", "KLVServer", "A"}).exitCode, 1);
    EXPECT_EQ(Ctl({"config", "delete", "KLVServer", "A"}).exitCode, 1);
    // With no value name, delete removes the whole key. Sub still holds B at this point, so this
    // also shows that subkeys go with it.
    EXPECT_EQ(Ctl({"config", "delete", "KLVServer"}).exitCode, 0);
    EXPECT_FALSE(
        store.KeyExists(SettingsBranch::Machine, "Software\\Tevrano\\Phonexa\\KLVServer\\Sub"));
    Result missing = Ctl({"--json", "config", "get", "Nowhere", "X"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(nlohmann::json::parse(missing.out).contains("error"));
}

// The rows cover usage errors as well as data just past a limit: 4294967296 is 2^32, one more than
// a dword holds, -2147483649 is one below -2^31, and 8a,0 ends in half a byte.
TEST_F(FonexorctlConfig, RefusesBadInputWithExitCodeTwoAndWritesNothing) {
    const std::vector<std::vector<std::string>> bad = {
        {"config"},
        {"config", "frobnicate"},
        {"config", "get", "KLVServer"},
        {"config", "set", "KLVServer", "V"},
        {"config", "set", "KLVServer", "V", "x", "--type", "qword"},
        {"config", "set", "KLVServer", "V", "12x", "--type", "dword"},
        {"config", "set", "KLVServer", "V", "4294967296", "--type", "dword"},
        {"config", "set", "KLVServer", "V", "-2147483649", "--type", "dword"},
        {"config", "set", "KLVServer", "V", "8a,0", "--type", "binary"},
        {"config", "set", "KLVServer", "V", "zz", "--type", "binary"},
        {"config", "set", "..\\..\\x", "V", "1"},
        {"config", "set", "KLVServer", "V", "1", "--type"},
        {"config", "get", "--type", "sz", "KLVServer", "V"},
        {"config", "list", "--bogus"},
        {"nosuchcommand"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(Ctl(args).exitCode, 2) << joined;
    }
    // No command so far was accepted, so the machine branch's file must not have been created, not
    // even as an empty one.
    EXPECT_FALSE(std::filesystem::exists(store.FilePath(SettingsBranch::Machine)));
    EXPECT_EQ(Ctl({}).exitCode, 2);
    EXPECT_EQ(Ctl({"--help"}).exitCode, 0);
}

}  // namespace
}  // namespace fonexor
