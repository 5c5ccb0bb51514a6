/*
 * Runs ServerBridge end to end: FonexorClient sends calls over a private bus, the bridge passes
 * them to server objects, and these reach one shared mock IATC through ClassRegistry. Tests set
 * expectations on the mock, call by interface and method name, and compare the JSON that comes
 * back. Further cases follow what a client owns on the server, such as objects, registrations,
 * streams and locks, and what becomes of it when the client leaves. Mock actions run on server
 * threads, so data they share with a test needs a lock, an atomic or a finished call in between.
 */
#include "dbus/ServerBridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "automation/Bstr.h"
#include "automation/ErrorInfo.h"
#include "automation/SafeArray.h"
#include "automation/Stream.h"
#include "automation/Variant.h"
#include "core/ClassRegistry.h"
#include "core/ExeModule.h"
#include "dbus/DBusNames.h"
#include "dbus/FonexorClient.h"
#include "support/MockAtc.h"
#include "support/PrivateBus.h"
#include "support/ScopedConfigDir.h"
#include "support/WaitUntil.h"

namespace fonexor::dbus {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

using test::MockAtc;

// A server bridge on a private bus whose server objects have a mock IATC inside.
class ABridge : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bus must be running before anything connects to it, and the factory must be
        // registered before CreateInstance asks for an object.
        bus.start();
        atc = MakeObject<NiceMock<MockAtc>>();
        ClassRegistry::Register(CLSID_CATC(), [this] {
            // The registry gives up the reference a factory returns, so each use needs one of its
            // own. All server objects therefore share this one mock, while the fixture keeps its
            // own reference.
            atc->AddRef();
            return static_cast<IUnknown*>(atc.get());
        });
        std::string error;
        connection = BusConnection::Open(BusKind::Session, error);
        ASSERT_TRUE(connection) << error;
        bridge = std::make_unique<ServerBridge>(*connection, [] { return CFonexor::Create(); });
        ASSERT_TRUE(bridge->Start(error)) << error;
        connection->Start();
        client = Connect();
        // Most tests use this object through path; tests that need a second owner connect another
        // client.
        CallError error2;
        ASSERT_EQ(client->CreateInstance(&path, &error2), S_OK)
            << error2.name << ": " << error2.message;
    }
    // Takes things down from the outside in: the client leaves first, the bridge goes before the
    // connection it refers to, and the factory, which captures this fixture, before the mock. The
    // bridge is checked for null because a failed ASSERT in SetUp can leave it unset.
    void TearDown() override {
        client.reset();
        if (bridge) bridge->Shutdown();
        bridge.reset();
        connection.reset();
        ClassRegistry::Unregister(CLSID_CATC());
        atc.reset();
    }
    // Expectations set on the mock must be seen by the server's threads, which learn of a client
    // only through the bus daemon (a path no race detector follows): hand over through the bus
    // thread, which passes work to the call pool under a lock.
    void PublishExpectations() {
        // done lives on this stack and is captured by reference; waiting for it keeps it alive
        // until the posted work has run.
        std::promise<void> done;
        connection->Post([&] { done.set_value(); });
        done.get_future().wait();
    }
    std::unique_ptr<FonexorClient> Connect() {
        std::string error;
        auto c = FonexorClient::Connect(BusKind::Session, error);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. On failure the caller gets a null pointer.
        EXPECT_TRUE(c) << error;
        return c;
    }

    test::ScopedConfigDir config;
    test::PrivateBus bus;
    ComPtr<NiceMock<MockAtc>> atc;
    std::unique_ptr<BusConnection> connection;
    std::unique_ptr<ServerBridge> bridge;
    std::unique_ptr<FonexorClient> client;
    std::string path;
};

