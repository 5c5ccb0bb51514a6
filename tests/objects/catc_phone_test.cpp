// IATC end to end inside the process: the object binds to the pool's connection, whose worker
// talks to the simulator over its pty.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "automation/Bstr.h"
#include "automation/ErrorInfo.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "connection/CPhysicalConnection.h"
#include "objects/CATC.h"
#include "objects/RecordingPhoneSink.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

// One message per state the listing test needs: index 1 has stored status 1 and index 4 has stored
// status 0. Their PDUs begin with different bytes, 00 and 07, so the test can tell whose data it
// was handed.
constexpr const char* kState = R"({
  "identity": {"model": "TX10", "manufacturer": "TEVRANO", "imei": "350000000000123",
               "firmware": "31"},
  "battery": {"status": 0, "charge": 72},
  "messages": {"SM": {"size": 20, "messages": [
    {"index": 1, "status": 1, "pdu": "0011000B916407281553F80000AA0AE8329BFD4697D9EC37"},
    {"index": 4, "status": 0, "pdu": "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07"}
  ]}}
})";

class CatcWithPhone : public ::testing::Test {
  protected:
    // The order matters: the simulator is started before its paths are used, and the port entry
    // must be stored before ATCSelectPort looks up COM4.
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
    // Lets go of the object, then of the pooled connection, while the simulator still exists; sim
    // is a member and is destroyed after TearDown.
    void TearDown() override {
        atc.reset();
        CPhysicalConnection::ClearConnectionPool();
    }

    test::ScopedConfigDir config;
    // The fault entry makes the charge query fail, which the tests see as ATC_E_SIM_PINREQUIRED.
    // The charge of 72 in the state text is therefore not what they read.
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
    // 1031 is the Windows language id for German and 1033 the one for US English.
    ASSERT_EQ(atc->ATCSetLanguage(1031), S_OK);
    int32_t charge = -1;
    // Drops any older record, so the one read below belongs to the charge query.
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

TEST_F(CatcWithPhone, ListsTheStoredMessagesStepByStep) {
    constexpr int32_t kAllOnSim = 100 | 0x10000;  // SM_ALL in SM_SM
    Variant item;
    int32_t status = 0, index = 0, storage = 0;
    ASSERT_EQ(atc->ATCMSGGetFirst(&item, &status, &index, &storage, kAllOnSim, 0), S_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(status, 1);  // read
    EXPECT_EQ(storage, 0x10000);
    ASSERT_TRUE(item.array());
    // The PDU text of index 1 has 48 hex digits, which makes 24 bytes.
    EXPECT_EQ(item.array()->Bytes().size(), 24u);
    EXPECT_EQ(item.array()->Bytes()[0], 0x00);

    ASSERT_EQ(atc->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), S_OK);
    EXPECT_EQ(index, 4);
    // The stored status 0 is reported as 3, while the stored status 1 of the first message came
    // back as 1.
    EXPECT_EQ(status, 3);  // received, unread
    ASSERT_TRUE(item.array());
    EXPECT_EQ(item.array()->Bytes()[0], 0x07);

    // The end of the listing also returns S_OK, so the untouched index is what shows that no
    // message was delivered. That call closes the listing, and the one after it needs a new
    // ATCMSGGetFirst.
    index = -1;
    EXPECT_EQ(atc->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), S_OK);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(atc->ATCMSGGetNext(&item, &status, &index, &storage, 0, 0), ATC_E_MISSING_INITCALL);
}

TEST_F(CatcWithPhone, ASinkHearsThePhoneAndItsRemovalEndsTheWatch) {
    ComPtr<test::RecordingPhoneSink> sink = MakeObject<test::RecordingPhoneSink>();
    int32_t token = 0;
    ASSERT_EQ(atc->AddPhoneChangeNotification(sink.get(), &token), S_OK);
    // Holding the connection here allows the watch to be queried again after the sink has been
    // removed.
    std::shared_ptr<CPhysicalConnection> connection = CPhysicalConnection::GetConnection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->IsPhoneWatchRunning());
    // The text comes from another thread, and front() below needs at least one entry.
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_FALSE(sink->Texts().front().empty());
    EXPECT_EQ(atc->RemovePhoneChangeNotification(token), S_OK);
    EXPECT_FALSE(connection->IsPhoneWatchRunning());
}

}  // namespace
}  // namespace fonexor
