// Faults, unplug/plug and the line-state channel, seen from a plain client.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "TermiosClient.h"
#include "support/PhoneSimProcess.h"

namespace fonexor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kCgmiReply = "\r\nTEVRANO\r\n\r\nOK\r\n";

class AFaultyPhone : public ::testing::Test {
  protected:
    void SetUp() override {
        sim.start();
        client = std::make_unique<TermiosClient>(sim.ptyPath());
        ASSERT_EQ(client->command("ATE0\r\n"), "ATE0\r\r\nOK\r\n");
        ASSERT_EQ(client->command("AT+CMEE=1\r\n"), "\r\nOK\r\n");
    }
    PhoneSimProcess sim;
    std::unique_ptr<TermiosClient> client;
};

TEST_F(AFaultyPhone, InsertsRingAtTheGivenOffsets) {
    sim.mustControl("ring 0,7,100");
    const std::string ring = "\r\nRING\r\n";
    std::string expected = ring + kCgmiReply.substr(0, 7) + ring + kCgmiReply.substr(7) + ring;
    EXPECT_EQ(client->readFor(0ms) + client->command("AT+CGMI\r\n", 1s) + client->readFor(200ms),
              expected);
    sim.mustControl("ring off");
    EXPECT_EQ(client->command("AT+CGMI\r\n"), kCgmiReply);
}

TEST_F(AFaultyPhone, SplitsAndDelaysRepliesWithoutChangingThem) {
    sim.mustControl("split 4 40");
    auto start = Clock::now();
    EXPECT_EQ(client->command("AT+CGMI\r\n"), kCgmiReply);
    // 19 bytes in 5 chunks, 40 ms apart: the last cannot come before 160 ms.
    EXPECT_GE(Clock::now() - start, 160ms);

    // One byte at a time: the reply comes in many reads, and whole.
    sim.mustControl("split 1 50");
    std::string reply;
    int pieces = 0;
    client->send("AT+CGMI\r\n");
    auto deadline = Clock::now() + 3s;
    while (!TermiosClient::endsWithFinal(reply) && Clock::now() < deadline) {
        std::string piece = client->readSome(500ms);
        if (!piece.empty()) ++pieces;
        reply += piece;
    }
    EXPECT_EQ(reply, kCgmiReply);
    EXPECT_GE(pieces, 5);

    // Cut once, after the information line: a reader that stops at the first read sees no OK.
    sim.mustControl("split at 11 600");
    start = Clock::now();
    client->send("AT+CGMI\r\n");
    EXPECT_EQ(client->readSome(1s), kCgmiReply.substr(0, 11));
    EXPECT_EQ(client->readReply(2s), kCgmiReply.substr(11));
    EXPECT_GE(Clock::now() - start, 600ms);

    sim.mustControl("split off");
    sim.mustControl("delay 300");
    start = Clock::now();
    EXPECT_EQ(client->command("AT+CGMI\r\n"), kCgmiReply);
    EXPECT_GE(Clock::now() - start, 300ms);

    // A delay for one command only: the others answer at once, and a reply that follows a
    // delayed one waits for it.
    sim.mustControl("delay off");
    sim.mustControl("delay 1500 +CGMR");
    EXPECT_EQ(client->command("AT+CGMI\r\n", 1000ms), kCgmiReply);
    start = Clock::now();
    client->send("AT+CGMR\r\nAT+CGMI\r\n");
    EXPECT_EQ(client->readFor(2500ms), "\r\n21\r\n\r\nOK\r\n" + kCgmiReply);
    EXPECT_GE(Clock::now() - start, 1500ms);
}

TEST_F(AFaultyPhone, ForcesErrorsForMatchingCommandsOnly) {
    struct Case {
        const char* fault;
        const char* reply;
    } cases[] = {
        {"error +CGMR cme 10 1", "\r\n+CME ERROR: 10\r\n"},
        {"error +CGMR cms 322 1", "\r\n+CMS ERROR: 322\r\n"},
        {"error +CGMR error 1", "\r\nERROR\r\n"},
        {"error +cg?r cme 999 1", "\r\n+CME ERROR: 999\r\n"},
        {"error AT+CGMR cme 14 1", "\r\n+CME ERROR: 14\r\n"},
    };
    for (const auto& c : cases) {
        sim.mustControl(c.fault);
        EXPECT_EQ(client->command("AT+CGMI\r\n"), kCgmiReply) << c.fault;
        EXPECT_EQ(client->command("AT+CGMR\r\n"), c.reply) << c.fault;
        EXPECT_EQ(client->command("AT+CGMR\r\n"), "\r\n21\r\n\r\nOK\r\n") << "used up: " << c.fault;
    }
    sim.mustControl("error +CPBR=* cme 21");
    EXPECT_EQ(client->command("AT+CPBR=1,5\r\n"), "\r\n+CME ERROR: 21\r\n");
    EXPECT_EQ(client->command("AT+CPBR=2\r\n"), "\r\n+CME ERROR: 21\r\n");
    sim.mustControl("error clear");
    EXPECT_NE(client->command("AT+CPBR=1,5\r\n"), "\r\n+CME ERROR: 21\r\n");
}

TEST_F(AFaultyPhone, SendsUnsolicitedLinesBeforeReplies) {
    sim.mustControl("urc +CMTI: \"SM\",3");
    EXPECT_EQ(client->command("AT+CGMI\r\n"), "\r\n+CMTI: \"SM\",3\r\n" + kCgmiReply);
    EXPECT_EQ(client->command("AT+CGMI\r\n"), kCgmiReply) << "a one-off";
    sim.mustControl("urc every +CREG: 1");
    EXPECT_EQ(client->command("AT+CGMI\r\n"), "\r\n+CREG: 1\r\n" + kCgmiReply);
    EXPECT_EQ(client->command("AT+CGMI\r\n"), "\r\n+CREG: 1\r\n" + kCgmiReply);
    sim.mustControl("urc off");
    sim.mustControl("send RING");
    EXPECT_EQ(client->readFor(300ms), "\r\nRING\r\n");
}

