// The TCP transport and the client engine against the simulator's OBEX server on loopback.
#include <gtest/gtest.h>

#include "ObexTestSupport.h"
#include "core/ConfigKeys.h"
#include "obex/CSLSimTCP.h"
#include "platform/SettingsStore.h"
#include "support/ScopedConfigDir.h"

namespace fonexor::test {
namespace {

constexpr std::size_t kOnePacket = 0x4006 - 3 - 5 - 3;  // Length and End-of-Body in one response
constexpr std::size_t kFiveMb = 5u << 20;

void PointAt(int port, const char* host = nullptr) {
    SettingsStore store = SettingsStore::FromEnvironment();
    store.Write(SettingsBranch::User, config::kServerKey, config::kService,
                SettingValue::Dword(static_cast<std::uint32_t>(port)));
    if (host)
        store.Write(SettingsBranch::User, config::kServerKey, config::kHost,
                    SettingValue::Text(host));
}

struct TcpLink {
    explicit TcpLink(const std::string& obexFaults = "",
                     const std::string& state = FilesState({})) {
        PhoneSimConfig cfg;
        cfg.stateJson = state;
        cfg.extraArgs = {"--tcp", "0"};
        if (!obexFaults.empty())
            cfg.extraArgs.insert(cfg.extraArgs.end(), {"--obex-fault", obexFaults});
        sim = std::make_unique<PhoneSimProcess>(cfg);
        sim->start();
        port = WaitForTcpPort(*sim);
        PointAt(port);
    }
    HRESULT Open() {
        HRESULT hr = obex.SetTransportLayer(&tcp);
        if (SUCCEEDED(hr)) hr = obex.PhysicalConnect("");
        std::int32_t id = 0;
        if (SUCCEEDED(hr)) hr = obex.Connect(&id, false);
        if (SUCCEEDED(hr) && id != 1) hr = E_FAIL;
        return hr;
    }
    ScopedConfigDir config;
    std::unique_ptr<PhoneSimProcess> sim;
    int port = -1;
    CSLSimTCP tcp;
    OBEXHelpers obex;
};

TEST(TcpTransport, EndpointComesFromHostAndServiceWithDefaults) {
    ScopedConfigDir config;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    CSLSimTCP::ReadEndpoint(address, port);
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(port, 650);
    PointAt(0x1234, "10,1,2,3");
    CSLSimTCP::ReadEndpoint(address, port);
    EXPECT_EQ(address, 0x0A010203u);
    EXPECT_EQ(port, 0x1234);
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1;2;3;4", "a.b.c.d", "1.2.3.4 "}) {
        EXPECT_FALSE(CSLSimTCP::ParseHost(bad)) << bad;
    }
}

TEST(TcpTransport, RefusedConnectReportsTheSocketError) {
    ScopedConfigDir config;
    PointAt(1);  // port 1 on loopback is closed on these machines
    CSLSimTCP tcp;
    EXPECT_EQ(tcp.Connect(u""), static_cast<HRESULT>(0x8007274D));
    std::uint8_t buf[8] = {0x81, 0x00, 0x03};
    std::uint16_t len = 3;
    EXPECT_EQ(tcp.ObexOp(buf, len, 1000, sizeof buf), KLV_E_NOCONNECTION);
}

struct TransferCase {
    const char* faults;
    std::vector<std::size_t> sizes;
    friend void PrintTo(const TransferCase& c, std::ostream* os) { *os << '"' << c.faults << '"'; }
};

class TcpTransfers : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TcpTransfers, GetAndPutAreByteIdentical) {
    const auto& c = GetParam();
    std::vector<std::pair<std::string, std::size_t>> files;
    for (std::size_t s : c.sizes) files.emplace_back("f" + std::to_string(s), s);
    TcpLink link(c.faults, FilesState(files));
    ASSERT_EQ(link.Open(), S_OK);
    FileObjList list;
    ASSERT_EQ(link.obex.OpSetPath(1, u"\\data\\*", obex::kOpGetFinal, false), obex::kHrSuccess);
    link.obex.AddTypeHd("x-obex/folder-listing");
    ASSERT_EQ(link.obex.Dir(list), S_OK);
    EXPECT_EQ(list.size(), c.sizes.size());
    for (std::size_t s : c.sizes) {
        const std::u16string name = u"\\data\\f" + Utf8ToUtf16(std::to_string(s));
        Bytes got;
        ASSERT_EQ(GetFile(link.obex, name, got), S_OK) << s;
        EXPECT_TRUE(got == SimPattern(s))
            << "get of " << s << " bytes came back with " << got.size();
        const Bytes up = UploadPattern(s);
        const std::u16string upName = u"\\data\\up" + Utf8ToUtf16(std::to_string(s));
        ASSERT_EQ(PutFile(link.obex, upName, up), obex::kHrSuccess) << s;
        ASSERT_EQ(GetFile(link.obex, upName, got), S_OK) << s;
        EXPECT_TRUE(got == up) << "put of " << s << " bytes came back with " << got.size();
    }
    EXPECT_EQ(link.obex.Disconnect(1), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TcpTransfers,
    ::testing::Values(TransferCase{"", {0, 1, kOnePacket, kOnePacket + 1, kFiveMb}},
                      // the last chunk in a Body header of the final response must not be lost
                      TransferCase{"lastbody", {0, 1, kOnePacket, kFiveMb}},
                      TransferCase{"nolength", {1, 70000}},
                      TransferCase{"maxpacket=255", {0, 1, 244, 245, 3000}},
                      TransferCase{"split=7", {1, kOnePacket, 100000}},
                      TransferCase{"delay=30", {1, 40000}}));

TEST(TcpTransport, BrokenResponsesEndTheLinkWithoutAHang) {
    struct Case {
        const char* faults;
        HRESULT expected;
    };
    // Response 1 answers Connect; the Get of the file is the second exchange.
    const Case cases[] = {
        {"closemid=2", KLV_E_NOCONNECTION},
        {"badlen=2", KLV_E_NOCONNECTION},
        {"rsp=83:C4:1", STG_E_FILENOTFOUND},
        {"rsp=83:C3:1", E_ACCESSDENIED},
    };
    for (const auto& c : cases) {
        TcpLink link(c.faults, FilesState({{"f", 30000}}));
        ASSERT_EQ(link.Open(), S_OK) << c.faults;
        Bytes got;
        EXPECT_EQ(GetFile(link.obex, u"\\data\\f", got), c.expected) << c.faults;
    }
}

TEST(TcpTransport, ResponseLargerThanTheBufferIsRefused) {
    TcpLink link("");
    ASSERT_EQ(link.tcp.Connect(u""), S_OK);
    // A Get of the root listing answers with more than 8 bytes.
    std::uint8_t small[8] = {0x80, 0x00, 0x07, 0x10, 0x00, 0x40, 0x06};
    std::uint16_t len = 7;
    EXPECT_EQ(link.tcp.ObexOp(small, len, 5000, sizeof small), KLV_E_NOCONNECTION);
    EXPECT_EQ(len, 0);
}

TEST(TcpTransport, ConnectNeedsTheMatchingWho) {
    for (const char* fault : {"who=wrong", "who=none"}) {
        TcpLink link(fault);
        EXPECT_EQ(link.Open(), KLV_E_NOCONNECTION) << fault;
    }
}

}  // namespace
}  // namespace fonexor::test
