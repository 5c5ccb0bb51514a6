/*
 * Runs CATC against a fake phone in the same process and checks its argument rules, error records,
 * outputs, message listing, notifications and melody streams. The fixture gives the object a
 * ConnectionSource, through which it finds a detached connection. A request sent there ends in
 * FakeHandler, which logs the inputs in the global gPhone, lets a test's fill function write the
 * outputs and returns the configured result. Tests compare what the client received with that log.
 * Because gPhone is shared, the fixtures reset it before they create the object; promises and
 * semaphores fix the order between client and worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "automation/Bstr.h"
#include "automation/ErrorInfo.h"
#include "automation/SafeArray.h"
#include "automation/Stream.h"
#include "automation/Variant.h"
#include "connection/CPhysicalConnection.h"
#include "connection/PhoneChangeRegistry.h"
#include "objects/CATC.h"
#include "objects/CMessageLoader.h"
#include "objects/RecordingPhoneSink.h"
#include "platform/Semaphore.h"

namespace fonexor {
namespace {

// What the fake phone answers. Handlers are plain functions, so they reach the test through
// this one instance.
struct FakePhone {
    // The handler runs on the connection's worker while the test runs on its own thread, so the
    // log needs a lock.
    std::mutex mutex;
    std::map<int32_t, int> calls;                           // request type -> count
    // A type without an entry succeeds, so a test names just the failures or special codes it
    // wants.
    std::map<int32_t, HRESULT> results;                     // request type -> result (S_OK)
    std::map<int32_t, RequestParameters> seen;              // inputs of the last request per type
    // Set these before sending the request; the handler picks its function up when the request
    // arrives.
    std::map<int32_t, std::function<void(Request&)>> fill;  // outputs written by the phone
    // Kept for comparing addresses; it does not keep the connection alive.
    const CPhysicalConnection* lastConnection = nullptr;

    void Reset() {
        std::lock_guard g(mutex);
        calls.clear();
        results.clear();
        seen.clear();
        fill.clear();
        lastConnection = nullptr;
    }
    int Calls(int32_t type) {
        std::lock_guard g(mutex);
        // Looks before indexing, since operator[] would add a zero entry for a type that was never
        // requested.
        return calls.count(type) ? calls[type] : 0;
    }
    int TotalCalls() {
        std::lock_guard g(mutex);
        int n = 0;
        for (auto& [t, c] : calls) n += c;
        return n;
    }
};
FakePhone gPhone;

// Stands in for the phone's request handlers. It logs the request under the lock, then runs the
// fill function and returns the result. The two are independent: with both a fill and a failure
// configured, the outputs are written into the request and the failure is still returned, which is
// how tests prove that CATC drops outputs of a failed request.
HRESULT FakeHandler(Request& r) {
    std::function<void(Request&)> fill;
    HRESULT hr = S_OK;
    {
        std::lock_guard g(gPhone.mutex);
        ++gPhone.calls[r.Type()];
        // Copied before the fill function runs, so values and texts show what the client sent and
        // not what the phone answered.
        gPhone.seen[r.Type()] = r.Params;
        gPhone.lastConnection = r.Connection().get();
        if (gPhone.results.count(r.Type())) hr = gPhone.results[r.Type()];
        if (gPhone.fill.count(r.Type())) fill = gPhone.fill[r.Type()];
    }
    // Called after the lock is released, because a fill function may wait on a gate for a long
    // time and the test thread must still be able to use Calls() meanwhile.
    if (fill) fill(r);
    return hr;
}

// A link without a device: preparing it succeeds for whatever mode is asked, and that mode is then
// reported as open until Close().
class FakeLink : public ILinkControl {
  public:
    HRESULT Prepare(LinkMode mode) override {
        mode_ = mode;
        return S_OK;
    }
    LinkMode OpenMode() override { return mode_; }
    void Close() override { mode_ = LinkMode::None; }

  private:
    LinkMode mode_ = LinkMode::None;
};

// Types the fake phone answers; every other type has no handler (E_NOTIMPL from the queue).
bool Handled(int32_t type) {
    return type != RequestType::StopDataModus;
}

// Builds a real connection with its own request queue on top of the fake link and fake phone.
// Whoever creates one ends it with Shutdown(); the fixture does so for connection_ alone.
std::shared_ptr<CPhysicalConnection> MakeConnection(int32_t transport = TransportType::TcpIp,
                                                    const char* id = "TCPIP") {
    CPhysicalConnection::Options options;
    options.link = std::make_unique<FakeLink>();
    options.handler = [](Request& r) { return Handled(r.Type()) ? FakeHandler(r) : E_NOTIMPL; };
    return CPhysicalConnection::CreateDetached(transport, id, std::move(options));
}

// An object with neither IStream nor the phone-change sink interface, for the paths where CATC
// asks a client object for an interface it lacks.
class PlainObject : public ComObject<IKLVNotifySink> {
  public:
    HRESULT OnChange(const Bstr&) override { return S_OK; }
};

class CatcTest : public testing::Test {
  protected:
    // The connection has to exist before a request is made, and the error record is cleared last
    // so that nothing from the setup is mistaken for a result of the test.
    void SetUp() override {
        gPhone.Reset();
        connection_ = MakeConnection();
        ASSERT_TRUE(connection_);
        atc_ = CATC::Create(Source());
        ClearErrorInfo();
    }
    // The object goes first: its destructor waits for an open listing, and that listing needs the
    // connection's worker to finish. Both steps also work when a test has already released the
    // object or there is no connection.
    void TearDown() override {
        atc_.reset();
        if (connection_) connection_->Shutdown();
    }

    // The object sees `connection_` as the pool's only entry (or none when it is null).
    ConnectionSource Source() {
        // The functions capture the fixture and read its members when called, not when created. A
        // test can therefore swap connections under a living object, and the object must be gone
        // before the fixture is.
        ConnectionSource s;
        s.current = [this] {
            std::lock_guard g(sourceMutex_);
            // current_ takes precedence once a test sets it. With both pointers null the result is
            // null, which stands for an empty pool.
            return current_ ? current_ : connection_;
        };
        s.holds = [this](const std::shared_ptr<CPhysicalConnection>& c) {
            std::lock_guard g(sourceMutex_);
            // Answers whether a connection is still in the pool. It is true unless the test has
            // put the address into retired_, so an object stays with its connection by default.
            return !retired_.count(c.get());
        };
        // Notes the port name and succeeds without opening anything; which connection the object
        // gets next is decided by current_.
        s.selectPort = [this](const std::string& port) {
            selectedPort_ = port;
            return S_OK;
        };
        return s;
    }

    std::string Description() {
        std::optional<ErrorInfo> info = PeekErrorInfo();
        // The marker keeps a missing record apart from a record whose text is empty, which does
        // occur for a language without a table.
        return info ? info->description.ToUtf8() : std::string("<no record>");
    }

    std::shared_ptr<CPhysicalConnection> connection_;
    ComPtr<CATC> atc_;
    // Guards current_ and retired_, which tests change after the object has been given its source.
    std::mutex sourceMutex_;
    std::shared_ptr<CPhysicalConnection> current_;
    // Holds plain addresses. The retired connection is still owned by connection_, so its address
    // cannot be reused by a new one during the test.
    std::set<const CPhysicalConnection*> retired_;
    std::string selectedPort_;
};

class NoConnectionTest : public CatcTest {
  protected:
    // Does not call the base version, because that would create a connection.
    void SetUp() override {
        gPhone.Reset();
        atc_ = CATC::Create(Source());  // connection_ stays null: an empty pool
        ClearErrorInfo();
    }
};

// ---- Message texts and languages ----

TEST_F(CatcTest, GetErrorMessageGivesTheTextOfTheObjectLanguage) {
    // Sets the language explicitly, so the expected English text does not depend on the one the
    // object starts with.
    ASSERT_EQ(atc_->ATCSetLanguage(1033), S_OK);
    Bstr text;
    EXPECT_EQ(atc_->ATCGetErrorMessage(ATC_E_NOTFOUND, &text), S_OK);
    EXPECT_EQ(text.ToUtf8(), "No entry found.");
    EXPECT_EQ(atc_->ATCGetErrorMessage(KLV_E_NOCONNECTION, &text), S_OK);
    EXPECT_EQ(text.ToUtf8(),
              "There is no connection. Reconnect to the mobile telephone and try again.");
    EXPECT_EQ(gPhone.TotalCalls(), 0);  // texts need no phone
}

TEST_F(CatcTest, GetErrorMessageWithoutTextFailsWithNotFound) {
    ASSERT_EQ(atc_->ATCSetLanguage(1033), S_OK);
    // None of these codes has a text, and that includes the success codes S_OK and S_FALSE.
    for (HRESULT hr : {ATC_E_SIMULATION, S_OK, S_FALSE, MakeHResult(0x80042013)}) {
        SCOPED_TRACE(testing::Message() << std::hex << hr);
        // Created anew in each round, so a write by one code cannot hide behind the next.
        Bstr text = Bstr::FromUtf8("untouched");
        EXPECT_EQ(atc_->ATCGetErrorMessage(hr, &text), ATC_E_NOTFOUND);
        EXPECT_EQ(text.ToUtf8(), "untouched");
        // The failure of the call itself is published with its own text.
        EXPECT_EQ(Description(), "No entry found.");
    }
    EXPECT_EQ(atc_->ATCGetErrorMessage(ATC_E_NOTFOUND, nullptr), E_POINTER);
}

TEST_F(NoConnectionTest, GetErrorMessageNeedsAConnection) {
    Bstr text;
    // Looking up a text sends no request, yet the method still insists on a connection and reports
    // its absence before anything else.
    EXPECT_EQ(atc_->ATCGetErrorMessage(ATC_E_NOTFOUND, &text), ATC_E_NOCONNECTION);
    EXPECT_TRUE(text.IsNull());
}

TEST_F(CatcTest, SetLanguageChangesTheTextsOfLaterFailures) {
    ASSERT_EQ(atc_->ATCSetLanguage(1031), S_OK);
    gPhone.results[RequestType::GetIMEI] = ATC_E_SIM_PINREQUIRED;
    Bstr imei = Bstr::FromUtf8("before");
    EXPECT_EQ(atc_->ATCGetIMEI(&imei), ATC_E_SIM_PINREQUIRED);
    EXPECT_EQ(imei.ToUtf8(), "before");  // outputs only on success
    std::optional<ErrorInfo> info = PeekErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description.ToUtf8(), "Bitte PIN eingeben.");
    EXPECT_EQ(info->guid, IATC::IID());
    EXPECT_EQ(info->source.ToUtf8(), "Fonexor.Fonexor.1");
    EXPECT_EQ(info->hr, ATC_E_SIM_PINREQUIRED);
    // The server-wide texts follow the object's choice.
    EXPECT_EQ(GlobalMessageLoader().Language(), 1031);
    Bstr text;
    EXPECT_EQ(atc_->ATCGetErrorMessage(KLV_E_NOCONNECTION, &text), S_OK);
    // Compares with entry 8377 of the German table itself instead of a literal, which shows that
    // the KLV code is looked up in the object's language too.
    EXPECT_EQ(text.ToUtf8(), CMessageLoader::LoadString(1031, 8377));
}

TEST_F(CatcTest, SetLanguageRefusesIdsOutsideTheAcceptedList) {
    // Starts from an accepted id, so the loop can show that a refused one leaves the earlier
    // choice in place.
    ASSERT_EQ(atc_->ATCSetLanguage(1036), S_OK);
    for (uint16_t id : {uint16_t{2052}, uint16_t{1028}, uint16_t{0}, uint16_t{1041}}) {
        EXPECT_EQ(atc_->ATCSetLanguage(id), E_INVALIDARG) << id;
        EXPECT_EQ(atc_->MessageLanguage(), 1036);
    }
    // E_INVALIDARG is a Win32-facility code: its record carries no interface.
    std::optional<ErrorInfo> info = PeekErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hr, E_INVALIDARG);
    EXPECT_TRUE(info->guid.IsNull());
}

TEST_F(CatcTest, LanguageWithoutTableGivesEmptyTexts) {
    // The id 2068 is accepted although no texts exist for it. Looking up a message then fails, and
    // the record of that failure has an empty description, as its own text comes from the same
    // missing table.
    ASSERT_EQ(atc_->ATCSetLanguage(2068), S_OK);
    Bstr text;
    EXPECT_EQ(atc_->ATCGetErrorMessage(ATC_E_SIM_BUSY, &text), ATC_E_NOTFOUND);
    EXPECT_EQ(Description(), "");
    // The choice also reaches the server-wide loader, so the language is put back for the tests
    // that follow.
    ASSERT_EQ(atc_->ATCSetLanguage(1033), S_OK);
}

TEST_F(CatcTest, SupportsErrorInfoForItsOwnInterfaceOnly) {
    EXPECT_EQ(atc_->InterfaceSupportsErrorInfo(IATC::IID()), S_OK);
    // S_FALSE is the COM answer for an interface without rich error support; it is not a failure
    // code.
    EXPECT_EQ(atc_->InterfaceSupportsErrorInfo(IKLVVolume::IID()), S_FALSE);
}

// ---- SMS options ----

Variant IntArray(std::vector<int32_t> values) {
    // One dimension, given as element count and lower bound: four values give the bound {4, 0} and
    // the indices 0 to 3.
    auto array = SafeArray::Create(VT_I4, {{static_cast<uint32_t>(values.size()), 0}});
    for (size_t i = 0; i < values.size(); ++i) {
        array->PutElement({static_cast<int32_t>(i)}, Variant::I4(values[i]));
    }
    return Variant(std::move(*array));
}

Variant ByteArray(std::vector<uint8_t> bytes) {
    return Variant(SafeArray::FromBytes(bytes));
}

// At most one of the four components may be nonzero, so {0, 0, 7, 6} is refused although 7 alone
// is accepted. The cases probe the limits: 144 passes and 145 fails in the first place, 24 fails
// in the second, 1 fails in the third and 64 fails in the last. Four zeros are accepted but read
// back as {0, 0, 0, 63}, which is also what a fresh object holds after a refusal.
TEST_F(CatcTest, SmsOptionsAcceptOneValidityComponentInItsRange) {
    struct Case {
        Variant vp;
        HRESULT hr;
        std::array<int32_t, 4> stored;
    } cases[] = {
        {IntArray({0, 0, 7, 0}), S_OK, {0, 0, 7, 0}},
        {IntArray({0, 0, 7, 6}), E_INVALIDARG, {0, 0, 0, 63}},
        {IntArray({0, 0, 1, 0}), E_INVALIDARG, {0, 0, 0, 63}},
        {IntArray({0, 0, 0, 0}), S_OK, {0, 0, 0, 63}},
        {IntArray({144, 0, 0, 0}), S_OK, {144, 0, 0, 0}},
        {IntArray({145, 0, 0, 0}), E_INVALIDARG, {0, 0, 0, 63}},
        {IntArray({0, 24, 0, 0}), E_INVALIDARG, {0, 0, 0, 63}},
        {IntArray({0, 48, 0, 0}), S_OK, {0, 48, 0, 0}},
        {IntArray({0, 0, 0, 64}), E_INVALIDARG, {0, 0, 0, 63}},
        {IntArray({-1, 0, 0, 0}), E_INVALIDARG, {0, 0, 0, 63}},
        {ByteArray({0, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0}), S_OK, {0, 0, 30, 0}},
        // Data beyond the four components is never copied.
        {ByteArray({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         S_OK,
         {0, 0, 0, 9}},
        {IntArray({0, 0, 0, 9, 77, 88}), S_OK, {0, 0, 0, 9}},
        {Variant::I4(7), E_INVALIDARG, {0, 0, 0, 63}},
        {Variant(), E_INVALIDARG, {0, 0, 0, 63}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // In the byte array cases four bytes form one little-endian component. The value 30 sits
        // at byte 8, and 8 / 4 = 2, so it lands in the third component and gives {0, 0, 30, 0}.
        SCOPED_TRACE(n++);
        // A fresh object per case keeps an accepted validity from showing up as the stored value
        // of a later, refused one.
        ComPtr<CATC> atc = CATC::Create(Source());
        EXPECT_EQ(atc->ATCSetSMSOptions(c.vp, Bstr(u"+491720000")), c.hr);
        EXPECT_EQ(atc->GetSmsOptions().validity, c.stored);
        // The centre is stored even in the cases where the validity is refused.
        EXPECT_EQ(atc->GetSmsOptions().center, "+491720000");
    }
    // A null centre is an error of its own, reported although the validity array is a good one.
    EXPECT_EQ(atc_->ATCSetSMSOptions(IntArray({0, 0, 7, 0}), Bstr()), E_POINTER);
    EXPECT_EQ(gPhone.TotalCalls(), 0);
}

TEST_F(CatcTest, WriteSmCarriesTheStoredCentreAndValidity) {
    // Slot 5 is where the phone returns the index of the stored message; CATC copies it to the
    // client after success.
    gPhone.fill[RequestType::WriteSM] = [](Request& r) { r.Params.values[5] = 12; };
    int32_t index = -1;
    ASSERT_EQ(atc_->ATCWriteSM(Bstr(u"hello"), Bstr(u"+4917"), kVariantFalse, &index), S_OK);
    EXPECT_EQ(index, 12);
    EXPECT_EQ(gPhone.seen[RequestType::WriteSM].texts[2], "");  // never set: empty centre
    // Slots 0 to 3 carry the validity. Without any options set, the last one holds the default 63.
    EXPECT_EQ(gPhone.seen[RequestType::WriteSM].values[3], 63);

    ASSERT_EQ(atc_->ATCSetSMSOptions(IntArray({0, 30, 0, 0}), Bstr(u"+111")), S_OK);
    // Replaces the centre +111 from the call before but leaves the validity alone, so the next
    // message must carry +4917200 together with {0, 30, 0, 0}. The null second argument is
    // accepted.
    ASSERT_EQ(atc_->ATCSetServiceCenterAddress(Bstr(u"+4917200"), Bstr()), S_OK);
    EXPECT_EQ(gPhone.Calls(RequestType::WriteSM), 1);  // storing sends nothing
    // The index pointer is optional here: passing null does not make the call fail.
    ASSERT_EQ(atc_->ATCWriteSM(Bstr(u"hi"), Bstr(u"+4917"), kVariantTrue, nullptr), S_OK);
    // The log keeps just the latest request of a type, so this is the second message.
    const RequestParameters& p = gPhone.seen[RequestType::WriteSM];
    EXPECT_EQ(p.texts[0], "hi");
    EXPECT_EQ(p.texts[1], "+4917");
    EXPECT_EQ(p.texts[2], "+4917200");
    EXPECT_EQ((std::array<int32_t, 4>{p.values[0], p.values[1], p.values[2], p.values[3]}),
              (std::array<int32_t, 4>{0, 30, 0, 0}));
    EXPECT_EQ(p.values[4], kVariantTrue);
    EXPECT_EQ(atc_->ATCSetServiceCenterAddress(Bstr(), Bstr()), E_POINTER);
}

// ---- Argument checks: refused before any request ----

TEST_F(CatcTest, BadArgumentsAreRefusedBeforeAnyRequest) {
    Bstr b;
    // These two feed the DECT case below, where an index of -1 together with a volume of 5 is
    // refused.
    int32_t l = 0, minusOne = -1, five = 5;
    Variant v;
    struct Case {
        const char* what;
        // Stored as a function and not as a result, so that each call runs inside the loop, after
        // the old error record has been cleared.
        std::function<HRESULT()> call;
        HRESULT hr;
    } cases[] = {
        {"SetFixedDialPIN empty", [&] { return atc_->ATCSetFixedDialPIN(Bstr(u"")); },
         E_INVALIDARG},
        {"WriteFixedDial no index",
         [&] { return atc_->ATCWriteFixedDialPhonebookEntry(v, nullptr); }, E_INVALIDARG},
        {"NewPIN2 null PUK2", [&] { return atc_->ATCNewPIN2WithPUK2(Bstr(), Bstr(u"1")); },
         E_POINTER},
        {"NewPIN2 empty PUK2", [&] { return atc_->ATCNewPIN2WithPUK2(Bstr(u""), Bstr(u"1")); },
         E_INVALIDARG},
        {"SelectPort null", [&] { return atc_->ATCSelectPort(Bstr()); }, E_POINTER},
        {"SelectPort empty", [&] { return atc_->ATCSelectPort(Bstr(u"")); }, E_INVALIDARG},
        {"GetIMEI", [&] { return atc_->ATCGetIMEI(nullptr); }, E_POINTER},
        {"GetCharge", [&] { return atc_->ATCGetCharge(nullptr); }, E_INVALIDARG},
        {"GetIndexRange", [&] { return atc_->ATCGetIndexRange(0, &l, nullptr); }, E_INVALIDARG},
        {"GetOperators", [&] { return atc_->ATCGetOperators(&v); }, E_NOTIMPL},
        {"SelectOperator", [&] { return atc_->ATCSelectOperator(Bstr(u"26201")); }, E_NOTIMPL},
        {"QueryLock", [&] { return atc_->ATCQueryLock(&b); }, E_NOTIMPL},
        {"GetOutdoorData", [&] { return atc_->ATCGetOutdoorData(0, &v, &l); }, E_NOTIMPL},
        {"SetPIN null new", [&] { return atc_->ATCSetPIN(Bstr(u"1234"), Bstr()); }, E_POINTER},
        {"SetPIN empty", [&] { return atc_->ATCSetPIN(Bstr(u""), Bstr(u"")); }, E_INVALIDARG},
        {"ReadPhonebook", [&] { return atc_->ATCReadPhonebookEntries(1, nullptr, -1, -1); },
         E_INVALIDARG},
        {"WritePhonebook FD without PIN",
         [&] { return atc_->ATCWritePhonebookEntry(0, v, &l, Bstr(u"")); }, E_INVALIDARG},
        {"DeletePhonebook FD null PIN", [&] { return atc_->ATCDeletePhonebookEntry(0, 1, Bstr()); },
         E_INVALIDARG},
        {"WriteEntries FD without PIN",
         [&] { return atc_->ATCWritePhoneBookEntries(0, v, Bstr()); }, E_INVALIDARG},
        {"AlertSoundMode", [&] { return atc_->ATCAlertSoundMode(-1); }, E_INVALIDARG},
        {"SelectRingingTone", [&] { return atc_->ATCSelectRingingTone(-1, 0); }, E_INVALIDARG},
        {"ReadRingingTone", [&] { return atc_->ATCReadRingingTone(0, nullptr); }, E_INVALIDARG},
        {"WriteRingingTone null", [&] { return atc_->ATCWriteRingingTone(0, nullptr); },
         E_INVALIDARG},
        {"GetSCA", [&] { return atc_->ATCGetServiceCenterAddress(&b, nullptr); }, E_POINTER},
        {"WriteSM empty dest",
         [&] { return atc_->ATCWriteSM(Bstr(u"x"), Bstr(u""), kVariantFalse, &l); }, E_INVALIDARG},
        {"WriteSM null text", [&] { return atc_->ATCWriteSM(Bstr(), Bstr(u"1"), 0, &l); },
         E_POINTER},
        {"SendSM", [&] { return atc_->ATCSendSM(-1); }, E_INVALIDARG},
        {"ListSM", [&] { return atc_->ATCListSM(nullptr, 0, 0); }, E_INVALIDARG},
        {"DeleteSM", [&] { return atc_->ATCDeleteSM(-3); }, E_INVALIDARG},
        {"GetBitmap", [&] { return atc_->ATCGetBitmap(nullptr); }, E_INVALIDARG},
        {"GetAppointment", [&] { return atc_->ATCGetAppointment(1, nullptr); }, E_POINTER},
        {"SetAppointment empty", [&] { return atc_->ATCSetAppointment(1, Bstr(u"")); },
         E_INVALIDARG},
        {"SetAppointment null", [&] { return atc_->ATCSetAppointment(1, Bstr()); }, E_POINTER},
        {"DeleteAppointment", [&] { return atc_->ATCDeleteAppointment(-1); }, E_INVALIDARG},
        {"SetSMRead", [&] { return atc_->ATCSetSMRead(-1); }, E_INVALIDARG},
        {"AllowedLength", [&] { return atc_->ATCAllowedLength(1, nullptr, &l); }, E_INVALIDARG},
        {"GetRingingTone", [&] { return atc_->ATCGetRingingTone(&l, nullptr); }, E_INVALIDARG},
        {"GetMobileInfo", [&] { return atc_->ATCGetMobileInfo(&b, &b, &b, nullptr, &l); },
         E_INVALIDARG},
        {"MSGGetNext", [&] { return atc_->ATCMSGGetNext(nullptr, &l, &l, &l, 0, 0); },
         E_INVALIDARG},
        {"MSGGetFirst", [&] { return atc_->ATCMSGGetFirst(nullptr, &l, &l, &l, 0, 0); },
         E_INVALIDARG},
        {"PlayFFS empty", [&] { return atc_->ATCPlayFFSSoundFile(Bstr(u""), 10); }, E_POINTER},
        {"VolumeRange", [&] { return atc_->ATCGetVolumeRange4RingingLines(nullptr, &l); },
         E_INVALIDARG},
        {"GetBitmapEx", [&] { return atc_->ATCGetBitmapEx(nullptr, 1); }, E_INVALIDARG},
        {"MSGWrite no data", [&] { return atc_->ATCMSGWrite(Variant(), 10, 0, 0x10000, &l); },
         E_POINTER},
        {"MSGWrite length 0",
         [&] {
             // Two bytes of data with a stated length of 0 give E_POINTER, the same code as having
             // no data at all.
             return atc_->ATCMSGWrite(ByteArray({1, 2}), 0, 0, 0x10000, &l);
         },
         E_POINTER},
        {"MSGWrite storage 0",
         [&] {
             // Storage 0 gives E_POINTER in this method, whereas ATCSendSMEx answers E_INVALIDARG
             // for it. The codes differ from method to method, and clients see them.
             return atc_->ATCMSGWrite(ByteArray({1, 2}), 2, 0, 0, &l);
         },
         E_POINTER},
        {"SetSMStatus", [&] { return atc_->ATCSetSMStatus(-1, 0x10000, 1); }, E_INVALIDARG},
        {"SendSMEx storage 0", [&] { return atc_->ATCSendSMEx(1, 0); }, E_INVALIDARG},
        {"DeleteSMEx index", [&] { return atc_->ATCDeleteSMEx(-1, 0x10000); }, E_INVALIDARG},
        {"GetOperator", [&] { return atc_->ATCGetOperator(nullptr); }, E_POINTER},
        {"SetDateTime empty", [&] { return atc_->ATCSetDateTime(Bstr(u"")); }, E_INVALIDARG},
        {"SetDateTime null", [&] { return atc_->ATCSetDateTime(Bstr()); }, E_POINTER},
        {"GetDateTime", [&] { return atc_->ATCGetDateTime(nullptr); }, E_POINTER},
        {"ProfileSettings command", [&] { return atc_->ATCProfileSettingsControl(3, 1, &b); },
         E_INVALIDARG},
        {"ProfileDECT index -1 volume 5",
         [&] { return atc_->ATCProfileSettingsControlDECT(1, &minusOne, &five); }, E_INVALIDARG},
        {"GetNameOfVelmy", [&] { return atc_->ATCGetNameOfVelmy(nullptr); }, E_INVALIDARG},
        {"AddPhoneChange no token",
         [&] { return atc_->AddPhoneChangeNotification(nullptr, nullptr); }, E_POINTER},
        {"AddPhoneChange no sink", [&] { return atc_->AddPhoneChangeNotification(nullptr, &l); },
         E_NOINTERFACE},
        {"RemovePhoneChange unknown", [&] { return atc_->RemovePhoneChangeNotification(4711); },
         E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the record of the previous case could satisfy the check below.
        ClearErrorInfo();
        EXPECT_EQ(c.call(), c.hr);
        // Every failure is published, so the client can read its record.
        std::optional<ErrorInfo> info = PeekErrorInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->hr, c.hr);
    }
    // Checked once for the whole table: not one of the refused calls may have reached the phone.
    EXPECT_EQ(gPhone.TotalCalls(), 0);
}

TEST_F(CatcTest, TextsThatWouldBreakOutOfAnAtArgumentAreRefused) {
    // Each text holds a character with a meaning in AT commands: a quote closes the argument, a
    // carriage return ends the command line, and 0x1A and 0x1B finish or cancel a text being
    // entered. The last one contains a null character, so its length is given explicitly: 1, 2,
    // null, 3, 4 make 5. Its literal is split because "\034" in one piece would be read as a
    // single octal escape.
    const Bstr evil[] = {Bstr(u"1234\"\r\nAT+CPWD=\"SC\""),
                         Bstr(u"12\r34"),
                         Bstr(u"12\n"),
                         Bstr(u"1\x1A"),
                         Bstr(u"1\x1B"),
                         Bstr(std::u16string(u"12\0"
                                             "34",
                                             5))};
    int32_t index = 1;
    for (const Bstr& text : evil) {
        SCOPED_TRACE(text.ToUtf8());
        // Methods that take two texts are tried with the bad one in either position, so a check
        // that covers just one argument is noticed.
        EXPECT_EQ(atc_->ATCSetPIN(text, Bstr(u"")), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCSetPIN(Bstr(u"1234"), text), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCSetFixedDialPIN(text), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCNewPIN2WithPUK2(text, Bstr(u"1234")), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCNewPIN2WithPUK2(Bstr(u"12345678"), text), E_INVALIDARG);
        // Phonebook 0 is the one that needs the PIN text, so the text is looked at here.
        EXPECT_EQ(atc_->ATCWritePhonebookEntry(0, Variant(), &index, text), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCDeletePhonebookEntry(0, 1, text), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCWritePhoneBookEntries(0, Variant(), text), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCSetDateTime(text), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCWriteSM(Bstr(u"hi"), text, kVariantFalse, nullptr), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCSetServiceCenterAddress(text, Bstr()), E_INVALIDARG);
        // The validity is a valid one, so the refusal must come from the centre. Unlike a bad
        // validity, a bad centre keeps the centre from being stored.
        EXPECT_EQ(atc_->ATCSetSMSOptions(IntArray({0, 0, 7, 0}), text), E_INVALIDARG);
        EXPECT_EQ(atc_->ATCPlayFFSSoundFile(text, 100), E_INVALIDARG);
    }
    EXPECT_EQ(atc_->GetSmsOptions().center, "");  // nothing stored
    EXPECT_EQ(gPhone.TotalCalls(), 0);
    // A message text travels inside a PDU, so line ends in it are fine.
    EXPECT_EQ(atc_->ATCWriteSM(Bstr(u"line 1\r\nline \"2\""), Bstr(u"+4917"), 0, nullptr), S_OK);
}

TEST_F(CatcTest, ChecksLetTheValidNeighboursRun) {
    // The counterpart of the refused calls: arguments just beside them that must get through.
    // Index and volume both at -1 are accepted, while -1 with a volume of 5 is not.
    int32_t index = 3, minusOne = -1, minusOneToo = -1;
    EXPECT_EQ(atc_->ATCWritePhonebookEntry(1, Variant(), &index, Bstr(u"")), S_OK);  // SPB_SM
    EXPECT_EQ(atc_->ATCWritePhonebookEntry(0, Variant(), &index, Bstr(u"1234")), S_OK);
    EXPECT_EQ(gPhone.Calls(RequestType::WritePhoneBookEntry), 2);
    // The log shows the second call, the one for phonebook 0, with its PIN in the first text.
    EXPECT_EQ(gPhone.seen[RequestType::WritePhoneBookEntry].texts[0], "1234");
    EXPECT_EQ(atc_->ATCProfileSettingsControlDECT(2, &minusOne, &minusOneToo), S_OK);
    EXPECT_EQ(gPhone.Calls(RequestType::ProfileSettingsControlDECT), 1);
}

// ---- Requests: inputs, outputs, results ----

TEST_F(CatcTest, OutputsAreWrittenOnlyWhenTheRequestSucceeds) {
    // Sets the order the phone answers in: manufacturer, model, IMEI, firmware, with the charge in
    // the first value. The checks below prove that each reaches its own output.
    gPhone.fill[RequestType::GetMobileInfo] = [](Request& r) {
        r.Params.texts = {"TEVRANO", "GPHONE1", "350000000000001", "21"};
        r.Params.values[0] = 75;
    };
    Bstr m, t, i, s;
    int32_t charge = 0;
    ASSERT_EQ(atc_->ATCGetMobileInfo(&m, &t, &i, &s, &charge), S_OK);
    EXPECT_EQ(m.ToUtf8(), "TEVRANO");
    EXPECT_EQ(t.ToUtf8(), "GPHONE1");
    EXPECT_EQ(i.ToUtf8(), "350000000000001");
    EXPECT_EQ(s.ToUtf8(), "21");
    EXPECT_EQ(charge, 75);
    EXPECT_EQ(gPhone.seen[RequestType::GetMobileInfo].values[1], 1);  // the charge is asked for

    // The fill function from above stays in place, so the phone still delivers a charge of 75
    // along with the failure. The client's -7 has to survive that.
    gPhone.results[RequestType::GetMobileInfo] = ATC_E_PHONEFAILURE;
    charge = -7;
    m = Bstr(u"kept");
    EXPECT_EQ(atc_->ATCGetMobileInfo(&m, &t, &i, &s, &charge), ATC_E_PHONEFAILURE);
    EXPECT_EQ(charge, -7);
    EXPECT_EQ(m.ToUtf8(), "kept");

    // This request returns its result through a pointer to a Variant that the worker writes, not
    // through the texts or values.
    gPhone.fill[RequestType::ReadPhoneBookEntries] = [](Request& r) {
        *r.Params.pvResult = Variant::I4(42);
    };
    Variant entries = Variant::I4(1);
    ASSERT_EQ(atc_->ATCReadPhonebookEntries(1, &entries, 5, 9), S_OK);
    EXPECT_EQ(entries.i4(), 42);
    // The first and last index of the wanted range travel in slots 1 and 2.
    EXPECT_EQ(gPhone.seen[RequestType::ReadPhoneBookEntries].values[1], 5);
    EXPECT_EQ(gPhone.seen[RequestType::ReadPhoneBookEntries].values[2], 9);
    gPhone.results[RequestType::ReadPhoneBookEntries] = ATC_E_SIM_PINREQUIRED;
    EXPECT_EQ(atc_->ATCReadPhonebookEntries(1, &entries, -1, -1), ATC_E_SIM_PINREQUIRED);
    EXPECT_EQ(entries.i4(), 42);
}

TEST_F(CatcTest, SFalseReachesTheClientOnlyWhereItIsPassedThrough) {
    // S_FALSE counts as success in both calls. ATCGetOperator hands it on unchanged, while
    // ATCGetIMEI turns it into S_OK.
    gPhone.results[RequestType::GetOperator] = S_FALSE;
    gPhone.results[RequestType::GetIMEI] = S_FALSE;
    Bstr text;
    EXPECT_EQ(atc_->ATCGetOperator(&text), S_FALSE);
    EXPECT_EQ(atc_->ATCGetIMEI(&text), S_OK);
}

TEST_F(CatcTest, TypesWithoutHandlerAnswerNotImplemented) {
    EXPECT_EQ(atc_->ATCStopDataModus(), E_NOTIMPL);
    // The refusal comes from the connection's handler and not from an argument check, and it is
    // published like any other failure.
    EXPECT_EQ(PeekErrorInfo()->hr, E_NOTIMPL);
}

TEST_F(CatcTest, WriteRingingToneHandsTheClientStreamToTheWorker) {
    gPhone.fill[RequestType::WriteRingingTone] = [](Request& r) {
        // Read it twice from the start, as a yielding upload would.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(r.Params.content->Rewind(), S_OK);
            uint8_t buf[8] = {};
            uint32_t got = 0;
            // Asks for eight bytes of a three-byte stream: a short read is still S_OK, and the
            // count tells how much arrived.
            ASSERT_EQ(r.Params.content->Read(buf, sizeof buf, &got), S_OK);
            EXPECT_EQ(got, 3u);
            EXPECT_EQ(buf[2], 0x33);
        }
    };
    ComPtr<CMemoryStream> melody = CMemoryStream::Create({0x11, 0x22, 0x33});
    EXPECT_EQ(atc_->ATCWriteRingingTone(4, melody.get()), S_OK);
    EXPECT_EQ(gPhone.seen[RequestType::WriteRingingTone].values[0], 4);
    // The interface is requested before anything is sent, so the call count below stays at 1.
    ComPtr<PlainObject> notAStream = MakeObject<PlainObject>();
    EXPECT_EQ(atc_->ATCWriteRingingTone(4, notAStream.get()), E_NOINTERFACE);
    EXPECT_EQ(gPhone.Calls(RequestType::WriteRingingTone), 1);
}

TEST_F(NoConnectionTest, EveryRequestFailsWithNoConnection) {
    Bstr text;
    int32_t l = 0;
    // Tries a text output, a number output and a call without outputs; the missing connection is
    // reported alike for them.
    EXPECT_EQ(atc_->ATCGetIMEI(&text), ATC_E_NOCONNECTION);
    EXPECT_EQ(Description(), "No phone connection");
    EXPECT_EQ(atc_->ATCGetCharge(&l), ATC_E_NOCONNECTION);
    EXPECT_EQ(atc_->ATCPlaySound(), ATC_E_NOCONNECTION);
}

TEST_F(CatcTest, BindingFollowsTheConnectionThatReplacedAGoneOne) {
    Bstr text;
    // The first request binds the object to connection_, which the rest of the test then takes
    // away.
    ASSERT_EQ(atc_->ATCGetIMEI(&text), S_OK);
    EXPECT_EQ(gPhone.lastConnection, connection_.get());
    std::shared_ptr<CPhysicalConnection> replacement = MakeConnection(TransportType::TcpIp, "COM5");
    {
        std::lock_guard g(sourceMutex_);
        // Both members change under one lock, so the object cannot find its connection retired
        // while the replacement is still missing. On the next request it sees that its connection
        // is no longer held and asks for the current one.
        retired_.insert(connection_.get());  // the pool was emptied and refilled
        current_ = replacement;
    }
    ASSERT_EQ(atc_->ATCGetIMEI(&text), S_OK);
    EXPECT_EQ(gPhone.lastConnection, replacement.get());
    // The fixture shuts down connection_ alone, so a test ends the extra connections it made.
    replacement->Shutdown();
}

TEST_F(CatcTest, SelectPortStoresTheNameAndRebinds) {
    std::shared_ptr<CPhysicalConnection> other = MakeConnection(TransportType::TcpIp, "COM7");
    {
        std::lock_guard g(sourceMutex_);
        // connection_ is not marked as retired here. If selecting a port did not drop the old
        // binding, the request below could still go to it.
        current_ = other;
    }
    EXPECT_EQ(atc_->ATCSelectPort(Bstr(u"COM7")), S_OK);
    EXPECT_EQ(selectedPort_, "COM7");
    Bstr text;
    ASSERT_EQ(atc_->ATCGetIMEI(&text), S_OK);
    EXPECT_EQ(gPhone.lastConnection, other.get());
    other->Shutdown();
}

// ---- Step-wise message listing ----

// The listing handler: appends `count` messages (index 10, 11, ...) with a semaphore release
// each, waits for the gate before the last ones when one is set, then ends with `result`.
struct ListingScript {
    int count = 0;
    // The loop index never equals -1, so the default means no waiting.
    int gateAfter = -1;
    HRESULT result = S_OK;
    std::promise<void> gate;
    // Declared after the promise, because members are initialised in order of declaration and this
    // one is taken from it.
    std::shared_future<void> gateOpened = gate.get_future().share();
    // Set by the worker and read by the test thread, hence atomic.
    std::atomic<bool> finished{false};
};
// Lets the handler, a plain function, reach the script of the running test. It is valid from SetUp
// to TearDown of ListingTest.
ListingScript* gScript = nullptr;

// Plays the worker's side of a listing. One release follows each message and one more marks the
// end, so three messages give four releases. The client takes a message per release and reads a
// release with no message left as the end.
void RunListing(Request& r) {
    ListingScript& s = *gScript;
    for (int i = 0; i < s.count; ++i) {
        // With count 4 and gateAfter 2, the messages with index 10 and 11 are delivered before the
        // worker stops here.
        if (i == s.gateAfter) s.gateOpened.wait();
        // Appending comes before the release; the other way round, the client could wake up, find
        // no message and take that for the end.
        r.Params.listedMessages->Append(ByteArray({static_cast<uint8_t>(i)}), 1, 10 + i, 0x10000);
        r.CallerSemaphore()->Release();
    }
    r.CallerSemaphore()->Release();
    s.finished = true;
}

class ListingTest : public CatcTest {
  protected:
    void SetUp() override {
        // The base has to run first, since it resets gPhone and would otherwise erase the fill
        // function set below.
        CatcTest::SetUp();
        gScript = &script_;
        gPhone.fill[RequestType::ListByStepSM] = [](Request& r) { RunListing(r); };
    }
    void TearDown() override {
        // The script pointer is cleared last: releasing the object may wait for a handler that is
        // still using the script.
        CatcTest::TearDown();
        gScript = nullptr;
    }
    ListingScript script_;
};

TEST_F(ListingTest, HandsMessagesOverOneByOneThenEnds) {
    script_.count = 3;
    Variant item;
    int32_t status = 0, index = 0, storage = 0;
    ASSERT_EQ(atc_->ATCMSGGetFirst(&item, &status, &index, &storage, 0x10001, 0), S_OK);
    EXPECT_EQ(index, 10);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(storage, 0x10000);
    ASSERT_TRUE(item.array());
    EXPECT_EQ(item.array()->Bytes(), std::vector<uint8_t>{0});
    EXPECT_EQ(gPhone.seen[RequestType::ListByStepSM].values[0], 0x10001);
    // The messages come through the shared list one at a time, so the request has no single result
    // to point to.
    EXPECT_EQ(gPhone.seen[RequestType::ListByStepSM].pvResult, nullptr);
    for (int32_t expected : {11, 12}) {
        ASSERT_EQ(atc_->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), S_OK);
        EXPECT_EQ(index, expected);
    }
    index = -5;
    EXPECT_EQ(atc_->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), S_OK);
    EXPECT_EQ(index, -5);  // the end leaves the outputs alone
    // Reaching the end closed the listing, so a further call is treated as if ATCMSGGetFirst had
    // never run.
    EXPECT_EQ(atc_->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), ATC_E_MISSING_INITCALL);
}

TEST_F(ListingTest, NextWithoutFirstIsMissingTheInitCall) {
    Variant item;
    int32_t l = 0;
    EXPECT_EQ(atc_->ATCMSGGetNext(&item, &l, &l, &l, 0, 0), ATC_E_MISSING_INITCALL);
    EXPECT_EQ(Description(),
              "An internal error has occurred: ATC_E_MISSING_INITCALL\nNo error message "
              "available");
    EXPECT_EQ(gPhone.TotalCalls(), 0);
}

TEST_F(ListingTest, AFailedListingReportsItsResultAtTheEnd) {
    script_.count = 1;
    // The fake phone delivers its one message first and returns the failure afterwards.
    // ATCMSGGetFirst therefore succeeds, and the result appears when the client asks for more. The
    // last semaphore release comes before the handler returns, so the client also has to wait for
    // the request to complete to learn it.
    gPhone.results[RequestType::ListByStepSM] = ATC_E_MEMORYFAILURE;
    Variant item;
    int32_t status = 0, index = 0, storage = 0;
    ASSERT_EQ(atc_->ATCMSGGetFirst(&item, &status, &index, &storage, 0, 0), S_OK);
    EXPECT_EQ(atc_->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), ATC_E_MEMORYFAILURE);
    EXPECT_EQ(atc_->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), ATC_E_MISSING_INITCALL);
}

TEST_F(ListingTest, AnEmptyListingEndsInTheFirstCall) {
    script_.count = 0;
    Variant item = Variant::I4(3);
    int32_t status = 0, index = 0, storage = 0;
    EXPECT_EQ(atc_->ATCMSGGetFirst(&item, &status, &index, &storage, 0, 0), S_OK);
    // An empty listing looks like success, and the untouched item is the sign that nothing was
    // found. It is closed at once, as the next call shows.
    EXPECT_EQ(item.i4(), 3);
    EXPECT_EQ(atc_->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), ATC_E_MISSING_INITCALL);
}

TEST_F(CatcTest, AListingWhoseHandlerNeverSignalsStillEnds) {
    // The request completes without a single semaphore release (no handler for the type on
    // this link): the client must get the result, not wait for ever.
    gPhone.results[RequestType::ListByStepSM] = E_NOTIMPL;
    Variant item;
    int32_t status = 0, index = 0, storage = 0;
    EXPECT_EQ(atc_->ATCMSGGetFirst(&item, &status, &index, &storage, 0, 0), E_NOTIMPL);
    EXPECT_EQ(atc_->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), ATC_E_MISSING_INITCALL);
}

TEST_F(ListingTest, GetFirstEndsTheListingStillOpen) {
    script_.count = 3;
    Variant item;
    int32_t status = 0, index = 0, storage = 0;
    ASSERT_EQ(atc_->ATCMSGGetFirst(&item, &status, &index, &storage, 0, 0), S_OK);
    // Two messages of the first listing are still unread at this point. Index 11 here would mean
    // that they leaked into the new one.
    ASSERT_EQ(atc_->ATCMSGGetFirst(&item, &status, &index, &storage, 0, 0), S_OK);
    EXPECT_EQ(index, 10);  // a fresh listing, the old messages discarded
    EXPECT_EQ(gPhone.Calls(RequestType::ListByStepSM), 2);
}

TEST_F(ListingTest, ReleasingTheObjectEndsAnOpenListingFirst) {
    script_.count = 4;
    script_.gateAfter = 2;  // the worker goes on appending after the client let go
    Variant item;
    int32_t status = 0, index = 0, storage = 0;
    ASSERT_EQ(atc_->ATCMSGGetFirst(&item, &status, &index, &storage, 0, 0), S_OK);
    std::atomic<bool> released{false};
    std::thread client([&] {
        atc_.reset();  // the last reference: the destructor must wait for the listing
        released = true;
    });
    // The worker is held at the gate, so the destructor cannot have come back yet.
    EXPECT_FALSE(released.load());
    // The gate must open before the join: the client thread waits for the worker, and the worker
    // waits for the gate.
    script_.gate.set_value();
    client.join();
    // After the join the destructor has returned. The worker sets this flag as its last step, so a
    // true value shows that the listing was over by then.
    EXPECT_TRUE(script_.finished.load());
}

// ---- Phone-change registration ----

class NotificationTest : public NoConnectionTest {};

TEST_F(NotificationTest, RegistrationGivesATokenAndRemovalUndoesIt) {
    // The registry is shared by the whole process, so counts are compared with the value at the
    // start and not with zero.
    const size_t before = PhoneChangeRegistry::Instance().SinkCount();
    ComPtr<test::RecordingPhoneSink> sink = MakeObject<test::RecordingPhoneSink>();
    int32_t token = 0;
    // Works without a connection. With the fake TCP/IP connection the same call would fail,
    // because it would also try to start a phone watch.
    ASSERT_EQ(atc_->AddPhoneChangeNotification(sink.get(), &token), S_OK);
    EXPECT_GT(token, 0);
    EXPECT_EQ(PhoneChangeRegistry::Instance().SinkCount(), before + 1);

    // A change is queued first and handed to the sinks by the second call, so the test triggers
    // the delivery itself.
    PhoneChangeRegistry::Instance().QueuePhoneChange(u"CONNECTED");
    PhoneChangeRegistry::Instance().DeliverPhoneChanges();
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->Texts().back(), "CONNECTED");

    EXPECT_EQ(atc_->RemovePhoneChangeNotification(token), S_OK);
    EXPECT_EQ(PhoneChangeRegistry::Instance().SinkCount(), before);
    // A token is good for one removal; using it again is treated like an unknown one.
    EXPECT_EQ(atc_->RemovePhoneChangeNotification(token), E_INVALIDARG);
}

TEST_F(NotificationTest, ASinkWithoutTheInterfaceStillGetsAToken) {
    ComPtr<PlainObject> other = MakeObject<PlainObject>();
    int32_t token = 0;
    // A null sink is refused with E_NOINTERFACE, but an object that merely lacks the sink
    // interface is registered and gets a usable token.
    EXPECT_EQ(atc_->AddPhoneChangeNotification(other.get(), &token), S_OK);
    EXPECT_GT(token, 0);
    EXPECT_EQ(atc_->RemovePhoneChangeNotification(token), S_OK);
}

TEST_F(NotificationTest, OneClientCannotRemoveAnotherClientsToken) {
    ComPtr<CATC> intruder = CATC::Create(Source());
    ComPtr<test::RecordingPhoneSink> sink = MakeObject<test::RecordingPhoneSink>();
    int32_t token = 0;
    ASSERT_EQ(atc_->AddPhoneChangeNotification(sink.get(), &token), S_OK);
    const size_t registered = PhoneChangeRegistry::Instance().SinkCount();
    // Tokens belong to the object that issued them. The second object knows the number but is
    // refused, and the owner can still remove the registration afterwards.
    EXPECT_EQ(intruder->RemovePhoneChangeNotification(token), E_INVALIDARG);
    EXPECT_EQ(PhoneChangeRegistry::Instance().SinkCount(), registered);
    EXPECT_EQ(atc_->RemovePhoneChangeNotification(token), S_OK);
}

TEST_F(NotificationTest, ReleasingTheObjectDropsItsRegistrations) {
    const size_t before = PhoneChangeRegistry::Instance().SinkCount();
    ComPtr<test::RecordingPhoneSink> sink = MakeObject<test::RecordingPhoneSink>();
    int32_t a = 0, b = 0;
    ASSERT_EQ(atc_->AddPhoneChangeNotification(sink.get(), &a), S_OK);
    // Registering the same sink twice makes two separate entries, hence the count of before + 2.
    ASSERT_EQ(atc_->AddPhoneChangeNotification(sink.get(), &b), S_OK);
    EXPECT_EQ(PhoneChangeRegistry::Instance().SinkCount(), before + 2);
    atc_.reset();
    EXPECT_EQ(PhoneChangeRegistry::Instance().SinkCount(), before);
}

TEST_F(CatcTest, AFailedWatchStartUndoesTheRegistration) {
    // A TCP/IP link has no line to watch: the watch start fails with E_NOTIMPL.
    const size_t before = PhoneChangeRegistry::Instance().SinkCount();
    ComPtr<test::RecordingPhoneSink> sink = MakeObject<test::RecordingPhoneSink>();
    int32_t token = -1;
    EXPECT_EQ(atc_->AddPhoneChangeNotification(sink.get(), &token), E_NOTIMPL);
    // The token is an output like the others and keeps its old value when the call fails, even
    // though the sink had been registered for a moment.
    EXPECT_EQ(token, -1);
    EXPECT_EQ(PhoneChangeRegistry::Instance().SinkCount(), before);
}

// ---- Melodies read into a stream the worker fills ----

ComPtr<IStream> AsStream(IUnknown* unknown) {
    // Gives the stream with a reference of its own and leaves the caller's reference alone, so
    // tests still release the original pointer. A null pointer or a missing interface gives an
    // empty result.
    ComPtr<IStream> stream;
    if (unknown) unknown->QueryInterface(IStream::IID(), reinterpret_cast<void**>(stream.put()));
    return stream;
}

TEST_F(CatcTest, ReadRingingToneReturnsTheStreamBeforeTheMelodyArrives) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    gPhone.fill[RequestType::ReadRingingTone] = [opened](Request& r) {
        opened.wait();
        const uint8_t melody[] = {'M', 'T', 'h', 'd'};
        // The melody arrives in two halves, so the client's read of four bytes has to wait for
        // both writes.
        EXPECT_EQ(r.Write(melody, 2), S_OK);
        EXPECT_EQ(r.Write(melody + 2, 2), S_OK);
    };
    IUnknown* unknown = nullptr;
    // The gate is still closed here. If the call waited for the request to finish, the test would
    // hang.
    ASSERT_EQ(atc_->ATCReadRingingTone(3, &unknown), S_OK);  // the worker is still held
    ComPtr<IStream> stream = AsStream(unknown);
    unknown->Release();
    ASSERT_TRUE(stream);
    gate.set_value();
    uint8_t buf[8] = {};
    uint32_t got = 0;
    ASSERT_EQ(stream->Read(buf, 4, &got), S_OK);  // waits for all four bytes
    EXPECT_EQ(std::string(buf, buf + got), "MThd");
    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize, 4u);
    // The end of a finished transfer is reported as S_FALSE with zero bytes.
    EXPECT_EQ(stream->Read(buf, sizeof buf, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    ComPtr<IStream> clone;
    // A clone starts at the position of its original. After moving to offset 1 of "MThd", three
    // bytes from the clone give "Thd".
    ASSERT_EQ(stream->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Clone(clone.put()), S_OK);
    ASSERT_EQ(clone->Read(buf, 3, &got), S_OK);
    EXPECT_EQ(std::string(buf, buf + got), "Thd");
    EXPECT_EQ(gPhone.seen[RequestType::ReadRingingTone].values[0], 3);
}

TEST_F(CatcTest, ARefusedMelodyReadStillEndsTheStream) {
    gPhone.fill[RequestType::ReadRingingTone] = [](Request& r) {
        const uint8_t zero = 0;
        r.Write(&zero, 1);
    };
    gPhone.results[RequestType::ReadRingingTone] = ATC_E_NOTFOUND;
    IUnknown* unknown = nullptr;
    // The request was accepted, so the call succeeds; the phone's refusal can reach the client
    // only through the stream.
    ASSERT_EQ(atc_->ATCReadRingingTone(9, &unknown), S_OK);
    ComPtr<IStream> stream = AsStream(unknown);
    unknown->Release();
    // Starts as 0xFF, so the zero byte from the phone is visible as a real write.
    uint8_t buf[4] = {0xFF};
    uint32_t got = 0;
    // The byte that did arrive is handed over first with S_OK, although four were asked for. The
    // failure replaces the end of the stream in the next read.
    ASSERT_EQ(stream->Read(buf, sizeof buf, &got), S_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(stream->Read(buf, sizeof buf, &got), ATC_E_NOTFOUND);
}

TEST_F(CatcTest, ReleasingTheMelodyStreamStopsTheTransfer) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // Carries the result of the worker's write back to the test. Waiting for it at the end also
    // keeps these local variables alive until the worker has used them.
    std::promise<HRESULT> written;
    gPhone.fill[RequestType::ReadRingingTone] = [opened, &written](Request& r) {
        opened.wait();
        const uint8_t byte = 1;
        written.set_value(r.Write(&byte, 1));
    };
    IUnknown* unknown = nullptr;
    ASSERT_EQ(atc_->ATCReadRingingTone(1, &unknown), S_OK);
    // This was the client's one reference, and it is dropped while the worker is still held, so
    // the write is sure to come after it.
    unknown->Release();  // the reader is gone before the worker writes
    gate.set_value();
    // A write without a reader answers with KLV_E_ABORT, which tells the worker to stop the
    // transfer.
    EXPECT_EQ(written.get_future().get(), KLV_E_ABORT);
}

TEST_F(NoConnectionTest, ReadRingingToneWithoutConnectionGivesNoStream) {
    IUnknown* unknown = nullptr;
    EXPECT_EQ(atc_->ATCReadRingingTone(1, &unknown), ATC_E_NOCONNECTION);
    // A failed call must not leave a stream behind that the client would have to release.
    EXPECT_EQ(unknown, nullptr);
}

TEST_F(CatcTest, HandsetFileReadFillsTheStreamAndReturnsTheResult) {
    gPhone.fill[RequestType::ReadRBVelmy] = [](Request& r) {
        const uint8_t data[] = {7, 8, 9};
        r.Write(data, 3);
    };
    IUnknown* unknown = nullptr;
    // Unlike the melody read, this call returns the result of the transfer, and it is given the
    // connection to use as an argument.
    ASSERT_EQ(atc_->ATCReadRBVelmy(u"\\Ringing tone\\a.mid", "mid", &unknown, connection_), S_OK);
    ComPtr<IStream> stream = AsStream(unknown);
    unknown->Release();
    STATSTG stat;
    // The full size of 3 is already there, without a read that would wait for it.
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize, 3u);
    EXPECT_EQ(gPhone.seen[RequestType::ReadRBVelmy].paths[0], u"\\Ringing tone\\a.mid");
    EXPECT_EQ(gPhone.seen[RequestType::ReadRBVelmy].texts[0], "mid");
    EXPECT_EQ(atc_->ATCReadRBVelmy(u"x", "mid", nullptr, connection_), E_INVALIDARG);
}

}  // namespace
}  // namespace fonexor
