// The plain OBEX serial adapter over a pty against the simulator's "AT^SQWE=3" mode.
#include <gtest/gtest.h>

#include "ObexTestSupport.h"
#include "obex/CObexSerialAdapter.h"
#include "platform/Clock.h"
#include "platform/TermiosSerialDevice.h"
#include "support/ScopedConfigDir.h"

namespace fonexor::test {
namespace {

// 16390 - 3 - 5 - 3 = 16379 bytes: what remains of a full packet after the packet start, a Length
// header and the start of an End-of-Body header.
constexpr std::size_t kOnePacket = 0x4006 - 3 - 5 - 3;

// The speed-up is global to the process, so the destructor puts it back to 1 for the tests that
// follow.
struct FastClock {
    FastClock() { clock::SetSpeedup(10); }
    ~FastClock() { clock::SetSpeedup(1); }
};

// Member order matters: the adapter keeps a raw pointer to the device and so is destroyed before
// it, and the clock and the configuration directory are set up before the simulator starts and
// outlive it.
struct AdapterLink {
    explicit AdapterLink(std::vector<std::string> faults = {},
                         const std::string& state = FilesState({})) {
        PhoneSimConfig cfg;
        cfg.stateJson = state;
        cfg.faults = std::move(faults);
        cfg.faults.push_back("speeds any");
        device = StartSimOnPty(cfg, sim);
        adapter = std::make_unique<CObexSerialAdapter>(device.get());
    }
    // A substring search over the received lines. The log shows control characters in escaped
    // form, which is why callers look for a literal backslash-r and backslash-n.
    bool Received(const std::string& command) const {
        for (const auto& line : sim->receivedCommands()) {
            if (line.find(command) != std::string::npos) return true;
        }
        return false;
    }
    FastClock fast;
    ScopedConfigDir config;
    std::unique_ptr<PhoneSimProcess> sim;
    std::unique_ptr<TermiosSerialDevice> device;
    std::unique_ptr<CObexSerialAdapter> adapter;
};

TEST(ObexSerialAdapter, SwitchesToObexTransfersAndEscapesBack) {
    AdapterLink link({}, FilesState({{"a", 0}, {"b", 1}, {"c", kOnePacket}, {"d", 300000}}));
    ASSERT_EQ(link.adapter->Connect(u"COM1"), S_OK);
    EXPECT_TRUE(link.Received("AT+IPR=460800\\r\\n"));
    EXPECT_TRUE(link.Received("AT^SQWE=0\\r\\n"));
    EXPECT_TRUE(link.Received("AT^SQWE=3\\r\\n"));
    EXPECT_TRUE(link.sim->waitForLog("OBEX serial mode entered"));

    OBEXHelpers obex;
    ASSERT_EQ(obex.SetTransportLayer(link.adapter.get()), S_OK);
    std::int32_t id = 0;
    ASSERT_EQ(obex.Connect(&id, false), S_OK);
    // The sizes cover no data, one byte, exactly one full packet and a transfer over many packets.
    // Uploads go to a new name and are read back, so the second comparison depends on both
    // directions.
    for (const auto& [name, size] : std::vector<std::pair<std::u16string, std::size_t>>{
             {u"a", 0}, {u"b", 1}, {u"c", kOnePacket}, {u"d", 300000}}) {
        Bytes got;
        ASSERT_EQ(GetFile(obex, u"\\data\\" + name, got), S_OK);
        EXPECT_TRUE(got == SimPattern(size)) << size;
        const Bytes up = UploadPattern(size);
        ASSERT_EQ(PutFile(obex, u"\\data\\up" + name, up), obex::kHrSuccess);
        ASSERT_EQ(GetFile(obex, u"\\data\\up" + name, got), S_OK);
        EXPECT_TRUE(got == up) << size;
    }
    // The OBEX session ends first, while the link still carries packets; the adapter then leaves
    // the mode, sets 19200 baud and gives up the port.
    obex.Disconnect(id);
    EXPECT_EQ(link.adapter->Disconnect(), S_OK);
    EXPECT_TRUE(link.sim->waitForLog("OBEX serial mode left"));
    EXPECT_TRUE(link.Received("AT+IPR=19200\\r\\n"));
    EXPECT_FALSE(link.adapter->HasPort());
}

// Three errors still leave a fourth attempt that succeeds; a fourth error uses up the retries, and
// the failed Connect must not keep the port.
TEST(ObexSerialAdapter, ModeSwitchRetriesOnErrorThreeTimes) {
    {
        AdapterLink link({"error ^SQWE=0 error 3"});
        EXPECT_EQ(link.adapter->Connect(u"COM1"), S_OK);
    }
    {
        AdapterLink link({"error ^SQWE=0 error 4"});
        EXPECT_EQ(link.adapter->Connect(u"COM1"), KLV_E_ABORT);
        EXPECT_FALSE(link.adapter->HasPort());
    }
}

TEST(ObexSerialAdapter, SilentPhoneAndUnconnectedAdapter) {
    AdapterLink link;
    EXPECT_EQ(link.adapter->Disconnect(), S_OK) << "without a port nothing is sent";
    EXPECT_TRUE(link.sim->receivedCommands().empty());
    std::string text;
    EXPECT_EQ(link.adapter->GetDeviceInfo(text), E_NOTIMPL);
    link.adapter->SetDescription("R73");
    EXPECT_EQ(link.adapter->GetDeviceInfo(text), S_OK);
    EXPECT_EQ(text, "R73");
    // A complete request of three bytes, opcode and length only, so the refusal comes from the
    // missing connection and not from a malformed packet.
    std::uint8_t buf[8] = {0x81, 0x00, 0x03};
    std::uint16_t len = 3;
    EXPECT_EQ(link.adapter->ObexOp(buf, len, 1000, sizeof buf), KLV_E_NOCONNECTION);
}

}  // namespace
}  // namespace fonexor::test