TEST_F(ABridge, CallsIatcAndItsViewsByNameAndReturnsTheOutputs) {
    EXPECT_CALL(*atc, ATCGetMobileInfo(_, _, _, _, _))
        .WillOnce([](Bstr* man, Bstr* type, Bstr* imei, Bstr* sw, int32_t* charge) {
            *man = Bstr(u"TEVRANO");
            *type = Bstr(u"K45");
            *imei = Bstr(u"350123451234560");
            *sw = Bstr(u"21");
            *charge = 80;
            return S_OK;
        });
    Json out;
    ASSERT_EQ(client->Call(path, "IATC", "ATCGetMobileInfo", Json::array(), &out), S_OK);
    // Outputs come back under their parameter names, next to the result code in "hr". The client
    // passes no placeholders for them, hence the empty argument array.
    EXPECT_EQ(out, Json::parse(R"({"hr":0,"pbstrManufacturer":"TEVRANO","pbstrMobileType":"K45",
        "pbstrIMEI":"350123451234560","pbstrSoftVersion":"21","plCharge":80})"));

    // S_FALSE is a success and reaches the client with the outputs.
    EXPECT_CALL(*atc, ATCGetIndexRange(0, _, _)).WillOnce([](int32_t, int32_t* lo, int32_t* hi) {
        *lo = 1;
        *hi = 9;
        return S_FALSE;
    });
    // The view fixes an argument: GetIndexRangeRingingTone takes no input but arrives at the mock
    // as ATCGetIndexRange with 0 in front.
    ASSERT_EQ(
        client->Call(path, "IKLVRingingTone", "GetIndexRangeRingingTone", Json::array(), &out),
        S_FALSE);
    EXPECT_EQ(out["plMin"], 1);
    EXPECT_EQ(out["plMax"], 9);
}

// The argument array holds null for the start and nothing at all for the end; both count as left
// out and reach the mock as -1.
TEST_F(ABridge, CarriesVariantTablesWithTheirBoundsInStorageOrder) {
    EXPECT_CALL(*atc, ATCReadPhonebookEntries(3, _, -1, -1))
        .WillOnce([](int32_t, Variant* entries, int32_t, int32_t) {
            // Row 0 holds 0, 1, 2 and row 1 holds 10, 11, 12, so a value tells its own position.
            SafeArray table = SafeArray::VariantTable(2, 3);
            for (int32_t row = 0; row < 2; ++row)
                for (int32_t col = 0; col < 3; ++col)
                    table.PutElement({row, col}, Variant::I4(row * 10 + col));
            *entries = Variant(std::move(table));
            return S_OK;
        });
    Json out;
    // The optional start and end are left out and take -1.
    ASSERT_EQ(client->Call(path, "IKLVPhonebook", "ReadPhonebookEntries", Json::array({3, nullptr}),
                           &out),
              S_OK);
    // A bound is a pair of lowest index and count. In the values the row index runs fastest,
    // giving 0 and 10 from column 0, then 1 and 11, then 2 and 12; reading them row by row would
    // swap cells.
    EXPECT_EQ(out["pvPBEntries"]["bounds"], Json::parse("[[0,2],[0,3]]"));
    EXPECT_EQ(out["pvPBEntries"]["values"], Json::parse("[0,10,1,11,2,12]"));
}

TEST_F(ABridge, ReportsAFailureAsANamedErrorWithThePublishedText) {
    EXPECT_CALL(*atc, ATCDeleteSM(4)).WillOnce([](int32_t) {
        // The record is set inside the mock, during the call it belongs to, and carries the same
        // code as the result. Its text becomes the message of the D-Bus error.
        SetErrorInfo({IATC::IID(), Bstr(u"Fonexor.Fonexor.1"), Bstr(u"Kein Eintrag gefunden."),
                      ATC_E_NOTFOUND});
        return ATC_E_NOTFOUND;
    });
    CallError error;
    EXPECT_EQ(client->Call(path, "IATC", "ATCDeleteSM", Json::array({4}), nullptr, &error),
              ATC_E_NOTFOUND);
    // The error name is a fixed prefix plus the symbolic name of the code; the client turns it
    // back into the HRESULT that Call returns.
    EXPECT_EQ(error.name, "com.tevrano.Fonexor.Error.ATC_E_NOTFOUND");
    EXPECT_EQ(error.message, "Kein Eintrag gefunden.");

    // Without a record the text comes from the message tables.
    EXPECT_CALL(*atc, ATCSetLanguage(2052)).WillOnce(Return(E_INVALIDARG));
    EXPECT_EQ(client->Call(path, "IATC", "ATCSetLanguage", Json::array({2052}), nullptr, &error),
              E_INVALIDARG);
    EXPECT_EQ(error.name, "com.tevrano.Fonexor.Error.E_INVALIDARG");
}

