/*
 * Checks Variant and SafeArray through what a caller sees: the HRESULT of a call and the value
 * read back. The two types nest, since a variant can own an array whose elements are variants, so
 * copying, comparing and converting are tried on both levels. Conversion runs from a table of
 * cases, and typed arrays are then shown to refuse the same kinds of value with the same codes.
 * Each test builds its own objects, so their order does not matter.
 */
#include "automation/Variant.h"

#include <gtest/gtest.h>

#include "automation/SafeArray.h"

namespace fonexor {
namespace {

TEST(AVariant, CopiesStringsAndArraysDeeply) {
    SafeArray table = SafeArray::VariantTable(2, 3);
    ASSERT_EQ(table.PutElement({1, 2}, Variant(Bstr(u"Ann"))), S_OK);
    Variant a(std::move(table));
    Variant b = a;
    // Written through b only: if the copy shared its storage with a, the read below would give 7
    // instead of the text.
    ASSERT_EQ(b.array()->PutElement({1, 2}, Variant::I4(7)), S_OK);
    Variant cell;
    ASSERT_EQ(a.array()->GetElement({1, 2}, cell), S_OK);
    EXPECT_EQ(cell, Variant(Bstr(u"Ann")));
    EXPECT_EQ(a.vt(), VT_ARRAY | VT_VARIANT);
    EXPECT_NE(a, b);
}

TEST(AVariant, MarksALeftOutArgumentAsMissing) {
    EXPECT_TRUE(Variant::Missing().IsMissing());
    EXPECT_EQ(Variant::Missing().vt(), VT_ERROR);
    // Holding an error is not enough to count as left out, and neither is being empty.
    EXPECT_FALSE(Variant::Error(E_FAIL).IsMissing());
    EXPECT_FALSE(Variant().IsMissing());
}

TEST(AVariant, ChangesTypeLikeAutomationCoercion) {
    // `out` counts only where `hr` is a success; the failing rows carry an empty variant as
    // filler. An empty variant converts to 0, but Null and empty text are mismatches. True becomes
    // -1, not 1.
    struct Case {
        Variant in;
        VARTYPE to;
        HRESULT hr;
        Variant out;
    } cases[] = {
        {Variant::I2(-5), VT_I4, S_OK, Variant::I4(-5)},
        {Variant::R8(2.5), VT_I4, S_OK, Variant::I4(2)},  // half to even
        {Variant::R8(3.5), VT_I4, S_OK, Variant::I4(4)},
        {Variant::I4(70000), VT_I2, DISP_E_OVERFLOW, Variant()},
        {Variant::I4(256), VT_UI1, DISP_E_OVERFLOW, Variant()},
        {Variant::I4(-1), VT_UI1, DISP_E_OVERFLOW, Variant()},
        {Variant::Text(" 42 "), VT_I4, S_OK, Variant::I4(42)},
        {Variant::Text("4x"), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
        {Variant::Text(""), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
        {Variant::I4(3), VT_BOOL, S_OK, Variant::Bool(true)},
        {Variant::Bool(true), VT_I4, S_OK, Variant::I4(-1)},
        {Variant::Text("False"), VT_BOOL, S_OK, Variant::Bool(false)},
        {Variant::I4(115200), VT_BSTR, S_OK, Variant::Text("115200")},
        {Variant(), VT_I4, S_OK, Variant::I4(0)},
        {Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
        {Variant::Missing(), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
        {Variant(SafeArray::FromBytes(std::vector<uint8_t>{1})), VT_I4, DISP_E_TYPEMISMATCH,
         Variant()},
    };
    for (const Case& c : cases) {
        Variant out;
        EXPECT_EQ(c.in.ChangeType(c.to, out), c.hr) << "from vt " << c.in.vt() << " to " << c.to;
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(out, c.out) << "from vt " << c.in.vt() << " to " << c.to;
        }
    }
}

TEST(ASafeArray, KeepsBoundsPerDimensionAndChecksIndices) {
    // Each pair is element count, then lower bound: {3, 1} spans 1 to 3 and {2, -1} spans -1 to 0.
    // Dimensions are numbered from 1, so 0 and 3 are refused below.
    auto a = SafeArray::Create(VT_VARIANT, {{3, 1}, {2, -1}});
    ASSERT_TRUE(a);
    int32_t lb = 0, ub = 0;
    ASSERT_EQ(a->GetLBound(1, &lb), S_OK);
    ASSERT_EQ(a->GetUBound(1, &ub), S_OK);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 3);
    ASSERT_EQ(a->GetLBound(2, &lb), S_OK);
    ASSERT_EQ(a->GetUBound(2, &ub), S_OK);
    EXPECT_EQ(lb, -1);
    EXPECT_EQ(ub, 0);
    EXPECT_EQ(a->GetLBound(3, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(a->GetLBound(0, &lb), DISP_E_BADINDEX);
    Variant v;
    EXPECT_EQ(a->GetElement({0, 0}, v), DISP_E_BADINDEX);
    EXPECT_EQ(a->GetElement({4, 0}, v), DISP_E_BADINDEX);
    EXPECT_EQ(a->GetElement({1, 1}, v), DISP_E_BADINDEX);
    EXPECT_EQ(a->GetElement({1}, v), DISP_E_BADINDEX);  // wrong number of indices
    // The first index varies fastest in the flat order.
    ASSERT_EQ(a->PutElement({2, 0}, Variant::I4(9)), S_OK);
    // Offsets count from the lower bounds: (2 - 1) + (0 + 1) * 3 = 4, the fifth of six elements.
    EXPECT_EQ(a->Elements()[(2 - 1) + (0 - -1) * 3], Variant::I4(9));
}

TEST(ASafeArray, CoercesIntoTypedArraysAndKeepsBytesFlat) {
    auto bytes = SafeArray::Create(VT_UI1, {{4, 0}});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->PutElement({2}, Variant::I4(0x8a)), S_OK);
    EXPECT_EQ(bytes->PutElement({3}, Variant::I4(300)), DISP_E_OVERFLOW);
    EXPECT_EQ(bytes->PutElement({1}, Variant::Text("x")), DISP_E_TYPEMISMATCH);
    // The two refused writes left their bytes at the initial zero.
    EXPECT_EQ(bytes->Bytes(), (std::vector<uint8_t>{0, 0, 0x8a, 0}));
    Variant v;
    ASSERT_EQ(bytes->GetElement({2}, v), S_OK);
    // The element comes back in the array's type, not as the I4 that was put in.
    EXPECT_EQ(v, Variant::UI1(0x8a));
}

TEST(ASafeArray, RefusesUnsupportedShapes) {
    EXPECT_FALSE(SafeArray::Create(VT_VARIANT, {}));
    EXPECT_FALSE(SafeArray::Create(VT_VARIANT, {{1, 0}, {1, 0}, {1, 0}}));
    EXPECT_FALSE(SafeArray::Create(VT_UNKNOWN, {{1, 0}}));
    EXPECT_FALSE(SafeArray::Create(VT_UI1, {{2, INT32_MAX}}));  // last index beyond 32 bits
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and pass for the empty array allowed
    // below.
    EXPECT_FALSE(SafeArray::Create(VT_UI1, {{0x10000, 0}, {0x10000, 0}}));  // too large
    auto empty = SafeArray::Create(VT_UI1, {{0, 0}});
    ASSERT_TRUE(empty);
    int32_t ub = 0;
    ASSERT_EQ(empty->GetUBound(1, &ub), S_OK);
    EXPECT_EQ(ub, -1);
}

}  // namespace
}  // namespace fonexor
