// IATC end to end inside the process: the object binds to the pool's connection, whose worker
// talks to the simulator over its pty.

#include <gtest/gtest.h>

#include "automation/Bstr.h"
#include "automation/ErrorInfo.h"
#include "connection/CPhysicalConnection.h"
#include "objects/CATC.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

constexpr const char* kState = R"({
  "identity": {"model": "TX10", "manufacturer": "TEVRANO", "imei": "350000000000123",
               "firmware": "31"},
  "battery": {"status": 0, "charge": 72}
})";

class CatcWithPhone : public ::testing::Test {
  protected:
    void SetUp() override {
        sim.start();
        PortMapEntry entry;
        entry.device = sim.linkPath();
        entry.linesSocket = sim.linesSocket();
        SettingsStore store = SettingsStore::FromEnvironment();
        ASSERT_EQ(WritePort(store, "COM4", entry), SettingsStatus::Ok);
        atc = CATC::Create();
        ASSERT_EQ(atc->ATCSelectPort(Bstr(u"COM4")), S_OK);
    }
    void TearDown() override {
        atc.reset();
        CPhysicalConnection::ClearConnectionPool();
    }

    test::ScopedConfigDir config;
    test::PhoneSimProcess sim{
        {.persona = "gsm", .stateJson = kState, .faults = {"error +CBC cme 11"}}};
    ComPtr<CATC> atc;
};

TEST_F(CatcWithPhone, ReadsTheIdentityOfThePhone) {
    Bstr manufacturer, model, imei, firmware;
    int32_t charge = -1;
    ASSERT_EQ(atc->ATCGetMobileManufacturer(&manufacturer), S_OK);
    EXPECT_EQ(manufacturer.ToUtf8(), "TEVRANO");
    ASSERT_EQ(atc->ATCGetMobileType(&model), S_OK);
    EXPECT_EQ(model.ToUtf8(), "TX10");
    ASSERT_EQ(atc->ATCGetIMEI(&imei), S_OK);
    EXPECT_EQ(imei.ToUtf8(), "350000000000123");
    // The charge query is refused by this phone (SIM PIN wanted), so the combined call fails
    // as a whole and writes nothing.
    EXPECT_EQ(atc->ATCGetMobileInfo(&manufacturer, &model, &imei, &firmware, &charge),
              ATC_E_SIM_PINREQUIRED);
    EXPECT_EQ(charge, -1);
}

TEST_F(CatcWithPhone, APhoneErrorCarriesTheTextOfTheChosenLanguage) {
    ASSERT_EQ(atc->ATCSetLanguage(1031), S_OK);
    int32_t charge = -1;
    ClearErrorInfo();
    EXPECT_EQ(atc->ATCGetCharge(&charge), ATC_E_SIM_PINREQUIRED);
    std::optional<ErrorInfo> info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description.ToUtf8(), "Bitte PIN eingeben.");
    EXPECT_EQ(info->guid, IATC::IID());

    ASSERT_EQ(atc->ATCSetLanguage(1033), S_OK);
    Bstr text;
    ASSERT_EQ(atc->ATCGetErrorMessage(ATC_E_NOTFOUND, &text), S_OK);
    EXPECT_EQ(text.ToUtf8(), "No entry found.");
    EXPECT_EQ(atc->ATCSetLanguage(2052), E_INVALIDARG);
}

}  // namespace
}  // namespace fonexor
