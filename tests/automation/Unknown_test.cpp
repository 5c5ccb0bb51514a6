/*
 * Checks the COM object base, its smart pointer and the Guid type. A small class with two
 * interfaces stands in for a real object and reports its destruction through a flag, which lets
 * the tests see when the last reference goes. The Guid tests cover parsing, printing and random
 * ids.
 */
#include "automation/Unknown.h"

#include <gtest/gtest.h>

namespace fonexor {
namespace {

class IFirst : public IUnknown {
  public:
    static const Guid& IID() {
        static constexpr Guid g = Guid::FromString("{11111111-2222-3333-4444-555555555555}");
        return g;
    }
    virtual int First() = 0;
};

class ISecond : public IUnknown {
  public:
    static const Guid& IID() {
        static constexpr Guid g = Guid::FromString("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}");
        return g;
    }
    virtual int Second() = 0;
};

class CBoth : public ComObject<IFirst, ISecond> {
  public:
    // The destructor writes through this pointer, so the flag must outlive the object. The tests
    // declare it before the ComPtr for that reason.
    explicit CBoth(bool* destroyed) : destroyed_(destroyed) {}
    ~CBoth() override { *destroyed_ = true; }
    int First() override { return 1; }
    int Second() override { return 2; }

  private:
    bool* destroyed_;
};

TEST(AComObject, AnswersEachOfItsInterfacesAndCountsReferences) {
    bool destroyed = false;
    ComPtr<CBoth> obj = MakeObject<CBoth>(&destroyed);

    ComPtr<ISecond> second;
    ASSERT_EQ(obj.As(second), S_OK);
    EXPECT_EQ(second->Second(), 2);
    ComPtr<IFirst> first;
    ASSERT_EQ(second.As(first), S_OK);
    EXPECT_EQ(first->First(), 1);

    // The same identity through either interface.
    ComPtr<IUnknown> u1, u2;
    // Each interface derives from IUnknown separately, so a plain cast could give two addresses.
    // Querying must give one, because COM clients compare these pointers to tell objects apart.
    ASSERT_EQ(first.As(u1), S_OK);
    ASSERT_EQ(second.As(u2), S_OK);
    EXPECT_EQ(u1.get(), u2.get());

    obj.reset();
    first.reset();
    u1.reset();
    u2.reset();
    EXPECT_FALSE(destroyed);
    // This is the last reference, held through another interface than the one the object was
    // created with, so both must share one count.
    second.reset();
    EXPECT_TRUE(destroyed);
}

TEST(AComObject, RefusesAnUnknownInterfaceAndClearsTheOutput) {
    bool destroyed = false;
    ComPtr<CBoth> obj = MakeObject<CBoth>(&destroyed);
    // Starts non-null so that the clearing can be seen.
    void* out = &destroyed;
    EXPECT_EQ(obj->QueryInterface(Guid::FromString("{00000000-0000-0000-0000-000000000001}"), &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(obj->QueryInterface(IFirst::IID(), nullptr), E_POINTER);
    // A refused query adds no reference: one Release destroys the object.
    EXPECT_EQ(obj.Detach()->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(AGuid, ParsesAndPrintsTheRegistryForm) {
    auto g = Guid::Parse("{6b29fc40-ca47-1067-b31d-00dd010662da}");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->data1, 0x6B29FC40u);
    EXPECT_EQ(g->data2, 0xCA47);
    EXPECT_EQ(g->data3, 0x1067);
    EXPECT_EQ(g->data4[0], 0xB3);
    EXPECT_EQ(g->data4[7], 0xDA);
    EXPECT_EQ(g->ToString(), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    EXPECT_EQ(Guid::Parse("6B29FC40-CA47-1067-B31D-00DD010662DA"), g);
}

TEST(AGuid, RefusesMalformedText) {
    // Braces may be absent, but an opening one needs its partner, and the hyphens are required.
    for (const char* bad :
         {"", "{}", "6B29FC40CA471067B31D00DD010662DA", "{6B29FC40-CA47-1067-B31D-00DD010662D}",
          "{6B29FC40-CA47-1067-B31D-00DD010662DX}", "{6B29FC40-CA47-1067-B31D-00DD010662DA",
          "6B29FC40-CA47-1067-B31D_00DD010662DA"}) {
        EXPECT_FALSE(Guid::Parse(bad)) << bad;
    }
}

TEST(AGuid, GeneratesDistinctVersionFourIds) {
    Guid a = Guid::Generate(), b = Guid::Generate();
    EXPECT_NE(a, b);
    // The version is the top four bits of data3; the variant is the top two bits of data4[0],
    // binary 10.
    EXPECT_EQ(a.data3 >> 12, 4);
    EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
    EXPECT_FALSE(a.IsNull());
    EXPECT_TRUE(GUID_NULL.IsNull());
}

}  // namespace
}  // namespace fonexor
