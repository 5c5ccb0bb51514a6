// The simulator as a phone, driven by a plain termios client over its pty.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TermiosClient.h"
#include "support/PhoneSimProcess.h"

namespace fonexor::test {
namespace {

using namespace std::chrono_literals;

// Starts no phone by itself: a test must call startWith before it touches sim or client, and
// initialise only after that. The client is declared last and so destroyed first, before the
// simulator whose pty it uses.
class APhone : public ::testing::Test {
  protected:
    void startWith(PhoneSimConfig config) {
        sim = std::make_unique<PhoneSimProcess>(std::move(config));
        // Must come before the client is made, which needs the path of the pty.
        sim->start();
        client = std::make_unique<TermiosClient>(sim->ptyPath());
    }
    // Echo off, numeric errors: the state a PC puts the phone in first.
    void initialise() {
        // This line is still echoed. The echo ends with the command's CR and the reply begins with
        // CR LF, hence two CRs in a row; the command's LF is not echoed.
        ASSERT_EQ(client->command("ATE0\r\n"), "ATE0\r\r\nOK\r\n");
        ASSERT_EQ(client->command("AT+CMEE=1\r\n"), "\r\nOK\r\n");
    }
    std::unique_ptr<PhoneSimProcess> sim;
    std::unique_ptr<TermiosClient> client;
};

TEST_F(APhone, AnswersIdentificationAndStatusInV250Shapes) {
    startWith({});
    initialise();
    struct Case {
        const char* command;
        const char* reply;
    } cases[] = {
        {"AT\r\n", "\r\nOK\r\n"},
        {"AT+CGMI\r\n", "\r\nTEVRANO\r\n\r\nOK\r\n"},
        {"AT+CGMM\r\n", "\r\nGPHONE1\r\n\r\nOK\r\n"},
        {"AT+CGSN\r\n", "\r\n350000000000001\r\n\r\nOK\r\n"},
        {"AT+CGMR\r\n", "\r\n21\r\n\r\nOK\r\n"},
        {"AT+GMM\r\n", "\r\nGPHONE1\r\n\r\nOK\r\n"},
        {"AT+CBC\r\n", "\r\n+CBC: 0,75\r\n\r\nOK\r\n"},
        {"AT+CSQ\r\n", "\r\n+CSQ: 20,0\r\n\r\nOK\r\n"},
        {"AT+COPS=3,2\r\n", "\r\nOK\r\n"},
        {"AT+COPS?\r\n", "\r\n+COPS: 0,2,\"26201\"\r\n\r\nOK\r\n"},
        {"AT+COPS=3,0\r\n", "\r\nOK\r\n"},
        {"AT+COPS?\r\n", "\r\n+COPS: 0,0,\"TEVRANO NET\"\r\n\r\nOK\r\n"},
        {"AT+CGMM=?\r\n", "\r\nOK\r\n"},
        {"AT+CREG?\r\n", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
        {"AT^SRTC=?\r\n", "\r\n^SRTC: (0-41),(0-4)\r\n\r\nOK\r\n"},
        {"AT^SBNR=?\r\n",
         "\r\n^SBNR: (\"bmp\",(0-1)),(\"mid\",(0-9)),(\"vcs\",(0-99))\r\n\r\nOK\r\n"},
        {"AT+CMEE?\r\n", "\r\n+CMEE: 1\r\n\r\nOK\r\n"},
        {"AT+CGMI;+CGMM\r\n", "\r\nTEVRANO\r\n\r\nGPHONE1\r\n\r\nOK\r\n"},
        {"ATI\r\n", "\r\nTEVRANO\r\nGPHONE1\r\n21\r\n\r\nOK\r\n"},
        {"AT^SGDI=VAVODI\r\n", "\r\nERROR\r\n"},
        {"AT+CXYZ\r\n", "\r\nERROR\r\n"},
        {"AT+CGMI;+CXYZ;+CGMM\r\n", "\r\nTEVRANO\r\n\r\nERROR\r\n"},
        {"AT+CMEE=7\r\n", "\r\nERROR\r\n"},
        {"AT+COPS=1,2,\"26202\"\r\n", "\r\n+CME ERROR: 4\r\n"},
        {"noise AT+CGMI\r\n", "\r\nTEVRANO\r\n\r\nOK\r\n"},
        {"AT+CGMX\bI\r\n", "\r\nTEVRANO\r\n\r\nOK\r\n"},
        {"at+cgmi\r", "\r\nTEVRANO\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(client->command(c.command), c.reply) << c.command;
    // An overlong line is refused whole, and the phone goes on with the next one.
    EXPECT_EQ(client->command("AT+CGMI;" + std::string(5000, 'I') + "\r\n"), "\r\nERROR\r\n");
    EXPECT_TRUE(sim->logContains("(too long)"));
    // Shows that nothing of the refused line was left over to spoil this command.
    EXPECT_EQ(client->command("AT+CGMI\r\n"), "\r\nTEVRANO\r\n\r\nOK\r\n");
}

TEST_F(APhone, EchoesUntilToldNotToAndKeepsTheCmeeMode) {
    // The fault makes each AT+CGMR fail with code 10, so the same failure can be seen in all three
    // CMEE modes: plain ERROR at 0, the number at 1, the words at 2.
    startWith({.faults = {"error +CGMR cme 10"}});
    EXPECT_EQ(client->command("AT+CGMM\r"), "AT+CGMM\r\r\nGPHONE1\r\n\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CGMR\r\n"), "AT+CGMR\r\r\nERROR\r\n") << "CMEE starts at 0";
    EXPECT_EQ(client->command("ATE0\r\n"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CMEE=1\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CGMR\r\n"), "\r\n+CME ERROR: 10\r\n");
    EXPECT_EQ(client->command("AT+CMEE=2\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CGMR\r\n"), "\r\n+CME ERROR: SIM not inserted\r\n");
    // Not echoed, because echo was still off when the line came in; the next command is the first
    // to show it.
    EXPECT_EQ(client->command("ATE1\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(client->command("AT\r\n"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(client->command("ATZ\r\n"), "ATZ\r\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CMEE?\r\n"), "AT+CMEE?\r\r\n+CMEE: 0\r\n\r\nOK\r\n")
        << "ATZ restores the defaults";
}

TEST_F(APhone, GivesNumericAndQuietResultsWhenAsked) {
    startWith({});
    initialise();
    // Numeric results end with CR alone and carry no leading line end (V.250 ATV0).
    client->send("ATV0\r\n");
    // These replies may lack a final OK or be empty, so the test collects whatever arrives within
    // a fixed time.
    EXPECT_EQ(client->readFor(300ms), "0\r");
    client->send("AT+CGMI\r\n");
    // Numeric mode also drops the line end before the information text but keeps the one after it.
    EXPECT_EQ(client->readFor(300ms), "TEVRANO\r\n0\r");
    client->send("AT+CXYZ\r\n");
    EXPECT_EQ(client->readFor(300ms), "4\r");
    // Both settings take effect from one line: V1 brings back worded results, and Q1 then
    // suppresses them, its own included.
    client->send("ATV1Q1\r\n");
    EXPECT_EQ(client->readFor(300ms), "") << "quiet: no result code, not even for ATQ1";
    client->send("AT+CGMI\r\n");
    // Quiet mode hides result codes only; information text still comes, framed as in worded mode
    // again.
    EXPECT_EQ(client->readFor(300ms), "\r\nTEVRANO\r\n");
    client->send("ATQ0\r\n");
    EXPECT_EQ(client->readFor(300ms), "\r\nOK\r\n");
    // S3 holds the line terminator character, 13 for CR, and registers are printed with three
    // digits.
    EXPECT_EQ(client->command("ATS3?\r\n"), "\r\n013\r\n\r\nOK\r\n");
}

TEST_F(APhone, SetsItsClockAndRefusesMalformedTimes) {
    startWith({.stateJson = R"({"clock": "24/05/17,14:03:00"})"});
    initialise();
    EXPECT_EQ(client->command("AT+CCLK?\r\n"), "\r\n+CCLK: \"24/05/17,14:03:00\"\r\n\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CCLK=\"25/12/31,23:59:58+04\"\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CCLK?\r\n"), "\r\n+CCLK: \"25/12/31,23:59:58+04\"\r\n\r\nOK\r\n");
    // One defect each: 30 February, month 13, hour 24, missing quotes, no date at all, and a zone
    // offset of 99.
    for (const char* bad :
         {"AT+CCLK=\"25/02/30,10:00:00\"\r\n", "AT+CCLK=\"25/13/01,10:00:00\"\r\n",
          "AT+CCLK=\"25/12/31,24:00:00\"\r\n", "AT+CCLK=25/12/31,10:00:00\r\n",
          "AT+CCLK=\"yesterday\"\r\n", "AT+CCLK=\"25/12/31,23:59:58+99\"\r\n"})
        EXPECT_EQ(client->command(bad), "\r\n+CME ERROR: 50\r\n") << bad;
    // The refused settings must leave the clock alone, including the last one, which was wrong
    // only in its zone.
    EXPECT_EQ(client->command("AT+CCLK?\r\n"), "\r\n+CCLK: \"25/12/31,23:59:58+04\"\r\n\r\nOK\r\n");
}

TEST_F(APhone, TakesItsIdentityAndStatusFromTheStateFile) {
    startWith({.stateJson = R"({
        "persona": "qv9t",
        "identity": {"imei": "490154203237518", "firmware": "07.11"},
        "battery": {"status": 1, "charge": 42},
        "signal": {"rssi": 99, "ber": 99},
        "operator": null
    })"});
    initialise();
    EXPECT_EQ(client->command("AT+CGMM\r\n"), "\r\nQV9T1\r\n\r\nOK\r\n");
    // The default phone refuses this command with ERROR, so the answer depends on the persona.
    EXPECT_EQ(client->command("AT^SGDI=VAVODI\r\n"), "\r\n^SGDI: PROSUMER\r\n\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CGSN\r\n"), "\r\n490154203237518\r\n\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CGMR\r\n"), "\r\n07.11\r\n\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CBC\r\n"), "\r\n+CBC: 1,42\r\n\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CSQ\r\n"), "\r\n+CSQ: 99,99\r\n\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+COPS=3,2\r\n"), "\r\nOK\r\n");
    // Without an operator the reply holds the mode alone, even though a format was chosen just
    // before; the registration below turns to 0 as well.
    EXPECT_EQ(client->command("AT+COPS?\r\n"), "\r\n+COPS: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(client->command("AT+CREG?\r\n"), "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
}

// The GSM status commands are refused with a numbered CME error and not with the plain ERROR of an
// unknown command: 4 for the status queries, 3 for setting the clock.
TEST_F(APhone, DectHandsetsAnswerTheirFamilyNameAndLackGsmStatus) {
    for (const auto& [persona, model] :
         std::vector<std::pair<std::string, std::string>>{{"velmstead", "VELMSTEAD"},
                                                          {"velmy", "VELMY"},
                                                          {"velmy_c", "VELMY_C"},
                                                          {"orvante", "ORVANTE"},
                                                          {"tessaro", "TESSARO"},
                                                          {"brunwald", "BRUNWALD"}}) {
        SCOPED_TRACE(persona);
        startWith({.persona = persona});
        initialise();
        EXPECT_EQ(client->command("AT+CGMM\r\n"), "\r\n" + model + "\r\n\r\nOK\r\n");
        EXPECT_EQ(client->command("AT+CBC\r\n"), "\r\n+CME ERROR: 4\r\n");
        EXPECT_EQ(client->command("AT+CSQ\r\n"), "\r\n+CME ERROR: 4\r\n");
        EXPECT_EQ(client->command("AT+COPS?\r\n"), "\r\n+CME ERROR: 4\r\n");
        EXPECT_EQ(client->command("AT+CCLK=\"24/05/17,14:03:00\"\r\n"), "\r\n+CME ERROR: 3\r\n");
        // Closes the client's end before its simulator goes, so each persona starts with a new
        // process and pty.
        client.reset();
        sim.reset();
    }
}

TEST_F(APhone, AnswersOnlyAtTheSpeedsItSupports) {
    startWith({.speeds = {"19200"}});
    // A pty carries bytes at any speed, so the simulator has to compare the client's speed setting
    // with its own list and play deaf when it does not match.
    client->setSpeed(B115200);
    client->send("AT+CGMM\r");
    EXPECT_EQ(client->readFor(400ms), "");
    client->setSpeed(B19200);
    // Holds the echo of one command only: the one sent at the wrong speed was dropped, not kept
    // for later. Echo is on because this test never calls initialise.
    EXPECT_EQ(client->command("AT+CGMM\r"), "AT+CGMM\r\r\nGPHONE1\r\n\r\nOK\r\n");
    EXPECT_TRUE(sim->logContains("IGNORED speed 115200"));
    EXPECT_TRUE(sim->logContains("RX 19200 AT+CGMM\\r"));

    // Changes the list while the phone runs. From here on 19200 is the unsupported speed, which
    // the noise check below relies on.
    sim->mustControl("speeds 115200");
    client->setSpeed(B115200);
    EXPECT_EQ(client->command("AT\r"), "AT\r\r\nOK\r\n");

    sim->mustControl("wrongspeed garbage");
    client->setSpeed(B19200);
    client->send("AT+CGMM\r");
    std::string noise = client->readFor(400ms);
    EXPECT_FALSE(noise.empty());
    // find_first_of looks for any one of the four characters, so not even a single O, K, CR or LF
    // may occur in the noise.
    EXPECT_EQ(noise.find_first_of("\r\nOK"), std::string::npos) << "noise holds no line and no OK";
}

TEST_F(APhone, LogsEveryCommandLineWithItsTerminatorButNoSecrets) {
    startWith({});
    initialise();
    client->command("AT+CGSN\r");
    // What the phone answers to these lines does not matter; only their trace in the log is
    // checked.
    client->command("AT+CPIN=\"1234\"\r\n");
    client->command("AT+CPWD=\"P2\",\"5678\",\"12345\"\r\n");
    client->command("AT+CPBW=1,\"+49\",145,\"a\\22b\"\r\n");
    auto commands = sim->receivedCommands();
    // The first two entries come from initialise. Secrets become as many asterisks as they have
    // characters, so 12345 turns into five, while the "P2" before the passwords and the phone book
    // entry stay readable.
    std::vector<std::string> expected = {"RX 19200 ATE0\\r\\n",
                                         "RX 19200 AT+CMEE=1\\r\\n",
                                         "RX 19200 AT+CGSN\\r",
                                         "RX 19200 AT+CPIN=\"****\"\\r\\n",
                                         "RX 19200 AT+CPWD=\"P2\",\"****\",\"*****\"\\r\\n",
                                         "RX 19200 AT+CPBW=1,\"+49\",145,\"a\\22b\"\\r\\n"};
    EXPECT_EQ(commands, expected);
    // These search the whole log, so a secret that leaked into some line other than the RX entries
    // would be found too.
    EXPECT_FALSE(sim->logContains("1234"));
    EXPECT_FALSE(sim->logContains("5678"));
    EXPECT_FALSE(sim->logContains("TX ")) << "replies are logged only on request";
    sim->mustControl("log replies");
    client->command("AT+CGMI\r\n");
    EXPECT_TRUE(sim->logContains("TX \\r\\nTEVRANO\\r\\n\\r\\nOK\\r\\n"));
    auto lines = sim->logLines();
    ASSERT_FALSE(lines.empty());
    // 2026-12-18T14:41:45.381569Z
    EXPECT_EQ(lines[0].substr(10, 1), "T");
    // The date fills offsets 0 to 9 and T stands at 10; the time with its six decimals ends at 25,
    // which puts Z at 26 and the separating space at 27.
    EXPECT_EQ(lines[0].substr(26, 2), "Z ");
}

TEST(APhoneSimulator, RefusesBadStateFilesWithAReason) {
    struct Case {
        const char* state;
        const char* reason;
    } cases[] = {
        {"{not json", "parse error"},
        {"[1,2]", "must be an object"},
        {R"({"persona": "rotary"})", "unknown persona 'rotary'"},
        {R"({"battery": {"charge": 140}})", "battery.charge must lie in 0..100"},
        {R"({"clock": "tomorrow"})", "clock must look like"},
        {R"({"speeds": "fast"})", "speeds must be a list"},
    };
    for (const auto& c : cases) {
        PhoneSimProcess sim({.stateJson = c.state});
        try {
            sim.start();
            // Reached only if start did not throw, which means that the bad state was accepted.
            ADD_FAILURE() << "started with " << c.state;
        } catch (const std::runtime_error& e) {
            // The exception must carry both the exit status and the simulator's own reason, so
            // that a failed start can be understood from the test output.
            EXPECT_NE(std::string(e.what()).find("exited with status 2"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(APhoneSimulator, RemovesNoFileOfTheNamesItIsGiven) {
    // Has to be a writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/fxlink.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/precious";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the simulator starts.
    std::ofstream(file) << "keep me";
    PhoneSimProcess sim({.extraArgs = {"--link", file}});
    try {
        sim.start();
        ADD_FAILURE() << "started over a regular file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("exists and is not a symlink"), std::string::npos)
            << e.what();
    }
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    // An error message alone would not prove that the file survived; its content must be untouched
    // as well.
    EXPECT_EQ(text, "keep me");
    std::filesystem::remove_all(dir);
}

TEST(APhoneSimProcess, KeepsNoInheritedDescriptorOpenInTheSimulator) {
    // A pty of the test's own, its slave opened without O_CLOEXEC: once the test closes the
    // slave, its master must see the hang-up, whatever processes were started meanwhile.
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    PhoneSimProcess sim;
    // Started while the slave is open, so a simulator that inherited the descriptor would keep the
    // terminal alive after the test closes its own copy.
    sim.start();
    ::close(slave);
    pollfd p{master, POLLIN, 0};
    // The simulator is still running at this point. Had it kept the slave, no hang-up would come
    // and poll would return 0 after a second; POLLHUP is reported without being asked for.
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    ::close(master);
}

}  // namespace
}  // namespace fonexor::test
