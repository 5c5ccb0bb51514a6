/*
 * Checks a nullable UTF-16 string type and its conversions to and from UTF-8 and Windows-1252.
 * Most texts go through a conversion in both directions. Input without a counterpart must still
 * convert, with U+FFFD or '?' standing in for it.
 */
#include "automation/Bstr.h"

#include <gtest/gtest.h>

namespace fonexor {
namespace {

TEST(ABstr, TellsNullFromEmpty) {
    Bstr null;
    Bstr empty(u"");
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_TRUE(null.IsEmpty());
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(null.c_str(), nullptr);
    ASSERT_NE(empty.c_str(), nullptr);
    // Equality tells the two apart although IsEmpty() is true for both, so only IsNull() or a
    // comparison shows the difference.
    EXPECT_NE(null, empty);
    EXPECT_EQ(Bstr(static_cast<const char16_t*>(nullptr)), null);
}

TEST(ABstr, RoundTripsUtf8IncludingCharactersOutsideTheBasicPlane) {
    const std::string texts[] = {"", "COM3", "Grüße", "Ω≈ç", "emoji \xF0\x9F\x93\xB1 phone"};
    for (const std::string& t : texts) {
        EXPECT_EQ(Bstr::FromUtf8(t).ToUtf8(), t);
    }
    EXPECT_EQ(Bstr::FromUtf8("\xF0\x9F\x93\xB1").Length(), 2u);  // a surrogate pair
}

TEST(ABstr, ReplacesMalformedUtf8) {
    struct Case {
        const char* in;
        std::u16string out;
    } cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xE2\x82", u"\uFFFD\uFFFD"},            // truncated
    };
    // Each malformed byte in these cases gives its own U+FFFD, so the cut-off pair E2 82 gives
    // two, not one for the whole sequence.
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    }
    EXPECT_EQ(Utf16ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");  // lone surrogate
}

TEST(ABstr, ConvertsToAndFromTheWindows1252Page) {
    struct Case {
        std::string cp1252;
        std::u16string utf16;
    } cases[] = {
        {"abc", u"abc"},
        {"\x80", u"\u20AC"},  // euro sign
        {"\x9F", u"\u0178"},  // Y with diaeresis
        {"\xE4\xFC", u"äü"},
        {"\x81\x8D\x8F\x90\x9D", u"\x81\x8D\x8F\x90\x9D"},  // unassigned bytes stay C1 controls
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bstr::From1252(c.cp1252).View(), c.utf16);
        EXPECT_EQ(Bstr(c.utf16).To1252(), c.cp1252);
    }
    // Outside the page: one '?' per character, a surrogate pair counting as one.
    EXPECT_EQ(Bstr(u"Ω\u0080x\U0001F4F1").To1252(), "??x?");
}

}  // namespace
}  // namespace fonexor
