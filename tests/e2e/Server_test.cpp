// The server as its clients meet it: started by bus activation from a test service folder on a
// private bus, talking to the simulator on a pty, driven through the client library, busctl and
// fonexorctl.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ServerSetup.h"
#include "automation/HResult.h"
#include "core/ConfigKeys.h"
#include "dbus/DBusNames.h"
#include "dbus/FonexorClient.h"
#include "objects/CMessageLoader.h"
#include "objects/ErrorMessages.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"
#include "support/PrivateBus.h"
#include "support/RunCommand.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

using dbus::CallError;
using dbus::FonexorClient;
using dbus::Json;
using Clock = std::chrono::steady_clock;
using test::BuildDir;

// Keeps the output and drops the exit code, for callers that judge a command by what it printed.
std::string RunCapture(const std::string& command) {
    return test::RunCommand(command).output;
}

// The tests compare these values with what the server and fonexorctl report, so a change here
// needs the same change there.
constexpr const char* kSeed = R"({
  "identity": {"manufacturer": "TEVRANO", "model": "K45", "imei": "351234567890123",
               "firmware": "42"},
  "battery": {"charge": 64}
})";

// Settings folder, service folder written by "fonexor -RegServer", bus and simulator.
class AServer : public ::testing::Test {
  protected:
    // Stops short of connecting a client: the tests choose how many there are and when they go,
    // which decides how long the server stays.
    void SetUp() override {
        dataHome = config.path() + "/data";
        ASSERT_NO_FATAL_FAILURE(test::PrepareServerForPhone(dataHome, sim));
        bus = std::make_unique<test::PrivateBus>(dataHome + "/dbus-1/services");
        bus->start();
    }
    void TearDown() override {
        // The server leaves by itself once its clients are gone; the bus goes first, which ends
        // it at once.
        bus.reset();
        unsetenv("XDG_DATA_HOME");
    }

    std::unique_ptr<FonexorClient> Connect() {
        std::string error;
        auto c = FonexorClient::Connect(dbus::BusKind::Session, error);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot stand in a function that returns one.
        EXPECT_TRUE(c) << error;
        return c;
    }
    // Puts the question to the bus daemon, not to the server. A call addressed to the server's own
    // name could activate it again, and the tests that wait for it to leave would never see it
    // gone.
    bool ServerOnBus(FonexorClient& c) {
        sd_bus_message* reply = nullptr;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        // An int and not a bool, because sd-bus writes a D-Bus boolean as a full int.
        int has = 0;
        if (sd_bus_call_method(c.Bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &e, &reply, "s",
                               dbus::kBusName) >= 0)
            sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&e);
        return has != 0;
    }
    // Seconds from `since` until the server's name left the bus (bounded wait).
    double SecondsUntilServerLeaves(FonexorClient& observer, Clock::time_point since) {
        // Looks every 50 ms, so the result can be late by about that much. After 40 seconds it
        // gives up with -1, which fails the callers' lower limit of 15 and so needs no check of
        // its own.
        auto limit = since + std::chrono::seconds(40);
        while (ServerOnBus(observer)) {
            if (Clock::now() > limit) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::chrono::duration<double>(Clock::now() - since).count();
    }

    // Declared first and therefore destroyed last, since the service folder lies inside it.
    test::ScopedConfigDir config;
    std::string dataHome;
    test::PhoneSimProcess sim{{.stateJson = kSeed}};
    std::unique_ptr<test::PrivateBus> bus;
};

TEST_F(AServer, IsActivatedListsItsInterfacesAndReadsTheSimulatedPhone) {
    auto client = Connect();
    std::string path;
    CallError error;
    ASSERT_EQ(client->CreateInstance(&path, &error), S_OK) << error.name << " " << error.message;

    // busctl gets the private bus by its address and reads the object from a separate process, so
    // the interfaces are checked without help from the client library.
    std::string xml = RunCapture("busctl --address=" + bus->address() +
                                 " introspect --xml-interface com.tevrano.Fonexor " + path);
    for (const InterfaceInfo* i : dbus::ServerObjectInterfaces()) {
        // The quotes around the name make the match exact; a longer interface name that merely
        // begins the same way does not count.
        EXPECT_NE(xml.find("\"" + dbus::BusInterfaceName(i->name) + "\""), std::string::npos)
            << i->name;
    }
    EXPECT_NE(xml.find("ATCGetMobileInfo"), std::string::npos);

    Json out;
    // The first identity call selects the remembered port.
    client->Call(path, "IKLVGeneral", "GetMobileModel", Json::array(), &out, &error);
    ASSERT_EQ(client->Call(path, "IKLVGeneral", "GetMobileInfo", Json::array(), &out, &error), S_OK)
        << error.message;
    EXPECT_EQ(out["pbstrManufacturer"], "TEVRANO");
    EXPECT_EQ(out["pbstrMobileType"], "K45");
    EXPECT_EQ(out["pbstrIMEI"], "351234567890123");
    EXPECT_EQ(out["pbstrSoftVersion"], "42");
    EXPECT_EQ(out["plCharge"], 64);
    // The IMEI is read through both interfaces, by the combined call and by the single one, and
    // all four answers must agree with the seed.
    ASSERT_EQ(client->Call(path, "IKLVGeneral", "GetIMEI", Json::array(), &out, &error), S_OK);
    EXPECT_EQ(out["pbstrIMEI"], "351234567890123");

    ASSERT_EQ(client->Call(path, "IATC", "ATCGetMobileInfo", Json::array(), &out, &error), S_OK)
        << error.message;
    EXPECT_EQ(out["pbstrManufacturer"], "TEVRANO");
    EXPECT_EQ(out["pbstrIMEI"], "351234567890123");
    ASSERT_EQ(client->Call(path, "IATC", "ATCGetIMEI", Json::array(), &out, &error), S_OK);
    EXPECT_EQ(out["pbstrIMEI"], "351234567890123");

    // What fonexorctl shows of the same phone.
    Json shown = Json::parse(RunCapture(BuildDir() + "/apps/fonexorctl/fonexorctl --json identify"),
                             nullptr, false);
    // A parse failure gives a discarded value instead of an exception, so it has to be ruled out
    // before the fields are read.
    ASSERT_FALSE(shown.is_discarded());
    EXPECT_EQ(shown["imei"], "351234567890123");
    EXPECT_EQ(shown["model"], "K45");
    EXPECT_EQ(shown["charge"], 64);
}