TEST_F(AFaultyPhone, GoesSilentAndStallsMidReply) {
    sim.mustControl("silence on");
    client->send("AT+CGMI\r\n");
    EXPECT_EQ(client->readFor(300ms), "");
    EXPECT_TRUE(sim.logContains("SILENT"));
    sim.mustControl("silence off");
    EXPECT_EQ(client->command("AT+CGMI\r\n"), kCgmiReply);

    sim.mustControl("stall 5");
    client->send("AT+CGMI\r\n");
    EXPECT_EQ(client->readFor(300ms), kCgmiReply.substr(0, 5));
    client->send("AT\r\n");
    EXPECT_EQ(client->readFor(300ms), "") << "a stalled phone stays silent";
    sim.mustControl("silence off");
    EXPECT_EQ(client->command("AT\r\n"), "\r\nOK\r\n");
}

// The line-state channel as a serial layer reads it: 4-byte little-endian words.
class LineWatcher {
  public:
    explicit LineWatcher(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect " + path);
    }
    ~LineWatcher() { ::close(fd_); }
    // The next word, or -1 when none comes in time.
    long long next(std::chrono::milliseconds timeout = 2s) {
        unsigned char b[4];
        std::size_t got = 0;
        auto deadline = Clock::now() + timeout;
        while (got < 4) {
            pollfd p{fd_, POLLIN, 0};
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
            ssize_t n = ::recv(fd_, b + got, 4 - got, 0);
            if (n <= 0) return -1;
            got += static_cast<std::size_t>(n);
        }
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<long long>(b[3]) << 24);
    }
    void send(const std::string& line) { ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL); }

  private:
    int fd_ = -1;
};

TEST_F(AFaultyPhone, UnplugDropsTheLinesAndHangsUpAndPlugBringsANewPty) {
    LineWatcher lines(sim.linesSocket());
    EXPECT_EQ(lines.next(), 0x30) << "CTS and DSR while plugged";
    std::string oldPath = sim.ptyPath();
    EXPECT_EQ(std::filesystem::read_symlink(sim.linkPath()).string(), oldPath);

    sim.mustControl("lines 0x10");
    EXPECT_EQ(lines.next(), 0x10) << "DSR off while the cable stays in";
    EXPECT_EQ(client->command("AT\r\n"), "\r\nOK\r\n");
    sim.mustControl("lines 0x30");
    EXPECT_EQ(lines.next(), 0x30);

    sim.unplug();
    EXPECT_EQ(lines.next(), 0);
    EXPECT_TRUE(client->waitForHangup(2s));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim.linkPath())));

    std::string newPath = sim.plug();
    EXPECT_EQ(lines.next(), 0x30);
    EXPECT_EQ(std::filesystem::read_symlink(sim.linkPath()).string(), newPath);
    TermiosClient again(sim.linkPath());
    EXPECT_EQ(again.command("AT+CGMI\r\n"), "AT+CGMI\r" + kCgmiReply)
        << "a fresh plug starts with echo on";
    EXPECT_EQ(lines.next(100ms), -1) << "no word without a change";
}

TEST_F(AFaultyPhone, RecordsLineEventsAndPortOpenAndClose) {
    LineWatcher lines(sim.linesSocket());
    ASSERT_EQ(lines.next(), 0x30);
    lines.send("DTR 0\nRTS 1\n");
    EXPECT_TRUE(sim.waitForLog("LINE DTR 0"));
    EXPECT_TRUE(sim.waitForLog("LINE RTS 1"));
    client->send("AT+CPBW=1,\"0\x1a");  // no terminator before the port closes
    client.reset();
    EXPECT_TRUE(sim.waitForLog("CLOSE"));
    EXPECT_TRUE(sim.logContains("RX 19200 AT+CPBW=1,\"0\\x1a(unterminated)"));
    TermiosClient again(sim.ptyPath(), B115200);
    EXPECT_TRUE(sim.waitForLog("OPEN "));
    // Closing the port does not reset the phone: echo stays off.
    EXPECT_EQ(again.command("AT\r"), "\r\nOK\r\n");
    EXPECT_TRUE(sim.logContains("RX 115200 AT\\r"));
}

TEST(APhoneOnANoisyLine, KeepsAnsweringAfterRandomBytes) {
    PhoneSimProcess sim;
    sim.start();
    TermiosClient client(sim.ptyPath());
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int block = 0; block < 64; ++block) {
        std::string noise(1024, '\0');
        for (auto& c : noise) c = static_cast<char>(byte(random));
        client.send(noise);
        client.readFor(5ms);  // keep the phone's answers from filling the pty
    }
    // End whatever line the noise left open, then reset whatever session state it changed.
    client.send("\r");
    client.readFor(300ms);
    client.send("ATZ\r");
    client.readFor(300ms);
    EXPECT_EQ(client.command("AT+CGMI\r"), "AT+CGMI\r\r\nTEVRANO\r\n\r\nOK\r\n");
}

TEST(APhonesLog, KeepsACommandWrittenJustBeforeThePortClosed) {
    // Open, write, close: quicker than the simulator looks for the other end.
    PhoneSimProcess sim;
    sim.start();
    {
        TermiosClient once(sim.ptyPath());
        once.send("AT+CGMI\r\n");
    }
    EXPECT_TRUE(sim.waitForLog("RX 19200 AT+CGMI\\r\\n"));
}

}  // namespace
}  // namespace fonexor::test
