// The client engine against a scripted transport: the exact request packets of the walk, the
// chunked put and the connect, and its handling of bad or hostile responses.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "ObexTestSupport.h"
#include "automation/Date.h"
#include "obex/OBEXHelpers.h"
#include "platform/NamedEvent.h"

namespace fonexor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// UTF-16 with the high byte first and a two-byte terminator: "a" becomes 00 61 00 00. An empty
// string still yields the terminator, so an empty Name header is built with Header(0x01, {})
// instead.
Bytes Wide(std::u16string_view s) {
    Bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
    out.insert(out.end(), {0, 0});
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The length is big-endian and counts the three bytes of the head, so a bare Success is A0 00 03.
Bytes Packet(std::uint8_t code, const Bytes& headers = {}) {
    Bytes p = {code, 0, 0};
    p.insert(p.end(), headers.begin(), headers.end());
    p[1] = static_cast<std::uint8_t>(p.size() >> 8);
    p[2] = static_cast<std::uint8_t>(p.size());
    return p;
}
// For headers with a length field, which counts its own three bytes: the Name "a" becomes 01 00 07
// 00 61 00 00. Four-byte values such as 0xC3 have no such field and are written out by hand.
Bytes Header(std::uint8_t id, const Bytes& value) {
    Bytes h = {id, static_cast<std::uint8_t>((value.size() + 3) >> 8),
               static_cast<std::uint8_t>(value.size() + 3)};
    h.insert(h.end(), value.begin(), value.end());
    return h;
}

// Records every request and answers from a script (Success when the script is empty).
class ScriptedTransport : public TransportLayer {
  public:
    std::vector<Bytes> requests;
    std::deque<Bytes> responses;
    // Looked at before responses, so a scripted failure uses up no response.
    std::deque<HRESULT> failures;
    // The buffer room offered with each request, recorded next to the request itself.
    std::vector<std::uint32_t> capacities;

    std::string GetName() const override { return "Scripted"; }
    HRESULT Connect(const std::u16string&) override { return S_OK; }
    HRESULT Disconnect() override { return S_OK; }
    HRESULT MTDisconnect() override { return S_OK; }
    HRESULT GetDeviceInfo(std::string&) override { return E_NOTIMPL; }
    HRESULT ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t,
                   std::uint32_t capacity) override {
        // The copy has to come first, because the response is written over the request in the same
        // buffer.
        requests.emplace_back(buffer, buffer + length);
        capacities.push_back(capacity);
        if (!failures.empty()) {
            const HRESULT hr = failures.front();
            failures.pop_front();
            length = 0;
            return hr;
        }
        Bytes r = Packet(0xA0);
        if (!responses.empty()) {
            r = responses.front();
            responses.pop_front();
        }
        std::memcpy(buffer, r.data(), r.size());
        // The reported length is the real size of the scripted bytes, not their length field, so a
        // test can script a packet in which the two disagree.
        length = static_cast<std::uint16_t>(r.size());
        return S_OK;
    }
};

// After the head come version 0x10, flags 0 and the phone's largest packet size, high byte first.
// The Who header (0x4A) then repeats the service that was asked for.
Bytes ConnectResponse(std::uint16_t max, const Bytes& who) {
    return Packet(
        0xA0,
        Cat({{0x10, 0x00, static_cast<std::uint8_t>(max >> 8), static_cast<std::uint8_t>(max)},
             Header(0x4A, who)}));
}

// An engine that is already connected to the file system service. transport stands before obex
// because members are destroyed in reverse order, and obex holds a pointer to it. The constructor
// queues the Connect response before calling Connect and then clears the recordings, so a test
// finds its own first request at index 0.
struct Engine {
    ScriptedTransport transport;
    OBEXHelpers obex;
    explicit Engine(std::uint16_t phoneMax = 0x4006) {
        obex.SetTransportLayer(&transport);
        transport.responses.push_back(ConnectResponse(phoneMax, obex::kTargetFileSystem));
        std::int32_t id = 0;
        EXPECT_EQ(obex.Connect(&id, false), S_OK);
        EXPECT_EQ(id, 1);
        transport.requests.clear();
        transport.capacities.clear();
    }
};

