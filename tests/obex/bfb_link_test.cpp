// The BFB layer over a real pty against the simulator's BFB side: mode switch, speed
// negotiation, blocks with CRC and acknowledgements, and transfers through the client engine
// with injected line faults.
#include <gtest/gtest.h>

#include <algorithm>

#include "ObexTestSupport.h"
#include "core/ConfigKeys.h"
#include "obex/CSecurityLayer.h"
#include "platform/Clock.h"
#include "platform/NamedEvent.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "platform/TermiosSerialDevice.h"
#include "support/ScopedConfigDir.h"

namespace fonexor::test {
namespace {

// Comes to 16390 - 11 = 16379 bytes. 0x4006 is also the packet size that the raw Connect requests
// further down announce, as 40 06.
constexpr std::size_t kOnePacket = 0x4006 - 3 - 5 - 3;
constexpr std::size_t kFiveMb = 5u << 20;

// Shortens the layer's waits (probe 1000 ms, acknowledgement 4000 ms) for one test.
struct FastClock {
    // At 20 the 1000 ms probe wait takes 50 ms and the 4000 ms acknowledgement wait 200 ms. The
    // destructor goes back to 1 because the setting outlives the test. Declare it before the link,
    // so that the link is also torn down at the fast rate.
    FastClock() { clock::SetSpeedup(20); }
    ~FastClock() { clock::SetSpeedup(1); }
};

// One simulator with the client stack on top. The constructor only opens the pty and builds the
// layer; nothing is sent to the phone until Connect on the layer or Open is called, so a test can
// change settings or silence the phone in between.
struct BfbLink {
    explicit BfbLink(const std::string& bfbFaults = "", const std::string& state = FilesState({}),
                     const std::string& obexFaults = "") {
        PhoneSimConfig cfg;
        cfg.stateJson = state;
        // This replaces the argument list while the OBEX option below appends to it, so the order
        // matters when both kinds of fault are given.
        if (!bfbFaults.empty()) cfg.extraArgs = {"--bfb-fault", bfbFaults};
        if (!obexFaults.empty())
            cfg.extraArgs.insert(cfg.extraArgs.end(), {"--obex-fault", obexFaults});
        device = StartSimOnPty(cfg, sim);
        layer = std::make_unique<CSecurityLayer>(device.get());
    }
    // Brings up the link first and the OBEX session on it second, stopping at the first failure.
    // The layer already has its device from the constructor, so COM1 needs no entry in the port
    // map here.
    HRESULT Open() {
        HRESULT hr = obex.SetTransportLayer(layer.get());
        if (SUCCEEDED(hr)) hr = obex.PhysicalConnect("COM1");
        std::int32_t id = 0;
        if (SUCCEEDED(hr)) hr = obex.Connect(&id, false);
        return hr;
    }
    // The member order matters for teardown, which runs from the bottom up: obex uses the layer
    // and the layer uses the device through plain pointers, so each must go before what it points
    // to.
    ScopedConfigDir config;
    std::unique_ptr<PhoneSimProcess> sim;
    std::unique_ptr<TermiosSerialDevice> device;
    std::unique_ptr<CSecurityLayer> layer;
    OBEXHelpers obex;
};

TEST(BfbLink, ConnectSwitchesTheModeAndNegotiatesTheSpeed) {
    BfbLink link;
    // Written after the link is built, because link.config provides the settings folder, and
    // before Connect, which reads the speed to ask for.
    SettingsStore::FromEnvironment().Write(SettingsBranch::User, config::kServerKey,
                                           config::kBfbBaudrate, SettingValue::Text("230400"));
    ASSERT_EQ(link.layer->Connect(u"COM1"), S_OK);
    EXPECT_TRUE(link.sim->waitForLog("BFB mode entered"));
    EXPECT_TRUE(link.sim->waitForLog("BFB speed change CA 89 CF"));
    EXPECT_TRUE(link.sim->waitForLog("BFB AT at^sifs"));
    EXPECT_EQ(link.layer->NegotiatedSpeed(), 230400u);
    EXPECT_FALSE(link.layer->NoCrc());
    std::string model;
    EXPECT_EQ(link.layer->GetDeviceInfo(model), S_OK);
    EXPECT_EQ(model, "GPHONE1");
    EXPECT_EQ(link.layer->Disconnect(), S_OK);
    EXPECT_TRUE(link.sim->waitForLog("BFB AT at^sqwe=2"));
    EXPECT_TRUE(link.sim->waitForLog("BFB mode left"));
    EXPECT_EQ(link.layer->Disconnect(), S_OK) << "a second disconnect sends nothing";
    std::uint8_t buf[8] = {0x81, 0x00, 0x03};
    std::uint16_t len = 3;
    // With the link down, an exchange is refused with an error instead of opening the connection
    // again.
    EXPECT_EQ(link.layer->ObexOp(buf, len, 1000, sizeof buf), KLV_E_NOCONNECTION);
}

// A refused speed change is not an error: Connect still succeeds and the link goes on at 57600.
TEST(BfbLink, RefusedSpeedChangeKeepsTheCurrentSpeed) {
    BfbLink link("refusespeed");
    ASSERT_EQ(link.layer->Connect(u"COM1"), S_OK);
    EXPECT_EQ(link.layer->NegotiatedSpeed(), 57600u);
    link.layer->Disconnect();
}

TEST(BfbLink, ProbeFindsTheSpeedThePhoneAnswersAt) {
    PhoneSimConfig cfg;
    cfg.faults = {"speeds 38400"};
    ScopedConfigDir config;
    PhoneSimProcess sim(cfg);
    sim.start();
    std::uint32_t lastError = 0;
    int err = 0;
    auto device = TermiosSerialDevice::Open(sim.ptyPath(), "", lastError, err);
    ASSERT_TRUE(device);
    CSecurityLayer layer(device.get());
    ASSERT_EQ(layer.Connect(u"COM1"), S_OK);
    // 115200, 19200 and 57600 go unanswered; the model query follows the probe at 38400.
    const auto rx = sim.receivedCommands();
    const auto model = std::find(rx.begin(), rx.end(), "RX 38400 AT+CGMM\\r");
    ASSERT_NE(model, rx.end());
    // Guards the step back to the entry before the model query.
    ASSERT_NE(model, rx.begin());
    EXPECT_EQ(*(model - 1), "RX 38400 at\\r");
    // Counts the probes before the model query: one for each of the three silent speeds and one
    // for the speed that answers, so 4. The log spells the carriage return as a backslash and an
    // r, hence the doubled backslash.
    EXPECT_EQ(std::count_if(rx.begin(), model,
                            [](const std::string& l) { return l.ends_with(" at\\r"); }),
              4);
    layer.Disconnect();
}

TEST(BfbLink, PortsOpenByNameThroughThePortMap) {
    ScopedConfigDir config;
    PhoneSimProcess sim;
    sim.start();
    SettingsStore store = SettingsStore::FromEnvironment();
    PortMapEntry entry;
    entry.device = sim.linkPath();
    ASSERT_EQ(WritePort(store, "COM10", entry), SettingsStatus::Ok);
    {
        // Built without a device, so Connect has to look the name up in the port map and open the
        // port itself.
        CSecurityLayer holder;
        ASSERT_EQ(holder.Connect(u"COM10"), S_OK);
        // Held by another opener: the port is in use.
        CSecurityLayer second;
        EXPECT_EQ(second.Connect(u"COM10"), KLV_E_PORTUSED);
        EXPECT_EQ(holder.Disconnect(), S_OK);
    }
    // The whole name counts: COM100 is not COM10.
    CSecurityLayer unmapped;
    EXPECT_EQ(unmapped.Connect(u"COM100"), KLV_E_INVALIDPORT);
    EXPECT_EQ(unmapped.Connect(u"COM8"), KLV_E_INVALIDPORT);
}

TEST(BfbLink, SilentPhoneGivesNoConnectionAfterThreePasses) {
    FastClock fast;
    BfbLink link;
    // Silenced after the simulator is up but before Connect, so that even the first probe gets no
    // answer.
    link.sim->mustControl("silence on");
    EXPECT_EQ(link.layer->Connect(u"COM1"), KLV_E_NOCONNECTION);
    int probes = 0;
    for (const auto& line : link.sim->receivedCommands())
        probes += line.find("at\\r") != std::string::npos;
    // A failed pass over the speeds is repeated twice before Connect gives up: 4 * 3 = 12.
    EXPECT_EQ(probes, 12) << "four speeds, three passes";
}

// One row of the transfer table. faultLog guards against a row that passes only because its fault
// never took place; when it is null, that check is skipped.
struct TransferCase {
    const char* bfbFaults;
    std::vector<std::size_t> sizes;
    const char* obexFaults = "";
    const char* faultLog = nullptr;  // the simulator's record that the fault happened
    friend void PrintTo(const TransferCase& c, std::ostream* os) {
        *os << '"' << c.bfbFaults << '"';
    }
};

class BfbTransfers : public ::testing::TestWithParam<TransferCase> {};

TEST_P(BfbTransfers, GetAndPutAreByteIdentical) {
    const auto& c = GetParam();
    BfbLink link(c.bfbFaults, SizedFilesState(c.sizes), c.obexFaults);
    ASSERT_EQ(link.Open(), S_OK);
    // An ASSERT that fails inside the helper only leaves the helper. This wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(ExpectGetAndPutByteIdentical(link.obex, c.sizes));
    // No block was skipped or taken twice (the 5 MB case wraps both sequence counters).
    EXPECT_FALSE(link.sim->logContains("out of sequence"));
    // Only the irda row may run without checksums; in every other row a link that dropped them
    // would be an error.
    EXPECT_EQ(link.layer->NoCrc(), std::string_view(c.bfbFaults) == "irda");
    if (c.faultLog) {
        EXPECT_TRUE(link.sim->logContains(c.faultLog)) << c.faultLog;
    }
    // The reverse of Open: the OBEX session ends while the link that carries its last request is
    // still up.
    EXPECT_EQ(link.obex.Disconnect(1), S_OK);
    EXPECT_EQ(link.obex.PhysicalDisconnect(), S_OK);
}

// Sizes 0 and 1 and kOnePacket test the edges of a transfer, and 5 MB a long run of blocks. The
// last two rows limit the packet size on the OBEX side, so even files of a few thousand bytes need
// several packets.
INSTANTIATE_TEST_SUITE_P(
    Faults, BfbTransfers,
    ::testing::Values(TransferCase{"", {0, 1, kOnePacket, kFiveMb}},
                      TransferCase{"crc=17,retry=60", {0, 1, kOnePacket, kFiveMb}, "", "corrupted"},
                      TransferCase{"lose=13,retry=60", {0, 1, kOnePacket, kFiveMb}, "", "lost"},
                      TransferCase{"dup=2,retry=100", {1, kOnePacket, 300000}, "", "duplicated"},
                      TransferCase{"truncate=3,retry=100", {1, 100, kOnePacket}, "", "truncated"},
                      TransferCase{"irda", {0, 1, kOnePacket, kFiveMb}},
                      TransferCase{"slow=150", {1, 5000}, "maxpacket=1024"},
                      TransferCase{"", {1, 3000, 10000}, "maxpacket=255"}));

// Covers both outcomes of a missing acknowledgement. If a repeat gets through, the transfer goes
// on and the caller notices nothing; if none does, the layer gives up and drops the link itself.
TEST(BfbLink, UnacknowledgedBlockIsSentAgainAndTheThirdTimeOutDropsTheLink) {
    FastClock fast;
    {
        BfbLink link("noack=2", FilesState({{"f", 10}}));
        ASSERT_EQ(link.Open(), S_OK);
        Bytes got;
        // The Get's block is not acknowledged at first; its repeat is.
        ASSERT_EQ(GetFile(link.obex, u"\\data\\f", got), S_OK);
        EXPECT_TRUE(got == SimPattern(10));
        EXPECT_TRUE(link.sim->logContains("not acknowledged"));
    }
    {
        BfbLink link("deaf");
        ASSERT_EQ(link.layer->Connect(u"COM1"), S_OK);
        // A raw OBEX Connect request: its own length field, 00 07, has to agree with len. The
        // buffer is larger than the request, and its full size is passed along as the limit.
        std::uint8_t buf[300] = {0x80, 0x00, 0x07, 0x10, 0x00, 0x40, 0x06};
        std::uint16_t len = 7;
        EXPECT_EQ(link.layer->ObexOp(buf, len, 4000, sizeof buf), KLV_E_NOCONNECTION);
        // The test never calls Disconnect, so both this state and the at^sqwe=2 below come from
        // the failed exchange alone.
        EXPECT_FALSE(link.layer->Connected());
        EXPECT_TRUE(link.sim->waitForLog("BFB AT at^sqwe=2")) << "the dropped link leaves BFB mode";
        int copies = 0;
        for (const auto& line : link.sim->logLines())
            copies += line.find("block 0 ignored") != std::string::npos;
        // The first sending and two repeats, all with block number 0, since a repeat must not use
        // up a new number.
        EXPECT_EQ(copies, 3);
    }
}

TEST(BfbLink, LostPortEndsTheExchangeAtOnce) {
    BfbLink link;
    ASSERT_EQ(link.layer->Connect(u"COM1"), S_OK);
    // Takes away the far end of the pty, so the layer meets a dead line rather than a phone that
    // is merely quiet.
    link.sim->stop();
    std::uint8_t buf[300] = {0x80, 0x00, 0x07, 0x10, 0x00, 0x40, 0x06};
    std::uint16_t len = 7;
    EXPECT_EQ(link.layer->ObexOp(buf, len, 40000, sizeof buf), KLV_E_NOCONNECTION);
}

// Waits (bounded) until cond holds.
template <class F>
bool WaitUntil(F cond, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the time, so one that already holds gives true even with a
    // limit of zero.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(BfbLink, PhoneSideDisconnectCancelsAWaitingExchange) {
    BfbLink link;
    ASSERT_EQ(link.layer->Connect(u"COM1"), S_OK);
    // Written by the thread and read only after join, so it needs no lock.
    HRESULT hr = S_OK;
    std::thread t([&] {
        // Length 0: only waits for the next block, which never comes.
        std::uint8_t buf[16] = {};
        std::uint16_t len = 0;
        hr = link.layer->ObexOp(buf, len, 20000, sizeof buf);
    });
    // The cancel has to meet an exchange that is really waiting. Without this wait, MTDisconnect
    // could run before the thread has entered ObexOp.
    ASSERT_TRUE(WaitUntil([&] { return link.layer->State() == CSecurityLayer::kReceiving; }));
    link.layer->MTDisconnect();
    t.join();
    EXPECT_EQ(hr, KLV_E_CANCELLED);
    EXPECT_TRUE(link.sim->waitForLog("BFB AT at^sbfb=0"));
    // Opened by name, the way the layers share it, to see that MTDisconnect has left it set.
    auto event = named_events::Open(kDisconnectEventName);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->IsSet());
    // The packet layer notices the event before its next exchange and resets it.
    link.obex.SetTransportLayer(link.layer.get());
    // The set event ends the operation with KLV_E_ABORT, and using it up resets it, so one
    // disconnect aborts one operation.
    EXPECT_EQ(link.obex.Operation(obex::kOpGetFinal, 1000), KLV_E_ABORT);
    EXPECT_FALSE(event->IsSet());
    // The phone is back in AT mode; a new link starts without a stale cancel.
    event->Set();
    // Connect clears the event that was set by hand just before. Otherwise the first operation on
    // the new link would be aborted by a disconnect that belongs to the old one.
    ASSERT_EQ(link.layer->Connect(u"COM1"), S_OK);
    EXPECT_FALSE(event->IsSet());
    std::int32_t id = 0;
    // Shows that the session works on the new link. PhysicalConnect is not needed, as the layer
    // was connected directly.
    EXPECT_EQ(link.obex.Connect(&id, false), S_OK);
}

}  // namespace
}  // namespace fonexor::test
