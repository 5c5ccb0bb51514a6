// The TCP transport and the client engine against the simulator's OBEX server on loopback.
#include <gtest/gtest.h>

#include "ObexTestSupport.h"
#include "core/ConfigKeys.h"
#include "obex/CSLSimTCP.h"
#include "platform/SettingsStore.h"
#include "support/ScopedConfigDir.h"

namespace fonexor::test {
namespace {

// That makes 16379 bytes, so a file of kOnePacket + 1 bytes is the smallest that needs a second
// response.
constexpr std::size_t kOnePacket = 0x4006 - 3 - 5 - 3;  // Length and End-of-Body in one response
constexpr std::size_t kFiveMb = 5u << 20;

// Stores the endpoint in the user settings, where ReadEndpoint finds it. A null host leaves the
// host setting alone, so loopback applies by default. The caller needs a ScopedConfigDir in place
// first, or the write lands outside the test's own directory.
void PointAt(int port, const char* host = nullptr) {
    SettingsStore store = SettingsStore::FromEnvironment();
    store.Write(SettingsBranch::User, config::kServerKey, config::kService,
                SettingValue::Dword(static_cast<std::uint32_t>(port)));
    if (host)
        store.Write(SettingsBranch::User, config::kServerKey, config::kHost,
                    SettingValue::Text(host));
}

// Starts a simulator and points the settings at the port it reports. Members are destroyed in
// reverse order, so obex goes before the transport it points to, and the configuration directory
// goes last.
struct TcpLink {
    explicit TcpLink(const std::string& obexFaults = "",
                     const std::string& state = FilesState({})) {
        PhoneSimConfig cfg;
        cfg.stateJson = state;
        cfg.extraArgs = {"--tcp", "0"};
        // Without a fault the option is left out altogether instead of being passed with an empty
        // value.
        if (!obexFaults.empty())
            cfg.extraArgs.insert(cfg.extraArgs.end(), {"--obex-fault", obexFaults});
        sim = std::make_unique<PhoneSimProcess>(cfg);
        sim->start();
        port = WaitForTcpPort(*sim);
        PointAt(port);
    }
    // Runs transport selection, TCP connect and OBEX Connect in that order and returns the first
    // failure. Later calls pass connection id 1 as a literal, so a different id is turned into an
    // error here.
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
    // 0x274D is 10061, the Winsock code for a refused connection, wrapped as a Win32 HRESULT. The
    // failed Connect leaves no link, so the exchange below reports KLV_E_NOCONNECTION.
    EXPECT_EQ(tcp.Connect(u""), static_cast<HRESULT>(0x8007274D));
    std::uint8_t buf[8] = {0x81, 0x00, 0x03};
    std::uint16_t len = 3;
    EXPECT_EQ(tcp.ObexOp(buf, len, 1000, sizeof buf), KLV_E_NOCONNECTION);
}

struct TransferCase {
    const char* faults;
    std::vector<std::size_t> sizes;
    // GoogleTest finds this function and names a failing case by its fault string instead of
    // dumping the raw bytes of the struct.
    friend void PrintTo(const TransferCase& c, std::ostream* os) { *os << '"' << c.faults << '"'; }
};

class TcpTransfers : public ::testing::TestWithParam<TransferCase> {};

// Lists the folder first to see that the simulator serves as many files as there are sizes, then
// transfers them all. The listing request is put together in steps: OpSetPath, then the Type
// header, then Dir to send it.
TEST_P(TcpTransfers, GetAndPutAreByteIdentical) {
    const auto& c = GetParam();
    TcpLink link(c.faults, SizedFilesState(c.sizes));
    ASSERT_EQ(link.Open(), S_OK);
    FileObjList list;
    ASSERT_EQ(link.obex.OpSetPath(1, u"\\data\\*", obex::kOpGetFinal, false), obex::kHrSuccess);
    link.obex.AddTypeHd("x-obex/folder-listing");
    ASSERT_EQ(link.obex.Dir(list), S_OK);
    EXPECT_EQ(list.size(), c.sizes.size());
    // ASSERT_ in a helper only leaves the helper, so this wrapper is what stops the test after a
    // fatal failure there.
    ASSERT_NO_FATAL_FAILURE(ExpectGetAndPutByteIdentical(link.obex, c.sizes));
    EXPECT_EQ(link.obex.Disconnect(1), S_OK);
}

// The sizes sit on packet borders. With a limit of 255 one response holds 255 - 3 - 5 - 3 = 244
// bytes, so 244 fits and 245 needs another. The fault strings change how responses are framed or
// timed, and the data must still arrive unchanged.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TcpTransfers,
    ::testing::Values(TransferCase{"", {0, 1, kOnePacket, kOnePacket + 1, kFiveMb}},
                      // the last chunk in a Body header of the final response must not be lost
                      TransferCase{"lastbody", {0, 1, kOnePacket, kFiveMb}},
                      TransferCase{"nolength", {1, 70000}},
                      TransferCase{"maxpacket=255", {0, 1, 244, 245, 3000}},
                      TransferCase{"split=7", {1, kOnePacket, 100000}},
                      TransferCase{"delay=30", {1, 40000}}));

// A response that is cut off or has a bad length costs the connection. A well-formed refusal of
// the Get (opcode 83) keeps its own meaning instead: C4 becomes file not found and C3 access
// denied.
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
        // A new link for each case, since the first two faults leave the connection unusable.
        TcpLink link(c.faults, FilesState({{"f", 30000}}));
        ASSERT_EQ(link.Open(), S_OK) << c.faults;
        Bytes got;
        EXPECT_EQ(GetFile(link.obex, u"\\data\\f", got), c.expected) << c.faults;
    }
}