TEST(ObexEngine, WalkUpsAndDownsAsTheCostRuleSays) {
    Engine e;
    // One SetPath goes out per folder, and the closing "*" stands for the folder itself and sends
    // nothing. The flag 0x02 forbids the phone to create a missing folder.
    ASSERT_TRUE(SUCCEEDED(e.obex.OpSetPath(1, u"\\a\\b\\c\\*", obex::kOpGetFinal, false)));
    EXPECT_EQ(e.obex.CurrentFolder(), u"\\a\\b\\c\\");
    ASSERT_EQ(e.transport.requests.size(), 3u);
    EXPECT_EQ(e.transport.requests[0], Packet(0x85, Cat({{0x02, 0x00}, Header(0x01, Wide(u"a"))})));
    e.transport.requests.clear();

    // From \a\b\c\ to \a\x.txt: up twice (flags 03, no Name), the Name stays for the next request.
    ASSERT_TRUE(SUCCEEDED(e.obex.OpSetPath(1, u"\\a\\x.txt", obex::kOpGetFinal, false)));
    // Two steps up cost as much as going to the root and down into a, and the steps up are taken.
    ASSERT_EQ(e.transport.requests.size(), 2u);
    EXPECT_EQ(e.transport.requests[0], (Bytes{0x85, 0x00, 0x05, 0x03, 0x00}));
    EXPECT_EQ(e.transport.requests[1], (Bytes{0x85, 0x00, 0x05, 0x03, 0x00}));
    EXPECT_EQ(e.obex.CurrentFolder(), u"\\a\\");
    e.obex.GetFile([](std::span<const std::uint8_t>) { return S_OK; }, 1000);
    // OpSetPath has left the Name in the packet, so GetFile adds no header of its own. The index
    // is 2 because the two steps up are still recorded.
    EXPECT_EQ(e.transport.requests[2], Packet(0x83, Header(0x01, Wide(u"x.txt"))));
    e.transport.requests.clear();

    // Root -> \Pictures\*: one SetPath with the Name, nothing for "*".
    ASSERT_TRUE(SUCCEEDED(e.obex.OpSetPath(1, u"\\Pictures\\*", obex::kOpGetFinal, false)));
    ASSERT_EQ(e.transport.requests.size(), 2u);
    EXPECT_EQ(e.transport.requests[0],
              Packet(0x85, Cat({{0x02, 0x00}, Header(0x01, {})})));  // from \a\ to root
    EXPECT_EQ(e.transport.requests[1],
              Packet(0x85, Cat({{0x02, 0x00}, Header(0x01, Wide(u"Pictures"))})));
    EXPECT_EQ(e.obex.FreeSpace(), 0x4006 - 3) << "no Name header for the folder itself";

    // Deep below the root the way back through the root is cheaper.
    e.transport.requests.clear();
    ASSERT_TRUE(
        SUCCEEDED(e.obex.OpSetPath(1, u"\\Pictures\\1\\2\\3\\4\\*", obex::kOpGetFinal, false)));
    // The way down is of no interest; clearing it makes index 0 the first step of the next walk.
    // Five steps up plus one down would be six requests, against two through the root.
    e.transport.requests.clear();
    ASSERT_TRUE(SUCCEEDED(e.obex.OpSetPath(1, u"\\q\\*", obex::kOpGetFinal, false)));
    EXPECT_EQ(e.transport.requests[0], Packet(0x85, Cat({{0x02, 0x00}, Header(0x01, {})})));
}

