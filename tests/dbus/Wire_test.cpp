/*
 * Round-trips automation values through sealed D-Bus messages and checks the names and signatures
 * used on the bus. The fixture opens one connection for the whole suite; its tests build a message
 * on that connection, append to it and, where they read it back, seal it first, with no sending
 * involved. Malformed messages are put together by hand, so that the reader is tested apart from
 * the writer. The tests of names and signatures need no bus.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "dbus/BusConnection.h"
#include "dbus/DBusNames.h"
#include "dbus/FonexorClient.h"
#include "dbus/VariantWire.h"
#include "support/PrivateBus.h"
#include "support/ScopedConfigDir.h"

namespace fonexor::dbus {
namespace {

// Messages need a connected bus to be sealed and read back.
class AWire : public ::testing::Test {
  protected:
    // The order counts: the configuration folder and the running bus must be there before the
    // session connection is opened. release() hands the connection to a raw static pointer, so
    // TearDownTestSuite has to delete it.
    static void SetUpTestSuite() {
        config = new test::ScopedConfigDir();
        bus = new test::PrivateBus();
        bus->start();
        std::string error;
        connection = BusConnection::Open(BusKind::Session, error).release();
    }
    // Reverse of the set-up order, so that the connection closes while its bus still runs.
    static void TearDownTestSuite() {
        delete connection;
        delete bus;
        delete config;
    }
    MessageRef NewMessage() {
        MessageRef m;
        // Destination, path, interface and member only have to be well-formed, since the message
        // is never sent.
        sd_bus_message_new_method_call(connection->Bus(), m.put(), "a.b", "/a", "a.b", "M");
        return m;
    }
    // sd-bus reads only sealed messages, and nothing can be appended after sealing. The cookie 1
    // takes the place of the serial number that sending would assign; the rewind puts the read
    // position back at the start.
    static void Seal(sd_bus_message* m) {
        ASSERT_GE(sd_bus_message_seal(m, 1, 0), 0);
        ASSERT_GE(sd_bus_message_rewind(m, 1), 0);
    }
    static test::ScopedConfigDir* config;
    static test::PrivateBus* bus;
    static BusConnection* connection;
};
test::ScopedConfigDir* AWire::config = nullptr;
test::PrivateBus* AWire::bus = nullptr;
BusConnection* AWire::connection = nullptr;

// Builds 2 rows by 3 columns; each bound is given as count, then lower bound. Column 1 holds text
// and the others dates, so with r = 1 the cells are 45001.5, "x1", 45001.5. Unequal sizes and
// lower bounds make swapped dimensions show.
Variant Table(int32_t lb1, int32_t lb2) {
    auto a = SafeArray::Create(VT_VARIANT, {{2, lb1}, {3, lb2}});
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 3; ++c)
            a->PutElement({lb1 + r, lb2 + c}, c == 1 ? Variant::Text("x" + std::to_string(r))
                                                     : Variant::Date(45000.5 + r));
    return Variant(std::move(*a));
}

TEST_F(AWire, CarriesEveryVariantShapeUnchanged) {
    // The I4 value is 0x80042016 read as a signed number, so a result code has to keep its sign.
    // The arrays cover bytes, no bytes, mixed cells, no rows and a lower bound of 5.
    const std::vector<Variant> values = {
        Variant(),
        Variant::Null(),
        Variant::I2(-7),
        Variant::I4(-2147213290),
        Variant::R8(2.5),
        Variant::Date(45000.25),
        Variant::Text("Grüße"),
        Variant::Missing(),
        Variant::Bool(true),
        Variant::UI1(200),
        Variant(SafeArray::FromBytes(std::vector<uint8_t>{0, 1, 2, 255})),
        Variant(SafeArray::FromBytes(std::vector<uint8_t>{})),
        Table(1, 0),
        Variant(*SafeArray::Create(VT_VARIANT, {{0, 0}, {8, 0}})),  // an empty listing: 0 x 8
        Variant(*SafeArray::Create(VT_I4, {{3, 5}})),
    };
    for (size_t i = 0; i < values.size(); ++i) {
        MessageRef m = NewMessage();
        ASSERT_GE(AppendVariant(m.get(), values[i]), 0) << i;
        Seal(m.get());
        Variant back;
        ASSERT_GT(ReadVariant(m.get(), back), 0) << i;
        EXPECT_EQ(back.vt(), values[i].vt()) << i;
        EXPECT_TRUE(back == values[i]) << i;
    }
}

TEST_F(AWire, CarriesANullStringAsAnEmptyOne) {
    MessageRef m = NewMessage();
    ASSERT_GE(AppendVariant(m.get(), Variant(Bstr())), 0);
    Seal(m.get());
    Variant back;
    ASSERT_GT(ReadVariant(m.get(), back), 0);
    EXPECT_EQ(back.vt(), VT_BSTR);
    EXPECT_FALSE(back.bstr().IsNull());
    EXPECT_TRUE(back.bstr().IsEmpty());
}

TEST_F(AWire, RefusesMalformedVariantsInsteadOfGuessing) {
    // Built by hand, as a careless or hostile client could send them.
    auto shortArray = [](sd_bus_message* m) {  // bounds say 3 elements, 2 follow
        // The outer q is the type tag, 0x2003 being VT_ARRAY with VT_I4. Inside, one bound follows
        // as lower bound 0 and count 3, the reverse of the order SafeArray::Create takes, and then
        // an "ai" of two elements.
        return sd_bus_message_append(m, "(qv)", 0x2003, "(a(iu)v)", 1, 0, 3u, "ai", 2, 1, 2);
    };
    auto longArray = [](sd_bus_message* m) {  // bounds say 1 element, 2 follow
        return sd_bus_message_append(m, "(qv)", 0x2003, "(a(iu)v)", 1, 0, 1u, "ai", 2, 1, 2);
    };
    auto wrongPayload = [](sd_bus_message* m) {  // VT_I4 tag with a text value
        return sd_bus_message_append(m, "(qv)", 3, "s", "five");
    };
    auto interfacePointer = [](sd_bus_message* m) {  // VT_UNKNOWN has no wire form
        return sd_bus_message_append(m, "(qv)", 13, "y", 0);
    };
    // The lambdas capture nothing, so they convert to plain function pointers.
    int (*cases[])(sd_bus_message*) = {shortArray, longArray, wrongPayload, interfacePointer};
    for (size_t i = 0; i < std::size(cases); ++i) {
        MessageRef m = NewMessage();
        // Building the message must succeed, so that the failure expected below can only come from
        // ReadVariant.
        ASSERT_GE(cases[i](m.get()), 0) << i;
        Seal(m.get());
        Variant back;
        EXPECT_LT(ReadVariant(m.get(), back), 0) << i;
    }
    // The client refuses what it cannot describe, and nesting deeper than any interface uses
    // ends in an error rather than a stack overflow.
    MessageRef m = NewMessage();
    EXPECT_LT(AppendJson(m.get(), ArgKind::Variant,
                         Json::parse(R"({"vt":8204,"bounds":[[0,3]],"values":[1,2]})")),
              0);
    Json deep = Json::parse(R"({"vt":8204,"bounds":[[0,1]],"values":[1]})");
    // 8204 is VT_ARRAY with VT_VARIANT; each round makes the array built so far an element of a
    // new one.
    for (int i = 0; i < 20; ++i)
        deep = Json{{"vt", 8204}, {"bounds", {{0, 1}}}, {"values", {deep}}};
    EXPECT_LT(AppendJson(m.get(), ArgKind::Variant, deep), 0);
}

TEST_F(AWire, RefusesTextTheBusCannotCarry) {
    MessageRef m = NewMessage();
    // The explicit length 3 keeps the NUL inside the string; D-Bus strings cannot contain one.
    EXPECT_LT(AppendBstr(m.get(), Bstr(std::u16string(u"a\0b", 3))), 0);
}

TEST(TheBusNames, DeriveSignaturesFromTheTypeLibrary) {
    struct Case {
        const char* iface;
        const char* method;
        const char* in;
        const char* out;
    } cases[] = {
        {"IKLVGeneral", "GetCommPorts", "i", "isi"},
        {"IKLVGeneral", "SetConnectionBeep", "n", "i"},
        {"IKLVVolume", "GetEntries", "sn", "i(qv)"},
        {"IKLVVolume", "PutFile", "s(ha{sv})i", "i"},
        {"IKLVVolume", "SetTime", "sddd", "i"},
        {"IIrmc", "IrmcConnect", "uin", "iin"},
        {"IATC", "ATCReadPhonebookEntries", "i(qv)ii", "i(qv)"},
        {"IATC", "ATCMSGGetFirst", "(qv)in", "i(qv)iii"},
        {"IATC", "AddPhoneChangeNotification", "o", "ii"},
        {"IATC", "ATCSetLanguage", "q", "i"},
    };
    // A variant appears as (qv), the same tag and payload pair that the hand-built messages above
    // use.
    for (const Case& c : cases) {
        const MethodInfo* m = FindInterface(c.iface)->findMethod(c.method);
        ASSERT_TRUE(m) << c.method;
        EXPECT_EQ(InputSignature(*m), c.in) << c.method;
        EXPECT_EQ(OutputSignature(*m), c.out) << c.method;
    }
}

TEST(TheBusNames, NameErrorsByTheirSymbolAndReadThemBack) {
    // The last code has no symbol, so its name carries the hex digits and must still lead back to
    // the same number.
    for (HRESULT hr : {ATC_E_NOTFOUND, E_INVALIDARG, KLV_E_NOCONNECTION, MakeHResult(0x80042099)}) {
        HRESULT back = S_OK;
        ASSERT_TRUE(CodeFromErrorName(ErrorName(hr), &back)) << ErrorName(hr);
        EXPECT_EQ(back, hr);
    }
    EXPECT_EQ(ErrorName(ATC_E_NOTFOUND), "com.tevrano.Fonexor.Error.ATC_E_NOTFOUND");
    EXPECT_EQ(ErrorName(MakeHResult(0x80042099)), "com.tevrano.Fonexor.Error.HR_80042099");
    HRESULT ignored;
    EXPECT_FALSE(CodeFromErrorName("org.freedesktop.DBus.Error.Failed", &ignored));
}

}  // namespace
}  // namespace fonexor::dbus
