// The termios device, the port map and the line-state client, over real ptys and sockets.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "automation/HResult.h"
#include "platform/Clock.h"
#include "platform/LineStateClient.h"
#include "platform/PortMap.h"
#include "platform/TermiosSerialDevice.h"

namespace fonexor {
namespace {

namespace fs = std::filesystem;

// Owns the master end of a pseudo-terminal and knows the slave's path, so a test can play the
// phone while the device under test opens that path like a real port. Closing the master is what
// the device sees as a hang-up.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        path = name;
        // Only the device under test holds the slave; the master stays the phone's side.
        ::close(slave);
        slave = -1;
    }
    ~Pty() {
        // A test that hangs up early closes the master itself and sets it to -1, so the descriptor
        // is not closed twice.
        if (master >= 0) ::close(master);
    }
    std::string ReadMaster() {
        std::string out;
        char buf[256];
        // The first poll allows a full second for the writer to begin. Once something has arrived,
        // a 20 ms silence ends the collection, so a write that comes in several pieces is still
        // returned whole. The 50 rounds bound the loop if data never stops.
        for (int i = 0; i < 50; ++i) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, out.empty() ? 1000 : 20) <= 0) break;
            ssize_t n = ::read(master, buf, sizeof(buf));
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

// Opens a device that is expected to work. A failure is only recorded here, because the fatal
// assertions cannot be used in a function that returns a value, so the caller may get null.
std::unique_ptr<TermiosSerialDevice> OpenOk(const std::string& path,
                                            const std::string& lines = {}) {
    // Starts at a value that is not success, so the check below proves that Open wrote the result
    // itself.
    uint32_t lastError = 99;
    int err = 0;
    auto dev = TermiosSerialDevice::Open(path, lines, lastError, err);
    EXPECT_TRUE(dev) << "errno " << err;
    EXPECT_EQ(lastError, ERROR_SUCCESS);
    return dev;
}

TEST(ATermiosDevice, IsExclusiveAndTellsAHeldPortFromAMissingOne) {
    Pty pty;
    auto first = OpenOk(pty.path);
    uint32_t lastError = 0;
    int err = 0;
    EXPECT_EQ(TermiosSerialDevice::Open(pty.path, "", lastError, err), nullptr);
    EXPECT_EQ(lastError, ERROR_ACCESS_DENIED);
    // Dropping the first device must free the port. The device opened by the next line is a
    // temporary and is closed again at the end of that statement.
    first.reset();
    EXPECT_NE(TermiosSerialDevice::Open(pty.path, "", lastError, err), nullptr);

    EXPECT_EQ(TermiosSerialDevice::Open("/dev/does-not-exist", "", lastError, err), nullptr);
    EXPECT_EQ(lastError, ERROR_FILE_NOT_FOUND);
    // A file that is no tty is no port either.
    EXPECT_EQ(TermiosSerialDevice::Open("/dev/null", "", lastError, err), nullptr);
    EXPECT_EQ(lastError, ERROR_GEN_FAILURE);
}

TEST(ATermiosDevice, MovesBytesAndSetsASpeedThePhoneSideSees) {
    Pty pty;
    auto dev = OpenOk(pty.path);
    SerialLineSettings s;
    ASSERT_TRUE(dev->GetLine(s));
    s.baudRate = 115200;
    s.dtr = SerialLineControl::Off;
    ASSERT_TRUE(dev->SetLine(s));
    // Both ends of a pty share one set of terminal settings, so reading them at the master shows
    // what the device set on the slave.
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.master, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    s.baudRate = 14400;  // not a speed a tty takes
    EXPECT_FALSE(dev->SetLine(s));

    // Seven characters and the carriage return make 8 bytes, and the count must cover all of them.
    EXPECT_EQ(dev->Write("AT+CGMM\r", 8, 1000).count, 8u);
    EXPECT_EQ(pty.ReadMaster(), "AT+CGMM\r");

    // An idle line gives a time-out and a queue of 0, which must stay distinct from the -1 of a
    // lost one.
    EXPECT_FALSE(dev->WaitReadable(20));
    EXPECT_EQ(dev->QueuedBytes(), 0);
    ASSERT_EQ(::write(pty.master, "\r\nOK\r\n", 6), 6);
    EXPECT_TRUE(dev->WaitReadable(1000));
    char buf[16];
    SerialIoResult r = dev->Read(buf, sizeof(buf));
    EXPECT_EQ(r.status, SerialIoStatus::Ok);
    EXPECT_EQ(std::string(buf, r.count), "\r\nOK\r\n");
    // A pty has no modem lines.
    EXPECT_EQ(dev->ModemStatus(), std::nullopt);
}