TEST(ObexEngine, CreatingWalkAndRefusedPaths) {
    Engine e;
    ASSERT_TRUE(SUCCEEDED(e.obex.OpSetPath(1, u"\\a\\new", 5, true)));
    ASSERT_EQ(e.transport.requests.size(), 2u);
    // In a creating walk the last part of the path is a folder as well, and flags 00 instead of 02
    // let the phone create it.
    EXPECT_EQ(e.transport.requests[1],
              Packet(0x85, Cat({{0x00, 0x00}, Header(0x01, Wide(u"new"))})));
    EXPECT_EQ(e.obex.CurrentFolder(), u"\\a\\new\\");
    e.transport.requests.clear();
    const HRESULT bad = HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(e.obex.OpSetPath(1, u"\\a/b", 3, false), bad);
    EXPECT_EQ(e.obex.OpSetPath(1, u"", 3, false), bad);
    // 127 characters is too long for a name, while the 120 used with the smallest packet further
    // down are accepted.
    EXPECT_EQ(e.obex.OpSetPath(1, u"\\" + std::u16string(127, u'x'), 3, false), bad);
    EXPECT_TRUE(e.transport.requests.empty()) << "nothing is sent for an invalid path";
}

TEST(ObexEngine, FailedSetPathMakesTheNextWalkStartAtTheRoot) {
    Engine e;
    // The phone enters a and then answers C4 (Not Found) for b, so the known folder stays at the
    // last confirmed one.
    e.transport.responses = {Packet(0xA0), Packet(0xC4)};
    EXPECT_EQ(e.obex.OpSetPath(1, u"\\a\\b\\*", 3, false), STG_E_FILENOTFOUND);
    EXPECT_EQ(e.obex.CurrentFolder(), u"\\a\\");
    e.transport.requests.clear();
    ASSERT_TRUE(SUCCEEDED(e.obex.OpSetPath(1, u"\\a\\f.txt", 3, false)));
    ASSERT_FALSE(e.transport.requests.empty());
    EXPECT_EQ(e.transport.requests[0], Packet(0x85, Cat({{0x02, 0x00}, Header(0x01, {})})));
}

TEST(ObexEngine, PutGoesOutInChunksAsTheTableSays) {
    Engine e(1024);
    ASSERT_TRUE(SUCCEEDED(e.obex.OpSetPath(1, u"\\up.bin", obex::kOpPutFinal, false)));
    e.obex.AddDWHd(obex::kHdLength, 5120);
    ASSERT_TRUE(e.obex.AddTimeHd(*DateFromParts({2005, 3, 5, 14, 7, 9, 0})));
    // Five Continue answers serve the first five packets; for the final one the script is empty
    // and the transport answers Success.
    for (int i = 0; i < 5; ++i) e.transport.responses.push_back(Packet(0x90));
    Bytes data(5120);
    // The pattern repeats every 256 bytes and a full chunk is 1018 long, so a chunk taken from its
    // neighbour's place would not match.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const HRESULT hr = test::PutBytes(e.obex, data, 40000);
    EXPECT_EQ(hr, obex::kHrSuccess);
    const auto& r = e.transport.requests;
    ASSERT_EQ(r.size(), 6u);
    const Bytes head =
        Cat({Header(0x01, Wide(u"up.bin")),
             {0xC3, 0x00, 0x00, 0x14, 0x00},
             {0x44, 0x00, 0x12},
             Bytes{'2', '0', '0', '5', '0', '3', '0', '5', 'T', '1', '4', '0', '7', '0', '9'}});
    // The headers take 17 (Name) + 5 (Length) + 18 (Time) = 40 bytes. With the packet head, the
    // body header and 512 data bytes that makes 3 + 40 + 3 + 512 = 558, or 0x022E.
    EXPECT_EQ(r[0], Cat({{0x02, 0x02, 0x2E},
                         head,
                         {0x48, 0x02, 0x03},
                         Bytes(data.begin(), data.begin() + 512)}));
    // A full packet of 1024 bytes holds 1018 data bytes after the two heads of three bytes. Four
    // of them bring the total to 512 + 4 * 1018 = 4584.
    for (int i = 1; i <= 4; ++i) {
        const auto from = data.begin() + 512 + (i - 1) * 1018;
        EXPECT_EQ(r[i], Cat({{0x02, 0x04, 0x00, 0x48, 0x03, 0xFD}, Bytes(from, from + 1018)})) << i;
    }
    // The remaining 5120 - 4584 = 536 bytes go out as End-of-Body (0x49) in a final Put (0x82),
    // which makes 542 bytes, or 0x021E.
    EXPECT_EQ(r[5],
              Cat({{0x82, 0x02, 0x1E, 0x49, 0x02, 0x1B}, Bytes(data.end() - 536, data.end())}));
}

