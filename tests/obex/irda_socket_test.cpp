// The IrDA transport through a scripted socket layer (this kernel has no IrDA sockets).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "obex/CIrDASocket.h"
#include "platform/Clock.h"

namespace fonexor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A test fills the public fields as the script before it calls the socket and reads sent, connects
// and nineWire afterwards. Descriptors are ignored, so one fake stands for a single link.
class FakeIrda : public ISocketApi {
  public:
    bool supported = true;
    std::vector<Bytes> deviceLists;  // one per discovery attempt; empty list = none in range
    // When nonzero, discovery fails with this errno and deviceLists is not looked at.
    int enumErrno = 0;
    Bytes ias = NineWire();  // the IrCOMM parameters: service type 9-wire

    // The bytes are 00 01 04: parameter id 0, a length of 1 and the value. Tests change byte 2 to
    // offer another service type.
    static Bytes NineWire() {
        Bytes b(3);
        b[2] = 0x04;
        b[1] = 0x01;
        return b;
    }
    std::deque<std::uint8_t> incoming;
    Bytes sent;
    int connects = 0;
    bool nineWire = false;
    // Makes Send fail as on a broken link; the other calls go on working.
    bool dead = false;

    int Socket(int family, int, int, int& err) override {
        if (family != kAfIrda || !supported) {
            err = EAFNOSUPPORT;
            return -1;
        }
        return 7;
    }
    int ConnectIpv4(int, std::uint32_t, std::uint16_t, int& err) override {
        err = EINVAL;
        return -1;
    }
    // A wrong service name is refused before the counter, so connects counts accepted attempts.
    int ConnectIrda(int, const std::uint8_t*, const std::string& service, int& err) override {
        if (service != "IrDA:IrCOMM") {
            err = EINVAL;
            return -1;
        }
        ++connects;
        return 0;
    }
    long Send(int, const void* data, std::size_t count, int& err) override {
        if (dead) {
            err = ECONNRESET;
            return -1;
        }
        const auto* p = static_cast<const std::uint8_t*>(data);
        sent.insert(sent.end(), p, p + count);
        return static_cast<long>(count);
    }
    // Hands out what is queued, up to count, and removes it. An empty queue gives 0, which a
    // stream socket reports when the peer has closed.
    long Recv(int, void* buffer, std::size_t count, int&) override {
        const std::size_t n = std::min(count, incoming.size());
        std::copy_n(incoming.begin(), n, static_cast<std::uint8_t*>(buffer));
        incoming.erase(incoming.begin(), incoming.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }
    // Answers at once instead of waiting, so a test for missing data does not sit through the
    // timeout.
    int WaitReadable(int, std::uint32_t, int&) override { return incoming.empty() ? 0 : 1; }
    long Available(int, int&) override { return static_cast<long>(incoming.size()); }
    int SetNoDelay(int, int&) override { return 0; }
    int IrdaEnumDevices(int, Bytes& list, int& err) override {
        if (enumErrno) {
            err = enumErrno;
            return -1;
        }
        if (deviceLists.empty()) {
            list = PackDeviceList({});
            return 0;
        }
        list = deviceLists.front();
        // The last list is kept and repeated, so a script needs no entry for further attempts once
        // the phone has been seen.
        if (deviceLists.size() > 1) deviceLists.erase(deviceLists.begin());
        return 0;
    }
    int IrdaIasQueryOctets(int, const std::uint8_t*, const std::string& cls,
                           const std::string& attr, Bytes& octets, int& err) override {
        if (cls != "IrDA:IrCOMM" || attr != "Parameters") {
            err = EINVAL;
            return -1;
        }
        octets = ias;
        return 0;
    }
    int IrdaSetNineWire(int, bool on, int&) override {
        nineWire = on;
        return 0;
    }
    int Close(int) override { return 0; }
};

// The id is stored high byte first: 0x01020304 becomes 1, 2, 3, 4. A name that fills its field is
// copied without a terminator.
IrdaDeviceRecord Device(std::uint32_t id, const char* name) {
    IrdaDeviceRecord d;
    for (int i = 0; i < 4; ++i) d.deviceId[i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    std::memcpy(d.name, name, std::min(std::strlen(name), sizeof d.name));
    d.hints1 = 0x82;
    d.hints2 = 0x04;
    return d;
}

// Speeds the clock up for one test and restores it on scope exit, even when an ASSERT leaves the
// test early. It needs a variable name, since an unnamed temporary would end at once.
struct FastClock {
    FastClock() { clock::SetSpeedup(100); }
    ~FastClock() { clock::SetSpeedup(1); }
};

TEST(IrdaSocket, ThisKernelHasNoIrdaSockets) {
    std::unique_ptr<CIrDASocket> none;
    // No fake is passed here, so the result depends on the host: on a kernel with IrDA sockets
    // this expectation would fail.
    EXPECT_EQ(CreateIrDASocketInstance(none), KLV_E_IRDASOCKETNOTSUPPORTED);
    EXPECT_FALSE(none);
    FakeIrda fake;  // outlives the socket that uses it
    std::unique_ptr<CIrDASocket> s;
    EXPECT_EQ(CreateIrDASocketInstance(s, fake), S_OK);
    EXPECT_EQ(s->GetName(), "CIrDASocket");
    EXPECT_EQ(s->MTDisconnect(), E_NOTIMPL);
}

TEST(IrdaSocket, DeviceRecordsArePacked29BytesEach) {
    const Bytes list =
        PackDeviceList({Device(0x01020304, "TEVRANO R73"), Device(0xA0B0C0D0, "Other")});
    // A four-byte count, low byte first, is followed by the records. Within a record the id takes
    // bytes 0 to 3, the name starts at byte 4, and the hints sit at 26 and 27, hence &list[8] for
    // the first name.
    ASSERT_EQ(list.size(), 4u + 2 * 29);
    EXPECT_EQ(Bytes(list.begin(), list.begin() + 4), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(Bytes(list.begin() + 4, list.begin() + 8), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&list[8])), "TEVRANO R73");
    EXPECT_EQ(list[4 + 26], 0x82);
    EXPECT_EQ(list[4 + 27], 0x04);
    const auto back = UnpackDeviceList(list);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(std::string(back[1].name), "Other");
    // A count larger than the records present reads only what is there.
    Bytes lying = list;
    lying[0] = 9;
    EXPECT_EQ(UnpackDeviceList(lying).size(), 2u);
    EXPECT_TRUE(UnpackDeviceList(Bytes{1, 0}).empty());
}

TEST(IrdaSocket, DiscoveryRetriesStripsTheMakerAndMapsErrors) {
    FastClock fast;
    FakeIrda fake;
    // The first attempt finds nobody and the second finds the phone, so S_OK proves a retry.
    fake.deviceLists = {PackDeviceList({}), PackDeviceList({Device(0x11223344, "TEVRANO R73")})};
    CIrDASocket s(fake);
    Bytes list;
    std::string id;
    ASSERT_EQ(s.Discover(list, id), S_OK);
    EXPECT_EQ(id, "11223344");
    EXPECT_EQ(s.PhoneName(), "R73");
    EXPECT_EQ(list.size(), 4u + 29);
    EXPECT_EQ(CIrDASocket::StripMakerPrefix("R73"), "R73");
    // The maker's word is cut off when a space follows it; as the beginning of a longer word it
    // stays.
    EXPECT_EQ(CIrDASocket::StripMakerPrefix("TEVRANOX"), "TEVRANOX");

    // With no scripted lists, discovery sees zero devices until it gives up, which is reported as
    // a missing connection. EIO below ends in the same code.
    FakeIrda none;
    CIrDASocket empty(none);
    EXPECT_EQ(empty.Discover(list, id), KLV_E_NOCONNECTION);
    const std::pair<int, HRESULT> errors[] = {{EFAULT, MakeHResult(0x8007271E)},
                                              {ENETDOWN, KLV_E_WRONGDRIVER},
                                              {ECONNRESET, KLV_E_PORTUSED},
                                              {EIO, KLV_E_NOCONNECTION}};
    for (const auto& [err, hr] : errors) {
        FakeIrda failing;
        failing.enumErrno = err;
        CIrDASocket s2(failing);
        EXPECT_EQ(s2.Discover(list, id), hr) << err;
    }
}

TEST(IrdaSocket, ConnectNeedsNineWireIrComm) {
    FastClock fast;
    // The value is a bit mask in which 0x04 means 9-wire: 0x06 contains it, 0x03 does not. The
    // other inputs show that a foreign parameter is skipped by its length, and that a missing
    // value or a length of 9 with one byte left counts as no offer.
    EXPECT_TRUE(CIrDASocket::OffersNineWire({0x00, 0x01, 0x06}));
    EXPECT_TRUE(CIrDASocket::OffersNineWire({0x01, 0x01, 0xFF, 0x00, 0x01, 0x04}));
    EXPECT_FALSE(CIrDASocket::OffersNineWire({0x00, 0x01, 0x03}));
    EXPECT_FALSE(CIrDASocket::OffersNineWire({0x00, 0x01}));
    EXPECT_FALSE(CIrDASocket::OffersNineWire({0x01, 0x09, 0x04}));

    FakeIrda threeWire;
    threeWire.ias[2] = 0x02;
    CIrDASocket refused(threeWire);
    EXPECT_EQ(refused.Connect(u"11223344"), KLV_E_NOCONNECTION);
    EXPECT_EQ(threeWire.connects, 0) << "no connect attempt without 9-wire mode";
    EXPECT_TRUE(threeWire.sent.empty());

    FakeIrda fake;
    CIrDASocket s(fake);
    // The address must be the hex device id that Discover returns; other text is refused.
    EXPECT_EQ(s.Connect(u"not-an-id"), KLV_E_NOCONNECTION);
    ASSERT_EQ(s.Connect(u"11223344"), S_OK);
    EXPECT_TRUE(fake.nineWire);
    EXPECT_EQ(std::string(fake.sent.begin(), fake.sent.end()), "AT^SQWE=3\r\n");
    EXPECT_EQ(s.OpenConnections(), 1);
    // Connect has already sent its AT command, so sent is emptied to show the bytes of Disconnect
    // alone.
    fake.sent.clear();
    EXPECT_EQ(s.Disconnect(), S_OK);
    EXPECT_EQ(std::string(fake.sent.begin(), fake.sent.end()), "+++");
    EXPECT_EQ(s.OpenConnections(), 0);
}

TEST(IrdaSocket, ExchangeReadsExactlyTheAnnouncedLength) {
    FastClock fast;
    FakeIrda fake;
    CIrDASocket s(fake);
    ASSERT_EQ(s.Connect(u"11223344"), S_OK);
    struct Case {
        const char* what;
        Bytes incoming;
        HRESULT hr;
        std::uint16_t length;
        std::size_t leftover;  // bytes behind the packet stay unread
    };
    // Bytes 1 and 2 hold the packet length, high byte first, and include the three bytes of the
    // packet head. So 1 is impossible, 0x0100 = 256 exceeds the 64-byte buffer, and 9 with four
    // bytes present stops halfway. These failures set the length to 0.
    const Case cases[] = {
        {"bare response", {0xA0, 0x00, 0x03, 0x99}, S_OK, 3, 1},
        {"response with a header", {0xA0, 0x00, 0x06, 0xCB, 0x00, 0x01, 0x99}, S_OK, 6, 1},
        {"length below 3", {0xA0, 0x00, 0x01}, KLV_E_NOCONNECTION, 0, 0},
        {"larger than the buffer", {0xA0, 0x01, 0x00}, KLV_E_NOCONNECTION, 0, 0},
        {"cut short", {0xA0, 0x00, 0x09, 0x48}, KLV_E_NOCONNECTION, 0, 0},
        {"nothing", {}, KLV_E_NOCONNECTION, 0, 0},
    };
    for (const auto& c : cases) {
        fake.incoming.assign(c.incoming.begin(), c.incoming.end());
        // Request and response share the buffer, and len is both input and output, so both are set
        // up again for each case.
        std::uint8_t buf[64] = {0x83, 0x00, 0x03};
        std::uint16_t len = 3;
        EXPECT_EQ(s.ObexOp(buf, len, 1000, sizeof buf), c.hr) << c.what;
        EXPECT_EQ(len, c.length) << c.what;
        EXPECT_EQ(fake.incoming.size(), c.leftover) << c.what;
    }
    fake.dead = true;
    std::uint8_t buf[8] = {0x83, 0x00, 0x03};
    std::uint16_t len = 3;
    EXPECT_EQ(s.ObexOp(buf, len, 1000, sizeof buf), KLV_E_NOCONNECTION);
}

}  // namespace
}  // namespace fonexor