TEST(ATermiosDevice, ReportsAHungUpPhoneAsLost) {
    Pty pty;
    auto dev = OpenOk(pty.path);
    ::close(pty.master);
    // The descriptor is already closed. Left in place, its number would be closed a second time by
    // the destructor, perhaps after something else had been given it.
    pty.master = -1;
    // A hang-up has to wake a waiting reader just as data does, otherwise the reader would sit out
    // its time-out. The loss itself then shows in the queue count of -1 and the status of the
    // read.
    EXPECT_TRUE(dev->WaitReadable(1000));
    EXPECT_EQ(dev->QueuedBytes(), -1);
    char buf[4];
    EXPECT_EQ(dev->Read(buf, sizeof(buf)).status, SerialIoStatus::Lost);
}

// A line-state server: accepts one client, sends words, reads its event lines.
struct LineServer {
    std::string path;
    int listener = -1;
    int conn = -1;
    explicit LineServer(const std::string& p) : path(p) {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path is cut to fit the fixed-size address field, so the directory that holds the
        // socket needs a short name.
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        // After bind and listen a client can connect even before Accept is called, since the
        // connection waits in the backlog. The constructor therefore has to finish before any
        // client starts.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(listener, 1) != 0)
            throw std::runtime_error("line server");
    }
    ~LineServer() {
        if (conn >= 0) ::close(conn);
        ::close(listener);
        ::unlink(path.c_str());
    }
    // Blocks until a client connects, so the client must be started on another thread or be
    // connected already.
    void Accept() { conn = ::accept(listener, nullptr, nullptr); }
    void Send(uint32_t word) {
        // The word goes out low byte first whatever the host's byte order: 0x30 is sent as 30 00
        // 00 00.
        uint8_t b[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                        uint8_t(word >> 24)};
        ASSERT_EQ(::send(conn, b, 4, MSG_NOSIGNAL), 4);
    }
    // Collects event lines until 200 ms pass without any, or until the client closes. Each call
    // therefore takes at least that long while the connection stays open.
    std::string Received() {
        std::string out;
        char buf[256];
        pollfd p{conn, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

class ALineStateChannel : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/fonexor-lines-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ALineStateChannel, GivesAPtyTheModemLinesTheFarSideSends) {
    LineServer server(dir_ + "/lines.sock");
    Pty pty;
    // The server accepts once the device connects; its first word follows.
    std::unique_ptr<TermiosSerialDevice> dev;
    // Opening connects to the server, while accepting and sending the first word are done by this
    // thread. Running the open on its own thread lets both sides proceed together.
    std::thread opener([&] { dev = OpenOk(pty.path, server.path); });
    server.Accept();
    server.Send(kModemCts | kModemDsr);
    // The join must come before `dev` is touched, as the other thread assigns it. The status is
    // then checked without any wait, so Open must have taken in the first word before returning.
    opener.join();
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->ModemStatus(), kModemCts | kModemDsr);

    EXPECT_FALSE(dev->WaitModemChange(30));
    server.Send(0);  // unplugged
    EXPECT_TRUE(dev->WaitModemChange(2000));
    // Zero means the channel is there with no line raised. That differs from an empty status,
    // which means that no line state is known at all.
    EXPECT_EQ(dev->ModemStatus(), 0u);

    SerialLineSettings s;
    ASSERT_TRUE(dev->GetLine(s));
    s.baudRate = 57600;
    s.dtr = SerialLineControl::Off;
    ASSERT_TRUE(dev->SetLine(s));
    ASSERT_TRUE(dev->Purge(kPurgeAll));
    // The lines are searched for one by one, so the test depends neither on their order nor on
    // other events sent along with them. The purge flags travel as a decimal number, 15 for
    // kPurgeAll.
    const std::string events = server.Received();
    EXPECT_NE(events.find("SPEED 57600\n"), std::string::npos) << events;
    EXPECT_NE(events.find("DTR 0\n"), std::string::npos) << events;
    EXPECT_NE(events.find("PURGE 15\n"), std::string::npos) << events;

    // The far side leaving takes its lines with it.
    ::close(server.conn);
    server.conn = -1;
    // Losing the channel counts as a change, so a waiting watcher wakes and sees the status go
    // from 0 to empty.
    EXPECT_TRUE(dev->WaitModemChange(2000));
    EXPECT_EQ(dev->ModemStatus(), std::nullopt);
    // Nothing can change any more, yet a wait lasts its time-out: a watch looping on it must
    // not spin.
    const uint32_t start = clock::GetTickCount();
    EXPECT_FALSE(dev->WaitModemChange(200));
    EXPECT_GE(clock::TicksSince(start), 200u);
}

TEST_F(ALineStateChannel, AssemblesWordsThatArriveInPieces) {
    LineServer server(dir_ + "/lines.sock");
    std::unique_ptr<LineStateClient> client;
    std::thread t([&] { client = LineStateClient::Connect(server.path); });
    server.Accept();
    // Nothing has been sent yet, so Connect must be able to return without a first word.
    t.join();
    ASSERT_TRUE(client);
    const uint8_t word[4] = {0x30, 0, 0, 0};
    // One byte of the four is not a word: no change may be reported and the status stays empty.
    // The other three bytes complete it, and 0x30 followed by three zeros reads as 0x30.
    ASSERT_EQ(::send(server.conn, word, 1, 0), 1);
    EXPECT_FALSE(client->WaitChange(30));
    EXPECT_EQ(client->Status(), std::nullopt);
    ASSERT_EQ(::send(server.conn, word + 1, 3, 0), 3);
    EXPECT_TRUE(client->WaitChange(2000));
    EXPECT_EQ(client->Status(), 0x30u);
    EXPECT_EQ(LineStateClient::Connect(dir_ + "/nobody.sock"), nullptr);
}

TEST(APortMap, ParsesEntriesWithTheirOptions) {
    const struct {
        const char* text;
        std::optional<PortMapEntry> entry;
    } cases[] = {
        {"/dev/ttyUSB0", PortMapEntry{"/dev/ttyUSB0", "", false, false}},
        {"/tmp/p;lines=/tmp/l.sock", PortMapEntry{"/tmp/p", "/tmp/l.sock", false, false}},
        {" /tmp/p ; virtual ; bluetooth", PortMapEntry{"/tmp/p", "", true, true}},
        {"", std::nullopt},
        {";virtual", std::nullopt},
        {"/tmp/p;turbo", std::nullopt},
        {"/tmp/p;lines=", std::nullopt},
    };
    // Options follow the path after semicolons, and blanks around each part are dropped. An empty
    // path, an unknown option or an empty `lines=` refuses the whole entry instead of being
    // skipped.
    for (const auto& c : cases) {
        EXPECT_EQ(ParsePortMapEntry(c.text), c.entry) << c.text;
        // Formatting need not give back the same text, since blanks are lost, but parsing the
        // result must give an equal entry.
        if (c.entry) {
            EXPECT_EQ(ParsePortMapEntry(FormatPortMapEntry(*c.entry)), c.entry);
        }
    }
    EXPECT_EQ(NormalisePortName("com3"), "COM3");
    EXPECT_EQ(NormalisePortName("COM255"), "COM255");
    // The number must run from 1 to 255 without a leading zero, and nothing may follow it.
    for (const char* bad : {"COM0", "COM", "COM256", "COM03", "/dev/ttyS0", "LPT1", "COM1x"})
        EXPECT_EQ(NormalisePortName(bad), std::nullopt) << bad;
}

TEST(APortMap, OpensTheDeviceTheSettingsNameForAPort) {
    char tmpl[] = "/tmp/fonexor-ports-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl;
    // The opener below is given no store, so it finds the port map through this variable. It has
    // to be set before the opener is used.
    setenv("FONEXOR_CONFIG_DIR", dir.c_str(), 1);
    Pty pty;
    SettingsStore store(dir);
    // Written in lower case and opened below as COM4, so the name is normalised on the way in.
    ASSERT_EQ(WritePort(store, "com4", {pty.path, "", false, false}), SettingsStatus::Ok);
    ASSERT_EQ(WritePort(store, "COM5", {"/dev/rfcomm0", "", false, false}), SettingsStatus::Ok);
    EXPECT_EQ(ListPorts(store).size(), 2u);

    PortMapOpener opener;
    uint32_t lastError = 0;
    auto dev = opener.Open("COM4", lastError);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->Path(), pty.path);
    EXPECT_EQ(opener.Open("COM4", lastError), nullptr);  // held by `dev`
    EXPECT_EQ(lastError, ERROR_ACCESS_DENIED);
    EXPECT_EQ(opener.Open("COM6", lastError), nullptr);  // not mapped
    EXPECT_EQ(lastError, ERROR_FILE_NOT_FOUND);
    // The entry was written with its bluetooth option off, so the flag comes from the rfcomm
    // device path. COM4 leads to a pty and does not get it.
    EXPECT_TRUE(opener.Flags("COM5").bluetooth);
    EXPECT_FALSE(opener.Flags("COM4").bluetooth);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace fonexor