TEST(ObexEngine, EmptyPutAndShortSourceAndTinyPackets) {
    {
        Engine e;
        e.obex.OpSetPath(1, u"\\e", obex::kOpPutFinal, false);
        // With size 0 the null source does no harm, and the empty file is one final Put with an
        // empty End-of-Body.
        EXPECT_EQ(e.obex.PutFile(0, nullptr, 1000), obex::kHrSuccess);
        ASSERT_EQ(e.transport.requests.size(), 1u);
        EXPECT_EQ(e.transport.requests[0],
                  Packet(0x82, Cat({Header(0x01, Wide(u"e")), {0x49, 0x00, 0x03}})));
    }
    {
        Engine e;
        e.obex.OpSetPath(1, u"\\s", obex::kOpPutFinal, false);
        // The source reports success but delivers 10 bytes however many are asked for. The length
        // was announced, so this counts as a read error and not as the end of the file.
        const HRESULT hr = e.obex.PutFile(
            100000, [](std::uint8_t*, std::size_t, std::size_t& got) { return got = 10, S_OK; },
            1000);
        EXPECT_EQ(hr, STG_E_READFAULT);
        EXPECT_EQ(e.transport.requests.back(), (Bytes{0xFF, 0x00, 0x03})) << "a short read aborts";
    }
    {
        // The phone's smallest packet: a long name leaves no room for data in the first packet.
        Engine e(255);
        // The Name header takes 3 + 120 * 2 + 2 = 245 bytes, and with the packet head 248 of the
        // 255 are gone.
        e.obex.OpSetPath(1, u"\\" + std::u16string(120, u'n'), obex::kOpPutFinal, false);
        Bytes data(600, 0x5A);
        const HRESULT hr = test::PutBytes(e.obex, data, 1000);
        EXPECT_TRUE(SUCCEEDED(hr));
        // How the data is split is left open here; what counts is that no packet exceeds the limit
        // and that the body bytes add up to 600.
        std::size_t body = 0;
        for (const auto& req : e.transport.requests) {
            EXPECT_LE(req.size(), 255u);
            body += obex::BodyBytes(req);
        }
        EXPECT_EQ(body, data.size());
    }
}

TEST(ObexEngine, GetTakesEveryBodyAndStopsOnASinkError) {
    Engine e;
    // The last response carries a Body and an End-of-Body, and both must reach the sink in order.
    // Taking one body per packet would lose the "f".
    e.transport.responses = {Packet(0x90, Cat({{0xC3, 0, 0, 0, 6}, Header(0x48, {'a', 'b'})})),
                             Packet(0x90, Header(0x48, {'c', 'd'})),
                             Packet(0xA0, Cat({Header(0x48, {'e'}), Header(0x49, {'f'})}))};
    Bytes got;
    e.obex.OpSetPath(1, u"\\f", obex::kOpGetFinal, false);
    EXPECT_EQ(e.obex.GetFile(
                  [&](std::span<const std::uint8_t> p) {
                      got.insert(got.end(), p.begin(), p.end());
                      return S_OK;
                  },
                  1000),
              S_OK);
    EXPECT_EQ(std::string(got.begin(), got.end()), "abcdef");
    e.transport.requests.clear();
    // Continue means the phone has more to send, so after the sink's error the engine has to end
    // the exchange with an Abort. The sink's own code is what the caller gets.
    e.transport.responses = {Packet(0x90, Header(0x48, {'a'}))};
    EXPECT_EQ(e.obex.GetFile([](std::span<const std::uint8_t>) { return E_OUTOFMEMORY; }, 1000),
              E_OUTOFMEMORY);
    EXPECT_EQ(e.transport.requests.back(), (Bytes{0xFF, 0x00, 0x03}));
}