TEST_F(ABridge, AnswersNoConnectionForMissingObjectsAndRelayedInterfaces) {
    CallError error;
    // No general object is registered.
    EXPECT_EQ(client->Call(path, "IKLVGeneral", "GetIMEI", Json::array(), nullptr, &error),
              ATC_E_NOCONNECTION);
    for (const char* iface : {"IDcoMSG", "IDcoMMSCommunicator", "IKLVAB", "IAddressBook"}) {
        // Sent as a raw message with an invented method name: these interfaces give the same
        // answer whatever the method is called.
        MessageRef m;
        ASSERT_GE(sd_bus_message_new_method_call(
                      client->Bus(), m.put(), kBusName, path.c_str(),
                      (std::string("com.tevrano.Fonexor.") + iface).c_str(), "AnyMethodAtAll"),
                  0);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        EXPECT_LT(sd_bus_call(client->Bus(), m.get(), 0, &e, nullptr), 0);
        EXPECT_STREQ(e.name, "com.tevrano.Fonexor.Error.ATC_E_NOCONNECTION") << iface;
        // The reply fills e with allocated strings, so it is freed in each round.
        sd_bus_error_free(&e);
    }
    // Bus-level mistakes map to automation codes without reaching any object.
    EXPECT_EQ(client->Call(path, "IATC", "NoSuchMethod", Json::array(), nullptr, &error),
              DISP_E_MEMBERNOTFOUND);
    // An unknown object path has a code of its own, different from an unknown method on an
    // existing object.
    EXPECT_EQ(client->Call("/com/tevrano/Fonexor/obj/999", "IATC", "ATCPlaySound", Json::array(),
                           nullptr, &error),
              MakeHResult(0x80010108));
}

TEST_F(ABridge, RunsCallsOfTenClientsAtOnceEachWithItsOwnAnswer) {
    std::mutex mutex;
    std::condition_variable cv;
    int inside = 0;
    // Every call waits until all ten are inside: only concurrent calls can finish.
    ON_CALL(*atc, ATCGetErrorMessage(_, _)).WillByDefault([&](HRESULT hr, Bstr* text) {
        // wait_for releases the lock while waiting, which lets the next call in. The limit of 10 s
        // turns a server that runs calls one after another into failed answers instead of a hang.
        std::unique_lock<std::mutex> lock(mutex);
        // Never counted down, so a call that wakes late still sees 10 even when others have
        // already returned.
        ++inside;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 10; }))
            return E_FAIL;
        *text = Bstr::FromUtf8("answer " + std::to_string(hr));
        return S_OK;
    });
    std::vector<std::thread> threads;
    std::vector<std::string> answers(10);
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&, i] {
            // Each thread has its own connection and object. It writes only its own element of
            // answers, so the vector needs no lock; a failure leaves the element empty and shows
            // in the comparison after the join.
            auto c = Connect();
            std::string p;
            if (c->CreateInstance(&p) != S_OK) return;
            Json out;
            if (c->Call(p, "IATC", "ATCGetErrorMessage", Json::array({i}), &out) == S_OK)
                answers[i] = out["bstrErrorMessage"];
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(answers[i], "answer " + std::to_string(i));
}