TEST(TcpTransport, ResponseLargerThanTheBufferIsRefused) {
    // Uses the transport directly, without the client engine. The seven request bytes fit the
    // buffer, but the same buffer has to take the answer and its capacity is the last argument. On
    // refusal len becomes 0, so a caller cannot take leftover request bytes for a response.
    TcpLink link("");
    ASSERT_EQ(link.tcp.Connect(u""), S_OK);
    // A Get of the root listing answers with more than 8 bytes.
    std::uint8_t small[8] = {0x80, 0x00, 0x07, 0x10, 0x00, 0x40, 0x06};
    std::uint16_t len = 7;
    EXPECT_EQ(link.tcp.ObexOp(small, len, 5000, sizeof small), KLV_E_NOCONNECTION);
    EXPECT_EQ(len, 0);
}

// An open TCP connection is not enough: Open has to fail when the answer to Connect names another
// service or none.
TEST(TcpTransport, ConnectNeedsTheMatchingWho) {
    for (const char* fault : {"who=wrong", "who=none"}) {
        TcpLink link(fault);
        EXPECT_EQ(link.Open(), KLV_E_NOCONNECTION) << fault;
    }
}

}  // namespace
}  // namespace fonexor::test

namespace fonexor::test {
namespace {

// Reads the number from the application parameters of the last response, high byte first: 04 00 00
// 00 gives 0x04000000, which is 64 << 20. Of a longer value only the last four bytes remain. A
// missing header gives 0xFFFFFFFF, which fails the equality and upper-bound checks made on it.
std::uint32_t AppNumber(const OBEXHelpers& obex) {
    obex::Header h;
    if (FAILED(obex.FindHd(obex::kHdAppParams, h))) return 0xFFFFFFFF;
    std::uint32_t v = 0;
    for (std::uint8_t b : h.value) v = (v << 8) | b;
    return v;
}

// The match is exact, including case. The pointer refers into the list, so it is valid only while
// that list is alive and unchanged; null means no such entry.
const FILEOBJ* Entry(const FileObjList& list, std::u16string_view name) {
    for (const auto& e : list) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// The folder must end in a backslash because "*" is appended directly. Results are ignored, so a
// failed listing shows up as missing entries in the caller's checks.
FileObjList List(OBEXHelpers& obex, const std::u16string& folder) {
    FileObjList list;
    obex.OpSetPath(1, folder + u"*", obex::kOpGetFinal, false);
    obex.AddTypeHd("x-obex/folder-listing");
    obex.Dir(list);
    return list;
}

// The steps build on each other and cannot be reordered: f becomes g, so moving f again finds
// nothing; h already exists, so copying onto it is refused; g then gets attributes, is listed and
// is finally deleted.
TEST(TcpSession, MakersApplicationParametersReachTheSimulator) {
    TcpLink link("", FilesState({{"f", 4000}, {"h", 10}}));
    ASSERT_EQ(link.Open(), S_OK);
    OBEXHelpers& obex = link.obex;

    ASSERT_EQ(obex.CreateProtocolGetCapacity(u"MMC", 1), S_OK);
    ASSERT_EQ(obex.Operation(obex::kOpGetFinal, 40000), obex::kHrSuccess);
    EXPECT_EQ(AppNumber(obex), 64u << 20);
    // Sends parameter 0x32 by hand with the value 2, where the call above used the protocol helper
    // with 1; the two answers must differ, 32 MB against 64 MB.
    obex.AddApplHdByte(0x32, 2);
    ASSERT_EQ(obex.Operation(obex::kOpGetFinal, 1000), obex::kHrSuccess);
    EXPECT_EQ(AppNumber(obex), 32u << 20);

    obex.AddApplHd("move", u"/data/f", u"/data/g");
    EXPECT_EQ(obex.Operation(obex::kOpPutFinal, 40000), obex::kHrSuccess);
    obex.AddApplHd("move", u"/data/f", u"/data/g");
    EXPECT_EQ(obex.Operation(obex::kOpPutFinal, 40000), STG_E_FILENOTFOUND);
    obex.AddApplHd("copy", u"/data/g", u"/data/h");
    EXPECT_EQ(obex.Operation(obex::kOpPutFinal, 40000), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));

    ASSERT_TRUE(SUCCEEDED(obex.OpSetPath(1, u"\\data\\g", obex::kOpPutFinal, false)));
    // The explicit string_view selects the 8-bit text form among the AddApplHd overloads. The
    // listing below has to return the same two attribute bits.
    obex.AddApplHd(0x38, std::string_view(WinAttribToRWD(kAttrReadOnly | kAttrArchive)));
    EXPECT_EQ(obex.Operation(obex::kOpPutFinal, 40000), obex::kHrSuccess);
    FileObjList list = List(obex, u"\\data\\");
    ASSERT_TRUE(Entry(list, u"g"));
    EXPECT_FALSE(Entry(list, u"f"));
    EXPECT_EQ(Entry(list, u"g")->attributes, kAttrReadOnly | kAttrArchive);
    EXPECT_EQ(Entry(list, u"g")->size, 4000);

    ASSERT_TRUE(SUCCEEDED(obex.OpSetPath(1, u"\\data\\g", obex::kOpGetFinal, false)));
    // The braces give the argument the exact type of the four-byte overload. An answer without the
    // parameter would read as 0xFFFFFFFF and fail the bound below.
    obex.AddApplHd(0x39, std::uint32_t{4000});
    EXPECT_EQ(obex.Operation(obex::kOpGetFinal, 40000), obex::kHrSuccess);
    EXPECT_LE(AppNumber(obex), 0xFFFFu);

    // A final Put that names an object but carries no body header is a delete in OBEX, so no
    // further call is needed to remove g.
    ASSERT_TRUE(SUCCEEDED(obex.OpSetPath(1, u"\\data\\g", obex::kOpPutFinal, false)));
    EXPECT_EQ(obex.Operation(obex::kOpPutFinal, 40000), obex::kHrSuccess);
    ASSERT_TRUE(SUCCEEDED(obex.OpSetPath(1, u"\\data\\g", obex::kOpPutFinal, false)));
    EXPECT_EQ(obex.Operation(obex::kOpPutFinal, 40000), STG_E_FILENOTFOUND) << "already deleted";
    // h is still in the folder, so deleting it is refused.
    ASSERT_TRUE(SUCCEEDED(obex.OpSetPath(1, u"\\data", obex::kOpPutFinal, false)));
    EXPECT_EQ(obex.Operation(obex::kOpPutFinal, 40000), E_ACCESSDENIED)
        << "a folder that is not empty";

    // An empty text still sends tag 0x33, with length 0. The listing of the root afterwards must
    // contain the standard folders.
    obex.AddApplHd(0x33, std::string_view());
    EXPECT_EQ(obex.Operation(obex::kOpPutFinal, 40000), obex::kHrSuccess);
    list = List(obex, u"\\");
    EXPECT_TRUE(Entry(list, u"Pictures"));
    EXPECT_TRUE(Entry(list, u"telecom"));

    // Only the last element is created; the folders above it must exist.
    EXPECT_EQ(obex.OpSetPath(1, u"\\new\\deeper", 5, true), STG_E_FILENOTFOUND);
    // Pictures exists by now, so only "deeper" has to be created, and a successful call also makes
    // it the current folder.
    ASSERT_TRUE(SUCCEEDED(obex.OpSetPath(1, u"\\Pictures\\deeper", 5, true)));
    EXPECT_EQ(obex.CurrentFolder(), u"\\Pictures\\deeper\\");
    EXPECT_TRUE(link.sim->logContains("OBEX created folder /Pictures/deeper"));
}

// Makes the connection step by step because TcpLink::Open asks for the file system and insists on
// id 1; passing true selects the IrMC target, whose id is 2.
TEST(TcpSession, IrmcTargetAnswersWithChangeRecords) {
    TcpLink link;
    ASSERT_EQ(link.obex.SetTransportLayer(&link.tcp), S_OK);
    ASSERT_EQ(link.obex.PhysicalConnect(""), S_OK);
    std::int32_t id = 0;
    ASSERT_EQ(link.obex.Connect(&id, true), S_OK);
    EXPECT_EQ(id, 2);
    Bytes info;
    ASSERT_EQ(GetFile(link.obex, u"\\telecom\\devinfo.txt", info), S_OK);
    EXPECT_NE(std::string(info.begin(), info.end()).find("MOD:GPHONE1\r\n"), std::string::npos);

    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nEND:VCARD\r\n";
    // The name before ".vcf" is empty, so the card arrives without a LUID, and the response to the
    // Put reports the one assigned to it.
    ASSERT_EQ(PutFile(link.obex, u"\\telecom\\pb\\luid\\.vcf", Bytes(card.begin(), card.end())),
              obex::kHrSuccess);
    obex::Header h;
    ASSERT_EQ(link.obex.FindHd(obex::kHdAppParams, h), S_OK);
    // Two records: 01 LUID, 02 change counter.
    ASSERT_GE(h.value.size(), 4u);
    EXPECT_EQ(h.value[0], 0x01);
    // Records are tag, length, value. With the six characters of "000001" the second tag is at
    // index 2 + 6 = 8, and the size check before it makes sure that this tag and its length byte
    // exist.
    const std::size_t luidLen = h.value[1];
    ASSERT_GE(h.value.size(), 2 + luidLen + 2);
    EXPECT_EQ(h.value[2 + luidLen], 0x02);
    EXPECT_EQ(std::string(h.value.begin() + 2, h.value.begin() + 2 + static_cast<long>(luidLen)),
              "000001");
}

}  // namespace
}  // namespace fonexor::test

namespace fonexor::test {
namespace {

TEST(TcpSession, GetWhoseHeadersComeInANonFinalPacket) {
    TcpLink link("", FilesState({{"f", 20}}));
    ASSERT_EQ(link.Open(), S_OK);
    // 0x03 is Get with the final bit clear; 0x83 would complete the request at once.
    ASSERT_TRUE(SUCCEEDED(link.obex.OpSetPath(1, u"\\data\\f", 0x03, false)));
    // The Name travels in a Get without the final bit; the phone asks for the rest.
    EXPECT_EQ(link.obex.Operation(0x03, 5000), obex::kHrContinue);
    EXPECT_EQ(obex::BodyBytes(link.obex.Response()), 0u);
    Bytes got;
    // GetFile continues the pending request, so no second OpSetPath is made: the name has already
    // been sent. The callback receives the data in pieces and has to append them.
    EXPECT_EQ(link.obex.GetFile(
                  [&](std::span<const std::uint8_t> p) {
                      got.insert(got.end(), p.begin(), p.end());
                      return S_OK;
                  },
                  5000),
              S_OK);
    EXPECT_TRUE(got == SimPattern(20));
}

}  // namespace
}  // namespace fonexor::test