const std::string kListing =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n<file name=\"a\" size=\"1\"/>\n</folder-listing>\n";

TEST(ObexEngine, ListingsAreBoundedByTheirLength) {
    const Bytes text(kListing.begin(), kListing.end());
    const auto len = static_cast<std::uint32_t>(text.size());
    auto lengthHd = [](std::uint32_t v) {
        return Bytes{0xC3, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    struct Case {
        const char* what;
        std::vector<Bytes> responses;
        HRESULT hr;
        std::size_t entries;
    };
    // Byte 50 lies inside the DOCTYPE line, so the text can be parsed only after both parts have
    // been joined.
    const Bytes half1(text.begin(), text.begin() + 50), half2(text.begin() + 50, text.end());
    // The announced Length is a ceiling: 50 bytes against a Length of 10 end the listing, and so
    // does 0xFFFFFFFF before any text has come. Without a Length the text is taken as it arrives.
    // Accepted (A2) is a success code in OBEX, yet it does not count as a listing.
    const Case cases[] = {
        {"in one Success with a Body",
         {Packet(0xA0, Cat({lengthHd(len), Header(0x48, text)}))},
         S_OK,
         1},
        {"in two packets",
         {Packet(0x90, Cat({lengthHd(len), Header(0x48, half1)})),
          Packet(0xA0, Header(0x49, half2))},
         S_OK,
         1},
        {"without Length", {Packet(0xA0, Header(0x49, text))}, S_OK, 1},
        {"more than announced",
         {Packet(0x90, Cat({lengthHd(10), Header(0x48, half1)}))},
         KLV_E_NOCONNECTION,
         0},
        {"absurd Length", {Packet(0x90, lengthHd(0xFFFFFFFF))}, KLV_E_NOCONNECTION, 0},
        {"empty text", {Packet(0xA0, Header(0x49, {}))}, HRESULT_FROM_WIN32(26), 0},
        {"refused", {Packet(0xC3)}, E_ACCESSDENIED, 0},
        {"accepted", {Packet(0xA2)}, E_FAIL, 0},
    };
    for (const auto& c : cases) {
        Engine e;
        e.transport.responses.assign(c.responses.begin(), c.responses.end());
        FileObjList list;
        EXPECT_EQ(e.obex.Dir(list), c.hr) << c.what;
        EXPECT_EQ(list.size(), c.entries) << c.what;
    }
}

TEST(ObexEngine, BrokenResponsesAndTransportFailures) {
    Engine e;
    e.transport.responses = {
        Bytes{0xA0, 0x00, 0x09, 0x48, 0x00}};  // length field says 9, 5 bytes came
    // The transport's byte count and the length field must agree; otherwise the packet is dropped
    // and Response() is empty, so no later call can read half a header.
    EXPECT_EQ(e.obex.Operation(obex::kOpGetFinal, 1000), KLV_E_NOCONNECTION);
    EXPECT_TRUE(e.obex.Response().empty());
    // A failure of the transport comes back unchanged, so a cancel stays distinguishable from a
    // lost connection.
    e.transport.failures = {KLV_E_CANCELLED};
    EXPECT_EQ(e.obex.Operation(obex::kOpGetFinal, 1000), KLV_E_CANCELLED);
    e.transport.responses = {Packet(0xA2)};
    EXPECT_EQ(e.obex.Operation(4, 1000), S_FALSE);
    EXPECT_EQ(e.transport.requests.back()[0], 0x82) << "opcode 4 goes out as a final Put";
    // The transport is offered at least seven bytes more than the engine's largest packet, 0x4006.
    for (std::uint32_t cap : e.transport.capacities) EXPECT_GE(cap, 0x4006u + 7);
    obex::Header h;
    // An unknown id is a wrong argument. A known id that the last response does not contain gives
    // E_FAIL instead, because that response was a bare A2.
    EXPECT_EQ(e.obex.FindHd(0x47, h), E_INVALIDARG);
    EXPECT_EQ(e.obex.FindHd(obex::kHdBody, h, 1), E_INVALIDARG);
    EXPECT_EQ(e.obex.FindHd(obex::kHdBody, h), E_FAIL);
}

TEST(ObexEngine, ConnectChecksTheResponse) {
    struct Case {
        const char* what;
        Bytes response;
        HRESULT hr;
        std::uint16_t max;
    };
    // Success alone is not enough: the response needs its full seven-byte head and a Who equal to
    // the requested service. A maximum of 0x0010 is raised to 255, the smallest packet size OBEX
    // allows, and a failed connect leaves 255 as well.
    const Case cases[] = {
        {"good", ConnectResponse(0x0400, obex::kTargetFileSystem), S_OK, 0x0400},
        {"phone maximum below 255", ConnectResponse(0x0010, obex::kTargetFileSystem), S_OK, 255},
        {"wrong Who", ConnectResponse(0x0400, obex::kTargetIrmc), KLV_E_NOCONNECTION, 255},
        {"no Who", Packet(0xA0, {0x10, 0x00, 0x04, 0x00}), KLV_E_NOCONNECTION, 255},
        {"six bytes", Bytes{0xA0, 0x00, 0x06, 0x10, 0x00, 0x04}, KLV_E_NOCONNECTION, 255},
        {"refused", Packet(0xC3), E_ACCESSDENIED, 255},
    };
    for (const auto& c : cases) {
        ScriptedTransport t;
        OBEXHelpers obex;
        obex.SetTransportLayer(&t);
        t.responses = {c.response};
        std::int32_t id = 0;
        EXPECT_EQ(obex.Connect(&id, false), c.hr) << c.what;
        EXPECT_EQ(obex.MaxPacket(), c.max) << c.what;
    }
    ScriptedTransport t;
    OBEXHelpers obex;
    obex.SetTransportLayer(&t);
    EXPECT_EQ(obex.Connect(nullptr, false), E_INVALIDARG);
    // With true as the second argument the other service is addressed and the id is 2 instead of
    // 1. The request announces 0x4006 as the largest packet, and its size is 7 + 3 + 9 = 19 bytes,
    // or 0x13.
    t.responses = {ConnectResponse(0x2000, obex::kTargetIrmc)};
    std::int32_t id = 0;
    EXPECT_EQ(obex.Connect(&id, true), S_OK);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(t.requests[0], Cat({{0x80, 0x00, 0x13, 0x10, 0x00, 0x40, 0x06, 0x46, 0x00, 0x0C},
                                  obex::kTargetIrmc}));
}

TEST(ObexEngine, DisconnectEventAbortsTheExchange) {
    auto event = named_events::Create(kDisconnectEventName, true, false);
    // The engine connects while the event is still clear, so the Abort below belongs to Operation
    // alone.
    Engine e;
    event->Set();
    EXPECT_EQ(e.obex.Operation(obex::kOpGetFinal, 1000), KLV_E_ABORT);
    ASSERT_EQ(e.transport.requests.size(), 1u);
    EXPECT_EQ(e.transport.requests[0], (Bytes{0xFF, 0x00, 0x03})) << "only the Abort goes out";
    // Operation clears the event once it has acted on it, so the next exchange is not aborted by
    // the same signal.
    EXPECT_FALSE(event->IsSet());
    event->Set();
    EXPECT_EQ(e.obex.Disconnect(1), S_OK);
    EXPECT_EQ(e.transport.requests.back(), (Bytes{0x81, 0x00, 0x03}))
        << "Disconnect itself is not aborted";
    // Disconnect has ignored the event, and since it is known by name, a signal left behind could
    // reach another test.
    event->Reset();
}

}  // namespace
}  // namespace fonexor