TEST_F(ABridge, DeliversSinkCallsAndGivesBackADepartedClientsLeases) {
    ComPtr<IUnknown> heldSink;
    EXPECT_CALL(*atc, AddPhoneChangeNotification(_, _))
        .WillOnce([&](IUnknown* sink, int32_t* token) {
            // The sink is called while the registration is still running, before the client has
            // its token, so delivery must not depend on the reply having arrived.
            ComPtr<IKLVPhoneNotifySink> s;
            EXPECT_EQ(
                sink->QueryInterface(IKLVPhoneNotifySink::IID(), reinterpret_cast<void**>(s.put())),
                S_OK);
            s->OnMobileChange(Bstr(u"CONNECTED"));
            heldSink = ComPtr<IUnknown>(sink);
            *token = 7;
            return S_OK;
        });
    auto owner = Connect();
    std::string ownersObject;
    ASSERT_EQ(owner->CreateInstance(&ownersObject), S_OK);
    std::string heard;
    std::string sinkPath =
        owner->ExportSink([&](const std::string&, const std::string& member,
                              const std::string& text) { heard = member + " " + text; });
    Json out;
    ASSERT_EQ(owner->Call(ownersObject, "IATC", "AddPhoneChangeNotification",
                          Json::array({sinkPath}), &out),
              S_OK);
    EXPECT_EQ(out["token"], 7);
    // The owner has to handle incoming calls itself, so the loop gives it short turns of Dispatch
    // until the callback has filled heard.
    ASSERT_TRUE(test::WaitUntil([&] {
        owner->Dispatch(10);
        return !heard.empty();
    }));
    EXPECT_EQ(heard, "OnMobileChange CONNECTED");

    // Another client cannot remove the owner's registration, not even on the owner's object.
    CallError error;
    // Knowing the object path and the token is not enough: registrations are tied to the
    // connection that made them.
    EXPECT_EQ(client->Call(ownersObject, "IATC", "RemovePhoneChangeNotification", Json::array({7}),
                           nullptr, &error),
              E_INVALIDARG);

    // The owner leaves without cleaning up: its registration and object go with it.
    std::atomic<bool> removed{false};
    EXPECT_CALL(*atc, RemovePhoneChangeNotification(7)).WillOnce([&](int32_t) {
        removed = true;
        return S_OK;
    });
    // Needed because no call from this thread follows that would carry the new expectation over;
    // the departure below is the only trigger.
    PublishExpectations();
    // Taken while the owner is still connected. Its single object must go, while the one created
    // in SetUp stays, hence before - 1. The wait asks for both effects together, as their order is
    // not fixed.
    size_t before = bridge->ObjectCount();
    owner.reset();
    ASSERT_TRUE(
        test::WaitUntil([&] { return removed.load() && bridge->ObjectCount() == before - 1; }));
}

