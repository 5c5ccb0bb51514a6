/*
 * Checks how a phone's final error line becomes the result a caller gets. Whole replies pass
 * through ParsePhoneErrorCode, which finds the number, and MapPhoneError, which turns it into an
 * HRESULT. The remaining tests give numbers straight to MapPhoneError, compare it with the error
 * table, and check which numbers count as known.
 */
#include "at/AtErrorMap.h"

#include <gtest/gtest.h>

#include "at/AtText.h"

namespace fonexor {
namespace {

// A final error line as the phone sends it, and the result the caller gets.
struct MappingCase {
    const char* reply;
    HRESULT expected;
};

// The prefix matters as well as the number: 21 after +CME is an invalid index, but after +CMS it
// is a rejected transfer. Numbers without a result of their own, such as 6 and 999, and the bare
// ERROR end as ATC_E_PHONEFAILURE.
const MappingCase kReplies[] = {
    {"\r\n+CME ERROR: 1\r\n", ATC_E_NOCONNECTION},
    {"\r\n+CME ERROR: 3\r\n", ATC_E_OPERATION_NOT_ALLOWED},
    {"\r\n+CME ERROR: 10\r\n", ATC_E_SIM_NOTINSERTED},
    {"\r\n+CME ERROR: 16\r\n", ATC_E_INCORRECTPASSWORD},
    {"\r\n+CME ERROR: 17\r\n", ATC_E_SIM_PIN2REQUIRED},
    {"\r\n+CME ERROR: 20\r\n", ATC_E_MEMORYFULL},
    {"\r\n+CME ERROR: 21\r\n", ATC_E_INVALIDINDEX},
    {"\r\n+CME ERROR: 22\r\n", ATC_E_NOTFOUND},
    {"\r\n+CME ERROR: 31\r\n", ATC_E_NETWORKTIMEOUT},
    {"\r\n+CME ERROR: 515\r\n", ATC_E_PHONEBUSY},
    {"\r\n+CME ERROR: 560\r\n", ATC_E_FEATUREPUKREQUIRED},
    {"\r\n+CME ERROR: 999\r\n", ATC_E_PHONEFAILURE},
    {"\r\n+CME ERROR: 6\r\n", ATC_E_PHONEFAILURE},
    {"\r\n+CMS ERROR: 1\r\n", ATC_E_UNASSIGNED_NUMBER},
    {"\r\n+CMS ERROR: 21\r\n", ATC_E_SM_TRANSFER_REJECTED},
    {"\r\n+CMS ERROR: 304\r\n", ATC_E_INVALIDPDU},
    {"\r\n+CMS ERROR: 321\r\n", ATC_E_INVALIDINDEX},
    {"\r\n+CMS ERROR: 322\r\n", ATC_E_MEMORYFULL},
    {"\r\n+CMS ERROR: 330\r\n", ATC_E_SMSCUNKNOWN},
    {"\r\n+CMS ERROR: 500\r\n", ATC_E_CMS_UNKNOWN_ERROR},
    {"\r\nERROR\r\n", ATC_E_PHONEFAILURE},
    // An unsolicited line before the error must not lend its number.
    {"\r\n+CMTI: \"SM\",3\r\n\r\n+CME ERROR: 10\r\n", ATC_E_SIM_NOTINSERTED},
    {"\r\n+CPBR: 1,\"x\",129,\"a:b\"\r\n+CMS ERROR: 322\r\n", ATC_E_MEMORYFULL},
};

TEST(PhoneErrorMapping, MapsEveryFinalErrorLineToItsResult) {
    for (const auto& c : kReplies)
        EXPECT_EQ(MapPhoneError(ParsePhoneErrorCode(c.reply)), c.expected) << c.reply;
}

TEST(PhoneErrorMapping, EachTableValueIsTheBasePlusTheNumberExceptTheMemoryCodes) {
    for (const auto& e : PhoneErrorTable()) {
        // These two share the results of 21 and 20, invalid index and memory full, so the
        // base-plus-number rule does not hold for them. They are checked after the loop.
        if (e.phoneError == 321 || e.phoneError == 322) continue;
        EXPECT_EQ(e.code, ATC_E_PHONEFAILURE + e.phoneError) << e.phoneError;
        EXPECT_EQ(MapPhoneError(e.phoneError), e.code);
    }
    EXPECT_EQ(MapPhoneError(321), ATC_E_PHONEFAILURE + 21);
    EXPECT_EQ(MapPhoneError(322), ATC_E_PHONEFAILURE + 20);
}

TEST(PhoneErrorMapping, KeepsOnlyThreeStoredResults) {
    EXPECT_EQ(MapPhoneError(kNoPhoneError), S_OK);
    EXPECT_EQ(MapPhoneError(KLV_E_NOCONNECTION), KLV_E_NOCONNECTION);
    EXPECT_EQ(MapPhoneError(ATC_E_INVALIDPHONEBOOKTYPE), ATC_E_INVALIDPHONEBOOKTYPE);
    EXPECT_EQ(MapPhoneError(ATC_E_INVALIDMEMORYTYPE), ATC_E_INVALIDMEMORYTYPE);
    EXPECT_EQ(MapPhoneError(KLV_E_TIMEOUT), ATC_E_PHONEFAILURE);
    EXPECT_EQ(MapPhoneError(E_FAIL), ATC_E_PHONEFAILURE);
    // 0 is a phone error number in its own right, so it must not read as success; the absence of
    // an error has its own marker, kNoPhoneError.
    EXPECT_EQ(MapPhoneError(0), ATC_E_PHONEFAILURE);
}

TEST(PhoneErrorMapping, KnowsTheNumbersPhonesReport) {
    for (int32_t n : {0,
                      1,
                      5,
                      10,
                      18,
                      20,
                      27,
                      30,
                      31,
                      95,
                      304,
                      305,
                      321,
                      322,
                      330,
                      500,
                      512,
                      515,
                      550,
                      560,
                      kNoPhoneError,
                      KLV_E_NOCONNECTION})
        EXPECT_TRUE(IsKnownPhoneError(n)) << n;
    // Many of these sit right beside a known number, such as 303 and 306 around 304 and 305. 769
    // and 770 are the numbers that the final-line parser gives to +CMS errors 1 and 21, and they
    // do not count as known here.
    for (int32_t n : {6, 9, 19, 28, 32, 96, 303, 306, 501, 516, 549, 561, 769, 770, 999,
                      static_cast<int32_t>(E_FAIL)})
        EXPECT_FALSE(IsKnownPhoneError(n)) << n;
}

}  // namespace
}  // namespace fonexor
