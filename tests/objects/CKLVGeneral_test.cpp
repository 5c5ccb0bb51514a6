/*
 * Checks the general object while the connection pool is empty: a request fails and publishes an
 * error record, whereas the state query, argument checks and port reset give their answers without
 * a phone. The fixture empties the pool and clears the error record before each test, so a record
 * found later stems from the calls under test. The beep test uses no fixture and reads a static
 * switch of the connection class.
 */
#include "objects/CKLVGeneral.h"

#include <gtest/gtest.h>

#include "automation/Bstr.h"
#include "automation/ErrorInfo.h"
#include "connection/CPhysicalConnection.h"
#include "core/ExeModule.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

// With no phone connection in the pool.
class AGeneralObjectWithoutAPhone : public ::testing::Test {
  protected:
    void SetUp() override {
        CPhysicalConnection::ClearConnectionPool();
        ClearErrorInfo();
    }
    test::ScopedConfigDir config;
    ComPtr<CKLVGeneral> general = CKLVGeneral::Create();
};

TEST_F(AGeneralObjectWithoutAPhone, ReportsNoConnectionForRequestsWithTheGeneralText) {
    Bstr imei;
    EXPECT_EQ(general->GetIMEI(&imei), KLV_E_NOCONNECTION);
    std::optional<ErrorInfo> record = GetErrorInfo();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->guid, IKLVGeneral::IID());
    EXPECT_EQ(record->description.ToUtf8(),
              "There is no connection. Reconnect to the mobile telephone and try again.");
    EXPECT_TRUE(imei.IsNull()) << "outputs stay untouched on failure";
}

TEST_F(AGeneralObjectWithoutAPhone, AnswersDisconnectedWithoutAskingAnyone) {
    // Starts at 5 so that the 0 written by the call can be told from an untouched variable.
    int32_t state = 5;
    EXPECT_EQ(general->GetConnectionState(&state), S_OK);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(general->GetConnectionState(nullptr), E_INVALIDARG);
}

TEST_F(AGeneralObjectWithoutAPhone, ChecksArgumentsWithoutPublishingAnything) {
    struct Case {
        const char* what;
        HRESULT got;
        HRESULT expected;
    } cases[] = {
        {"SetPort(null)", general->SetPort(Bstr()), E_POINTER},
        {"SetPort(\"\")", general->SetPort(Bstr(u"")), E_INVALIDARG},
        {"GetIMEI(null)", general->GetIMEI(nullptr), E_POINTER},
        {"GetCharge(null)", general->GetCharge(nullptr), E_INVALIDARG},
        {"GetMobileInfo(one null)",
         general->GetMobileInfo(nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // The calls already ran while the array was being initialised, so this looks at what they left
    // behind.
    EXPECT_FALSE(GetErrorInfo());
}

TEST_F(AGeneralObjectWithoutAPhone, RefusesSuspendAndResumeAndKeepsTheLockCount) {
    int32_t locks = ExeModule::Instance().LockCount();
    EXPECT_EQ(general->SuspendConnection(), E_ABORT);
    EXPECT_EQ(general->ResumeConnection(), E_ABORT);
    EXPECT_EQ(ExeModule::Instance().LockCount(), locks);
    EXPECT_EQ(general->ResetPort(Bstr(u"COM9")), S_OK);
}

TEST(AGeneralObject, SwitchesTheConnectionBeepOnOnlyForVariantTrue) {
    test::ScopedConfigDir config;
    ComPtr<CKLVGeneral> general = CKLVGeneral::Create();
    // VARIANT_TRUE is -1, so 1 and -2 are nonzero and still have to give false. The true value
    // comes first, which means the following 1 has to switch the beep off, not just leave it off.
    for (VariantBool value : {VARIANT_TRUE, VariantBool{1}, VARIANT_FALSE, VariantBool{-2}}) {
        ASSERT_EQ(general->SetConnectionBeep(value), S_OK);
        EXPECT_EQ(CPhysicalConnection::IsConnectionBeep(), value == VARIANT_TRUE) << value;
    }
}

}  // namespace
}  // namespace fonexor