TEST_F(AServer, GivesMessageTextsInTheLanguageChosen) {
    auto client = Connect();
    std::string path;
    ASSERT_EQ(client->CreateInstance(&path), S_OK);
    Json out;
    CallError error;
    client->Call(path, "IKLVGeneral", "GetMobileModel", Json::array(), &out, &error);
    // 1033 is US English and 1031, further down, German. The language is set explicitly so that
    // the expected text does not depend on a default.
    ASSERT_EQ(client->Call(path, "IATC", "ATCSetLanguage", Json::array({1033}), &out, &error),
              S_OK);
    ASSERT_EQ(
        client->Call(path, "IATC", "ATCGetErrorMessage", Json::array({"0x80042016"}), &out, &error),
        S_OK)
        << error.message;
    EXPECT_EQ(out["bstrErrorMessage"], "No entry found.");

    ASSERT_EQ(client->Call(path, "IATC", "ATCSetLanguage", Json::array({1031}), &out, &error),
              S_OK);
    // A code without a text makes the call fail with ATC_E_NOTFOUND, whose text is now German.
    EXPECT_EQ(
        client->Call(path, "IATC", "ATCGetErrorMessage", Json::array({"0x80044001"}), &out, &error),
        ATC_E_NOTFOUND);
    EXPECT_EQ(error.name, "com.tevrano.Fonexor.Error.ATC_E_NOTFOUND");
    // The expected text comes from the same message table the server draws on, so rewording the
    // German text does not break the test. The comparison after it makes sure that the text is not
    // simply the English one for this code.
    EXPECT_EQ(error.message, CMessageLoader::LoadString(1031, 8517));
    EXPECT_NE(error.message, "No entry found.");

    // 2052 stands for a language that is not offered; it is refused with an error instead of
    // falling back to another one.
    EXPECT_EQ(client->Call(path, "IATC", "ATCSetLanguage", Json::array({2052}), &out, &error),
              E_INVALIDARG);
}

TEST_F(AServer, AnswersTenClientsCallingAtOnceEachWithItsOwnAnswer) {
    // Ten different codes, one for each thread, so that an answer delivered to the wrong client
    // shows up as the wrong text.
    const std::array<uint32_t, 10> codes = {0x80042000, 0x80042001, 0x80042003, 0x80042005,
                                            0x8004200A, 0x80042010, 0x80042014, 0x80042015,
                                            0x80042016, 0x80042018};
    {
        // One call first, so that the connection exists before the crowd arrives.
        auto first = Connect();
        std::string path;
        ASSERT_EQ(first->CreateInstance(&path), S_OK);
        Json out;
        CallError error;
        first->Call(path, "IKLVGeneral", "GetMobileModel", Json::array(), &out, &error);
        ASSERT_EQ(first->Call(path, "IATC", "ATCGetIMEI", Json::array(), &out, &error), S_OK);
    }
    // Each thread writes only to its own slot, and the slots are read after the joins, so no lock
    // is needed. A thread that returns early leaves its slot empty, which the comparisons at the
    // end report.
    std::array<std::string, 10> answers;
    std::array<std::string, 10> imeis;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < codes.size(); ++i) {
        // i is captured by value because the loop changes it while the threads run; the arrays are
        // shared by reference and outlive the threads.
        threads.emplace_back([&, i] {
            auto c = Connect();
            std::string path;
            if (c->CreateInstance(&path) != S_OK) return;
            Json out;
            if (c->Call(path, "IATC", "ATCSetLanguage", Json::array({1033}), &out) != S_OK) return;
            // The code travels as a positive 64-bit number here, 0x80042016 for example as
            // 2147754006, while the language test passes it as text.
            if (c->Call(path, "IATC", "ATCGetErrorMessage",
                        Json::array({static_cast<int64_t>(codes[i])}), &out) == S_OK)
                answers[i] = out["bstrErrorMessage"];
            if (c->Call(path, "IKLVGeneral", "GetIMEI", Json::array(), &out) == S_OK)
                imeis[i] = out["pbstrIMEI"];
        });
    }
    for (auto& t : threads) t.join();
    // Expected texts are worked out in this process, in the same language each thread asked for.
    CMessageLoader english(1033);
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(answers[i], AtcMessageText(static_cast<HRESULT>(codes[i]), english)) << i;
        EXPECT_EQ(imeis[i], "351234567890123") << i;
    }
}