TEST_F(ABridge, ExportsAStreamHandedOutAsAnObjectOfItsReceiver) {
    EXPECT_CALL(*atc, ATCReadRingingTone(2, _)).WillOnce([](int32_t, IUnknown** out) {
        *out = CMemoryStream::Create({'M', 'T', 'h', 'd', 0, 1, 2}).Detach()->AsUnknown();
        return S_OK;
    });
    Json out;
    ASSERT_EQ(client->Call(path, "IATC", "ATCReadRingingTone", Json::array({2}), &out), S_OK);
    // An interface pointer cannot cross the bus, so the output holds the path of an object
    // exported for it.
    std::string stream = out["ppIUkRingingTone"];
    ASSERT_TRUE(stream.starts_with("/com/tevrano/Fonexor/stream/")) << stream;

    std::string lastError;
    // Returns an empty MessageRef on failure and keeps the error name in lastError. The arguments
    // go through C varargs, so their types must fit the signature exactly: "u" needs an unsigned
    // value such as 4u.
    auto call = [&](FonexorClient& c, const char* member, auto&&... args) {
        MessageRef reply;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(c.Bus(), kBusName, stream.c_str(), "com.tevrano.Fonexor.IStream",
                                   member, &e, reply.put(), args...);
        if (r < 0) lastError = e.name ? e.name : "";
        sd_bus_error_free(&e);
        return r < 0 ? MessageRef() : std::move(reply);
    };
    // Two reads of 4 bytes see the content in order; a read at the end gives S_FALSE.
    std::string content;
    // The content has 7 bytes: the first read gives 4, the second 3, the third none.
    for (int i = 0; i < 3; ++i) {
        MessageRef reply = call(*client, "Read", "u", 4u);
        ASSERT_TRUE(reply.get()) << lastError;
        int32_t hr = 0;
        const void* data = nullptr;
        size_t size = 0;
        sd_bus_message_read(reply.get(), "i", &hr);
        sd_bus_message_read_array(reply.get(), 'y', &data, &size);
        // data points into the reply, which ends with this round, so the bytes are copied at once.
        content.append(static_cast<const char*>(data), size);
        if (i == 2) {
            EXPECT_EQ(hr, S_FALSE);
        }
    }
    // The length is given because the content includes a zero byte, at which a plain literal would
    // end.
    EXPECT_EQ(content, std::string("MThd\0\1\2", 7));
    MessageRef stat = call(*client, "Stat", "u", 1u);
    ASSERT_TRUE(stat.get());
    int32_t hr = 0;
    const char* name = nullptr;
    uint32_t type = 0;
    uint64_t size = 0;
    sd_bus_message_read(stat.get(), "i", &hr);
    // Nine fields are announced and three are kept; the null pointers skip the other six.
    sd_bus_message_read(stat.get(), "(sutttuuuu)", &name, &type, &size, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
    EXPECT_EQ(size, 7u);

    // Only its receiver can release it; after that it is gone.
    auto other = Connect();
    // The refused attempt must leave the stream in place, which the owner's successful Release
    // right after it proves.
    MessageRef refused = call(*other, "Release", "");
    EXPECT_FALSE(refused.get());
    ASSERT_TRUE(call(*client, "Release", "").get());
    EXPECT_FALSE(call(*client, "Read", "u", 4u).get());
}

TEST_F(ABridge, HandsContentSentAsADescriptorToTheObjectReadableMoreThanOnce) {
    // A pipe cannot seek, yet an upload that steps aside reads its content again from the start.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Six bytes fit into the pipe's buffer, so the write returns although nobody is reading yet.
    ASSERT_EQ(write(fds[1], "melody", 6), 6);
    // Without closing the write end, a reader of the pipe would never see the end of the content.
    close(fds[1]);
    std::string twice;
    ASSERT_GT(sd_bus_can_send(client->Bus(), 'h'), 0) << "the bus does not pass descriptors";
    EXPECT_CALL(*atc, ATCWriteRingingTone(3, _)).WillOnce([&](int32_t, IUnknown* content) {
        ComPtr<IStream> stream;
        if (FAILED(content->QueryInterface(IStream::IID(), reinterpret_cast<void**>(stream.put()))))
            return E_NOINTERFACE;
        // Both passes must yield "melody". The bytes can be taken from a pipe only once, so the
        // second pass works only if the server has kept them.
        for (int pass = 0; pass < 2; ++pass) {
            stream->Seek(0, STREAM_SEEK_SET, nullptr);
            char buf[16];
            uint32_t got = 0;
            stream->Read(buf, sizeof buf, &got);
            twice.append(buf, got);
        }
        return S_OK;
    });
    CallError error;
    // The content argument is a path that names the pipe's read end, so fds[0] must stay open
    // until the call is over.
    EXPECT_EQ(
        client->Call(path, "IATC", "ATCWriteRingingTone",
                     Json::array({3, "/proc/self/fd/" + std::to_string(fds[0])}), nullptr, &error),
        S_OK)
        << error.message;
    close(fds[0]);
    EXPECT_EQ(twice, "melodymelody");
}

TEST_F(ABridge, HandsBackServerLocksOnlyToTheClientThatTookThem) {
    // The count belongs to the whole process and already includes locks held by existing objects,
    // so the test compares with this value and not with zero.
    int32_t before = ExeModule::Instance().LockCount();
    Json out;
    MessageRef m;
    auto lockServer = [&](FonexorClient& c, bool lock) {
        MessageRef call;
        sd_bus_message_new_method_call(c.Bus(), call.put(), kBusName, kFactoryPath,
                                       kFactoryInterface, "LockServer");
        // sd-bus takes a boolean as an int, so the value is turned into 1 or 0.
        sd_bus_message_append(call.get(), "b", lock ? 1 : 0);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        int r = sd_bus_call(c.Bus(), call.get(), 0, &e, nullptr);
        sd_bus_error_free(&e);
        return r >= 0;
    };
    auto other = Connect();
    EXPECT_TRUE(lockServer(*client, true));
    EXPECT_EQ(ExeModule::Instance().LockCount(), before + 1);
    // The refusal must also leave the count alone: an unlock from a stranger could otherwise end
    // the server while its real user still needs it.
    EXPECT_FALSE(lockServer(*other, false)) << "another client's lock";
    EXPECT_EQ(ExeModule::Instance().LockCount(), before + 1);
    client.reset();  // leaving gives the lock back
    // The count falls below the starting value because leaving gives back more than the explicit
    // lock: the object SetUp created for this client goes too. It is polled since the server
    // learns of the departure only through the bus.
    ASSERT_TRUE(test::WaitUntil([&] { return ExeModule::Instance().LockCount() <= before - 1; }));
}

}  // namespace
}  // namespace fonexor::dbus