// The observer is connected throughout but never creates an object, so it does not keep the server
// alive. Time counts from the return of ReleaseObject.
TEST_F(AServer, LeavesFifteenSecondsAfterItsLastClientReleases) {
    auto observer = Connect();
    auto client = Connect();
    std::string path;
    ASSERT_EQ(client->CreateInstance(&path), S_OK);
    Json out;
    CallError error;
    client->Call(path, "IKLVGeneral", "GetMobileModel", Json::array(), &out, &error);
    ASSERT_EQ(client->ReleaseObject(path), S_OK);
    auto released = Clock::now();
    double seconds = SecondsUntilServerLeaves(*observer, released);
    EXPECT_GE(seconds, 15.0);
    // The five seconds above the delay leave room for the server's exit and for the polling
    // interval.
    EXPECT_LE(seconds, 20.0);
}

TEST_F(AServer, LeavesFifteenSecondsAfterAClientWithAnObjectAndASinkIsKilled) {
    auto observer = Connect();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A process of its own is needed, because only a killed process goes away without any clean-up
    // of its object and sink.
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        std::string ctl = BuildDir() + "/apps/fonexorctl/fonexorctl";
        execl(ctl.c_str(), ctl.c_str(), "watch", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
        // child inherited from the test program.
        _exit(127);
    }
    // As long as the parent kept its own copy of the write end, read would not report the end of
    // the output if the watcher died early.
    close(fds[1]);
    // The watcher holds its object and its sink once it has heard the phone's state (its first
    // report: the model name).
    std::string heard;
    // One deadline for the whole wait: poll gets only the time still left, so output that trickles
    // in cannot extend it.
    auto limit = Clock::now() + std::chrono::seconds(30);
    while (heard.find("phone:") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        // Collected across reads, since "phone:" may arrive split between two of them.
        heard.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // The child is killed and reaped before FAIL, which returns from the test at once and would
    // leave the watcher running.
    if (heard.find("phone:") == std::string::npos) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the watcher heard nothing: " << heard;
    }
    // SIGKILL cannot be caught, so the watcher sends no release; the server has to notice that its
    // client has vanished from the bus.
    kill(child, SIGKILL);
    auto killed = Clock::now();
    waitpid(child, nullptr, 0);
    double seconds = SecondsUntilServerLeaves(*observer, killed);
    EXPECT_GE(seconds, 15.0);
    EXPECT_LE(seconds, 20.0);
}

// What a script sees of fonexorctl: exit 0 for success, 1 for a refusal of the server or the phone,
// 2 for a command line that is wrong; with --json the result on stdout.
TEST_F(AServer, TellsSuccessRefusalAndBadUsageApartInFonexorctl) {
    // The cases run in order against the same server. Each fonexorctl is a new client, and the
    // next one arrives well within the delay after which an unused server leaves.
    const std::string ctl = BuildDir() + "/apps/fonexorctl/fonexorctl";
    struct Case {
        std::string args;
        int exitCode;
        // Looked for on stdout alone, as stderr is thrown away below. Refusals and usage errors
        // must therefore be reported in the JSON too.
        const char* shows;  // in the JSON output
    } cases[] = {
        // identify selects the configured port; the IATC calls after it need that connection.
        {"identify", 0, "\"imei\": \"351234567890123\""},
        {"error 0x80042016 --lang 1033", 0, "\"No entry found.\""},
        {"error 0x80042016 --lang 1031", 0, "\"ATC_E_NOTFOUND\""},
        {"error not-a-code", 2, "not a result code"},
        {"call IATC.ATCGetErrorMessage 0x80042016", 0, "bstrErrorMessage"},
        {"call IATC.ATCSetLanguage 2052", 1, "0x80070057"},
        {"call IATC.NoSuchMethod", 2, "not a method"},
        {"call IATC.ATCGetErrorMessage", 2, "needs the argument hr"},
        {"watch --timeout 30 --count 1", 0, "\"phone\""},
        {"watch --count x", 2, "take numbers"},
    };
    for (const Case& c : cases) {
        test::CommandResult r = test::RunCommand(ctl + " --json " + c.args + " 2>/dev/null");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.shows), std::string::npos) << c.args << "\n" << r.output;
    }
}

}  // namespace
}  // namespace fonexor
