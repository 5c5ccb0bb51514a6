/*
 * Checks the server object from the outside, with its inner objects supplied or withheld through
 * the class registry. With nothing registered, the forwarding calls must answer with a
 * no-connection code; with a mock registered, arguments and results must pass through unchanged.
 * Classes have to be registered before the server is created, because it picks up its inner
 * objects from the registry. The rest covers interface identity, the handover to the conversion
 * server and the module lock.
 */
#include "core/CFonexor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ClassRegistry.h"
#include "support/MockAtc.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

using ::testing::_;
using ::testing::Return;

using test::MockAtc;

// Notes which setters the server calls, and in what order. The log belongs to the test and is held
// by plain pointer, so it has to outlive this object.
class RecordingConversionServer : public ComObject<IConversionServer> {
  public:
    explicit RecordingConversionServer(std::vector<std::string>* log) : log_(log) {}
    HRESULT SetIATC(IUnknown* p) override { return Note("SetIATC", p); }
    HRESULT SetIKLVVolume(IUnknown* p) override { return Note("SetIKLVVolume", p); }
    HRESULT SetIIrmc(IUnknown* p) override { return Note("SetIIrmc", p); }
    HRESULT SetIKLVMMSPhoneServer(IUnknown* p) override { return Note("SetIKLVMMSPhoneServer", p); }

  private:
    HRESULT Note(const char* what, IUnknown* p) {
        // A null argument is marked, so a setter called with null can be told from one that was
        // skipped.
        log_->push_back(std::string(what) + (p ? "" : "(null)"));
        return E_FAIL;  // ignored by the server object
    }
    std::vector<std::string>* log_;
};

class AServerObject : public ::testing::Test {
  protected:
    // The registry is shared by the whole process, so a class left registered would give the next
    // test an inner object it does not expect. This also runs after tests that registered neither
    // class.
    void TearDown() override {
        ClassRegistry::Unregister(CLSID_CATC());
        ClassRegistry::Unregister(CLSID_ConversionServer());
    }
    // Registers a mock IATC that outlives the server object.
    MockAtc& RegisterMockAtc() {
        atc = MakeObject<MockAtc>();
        ClassRegistry::Register(CLSID_CATC(), [this] {
            // The caller receives a reference of its own, besides the one kept in `atc`. Releasing
            // the server therefore does not destroy the mock while the test still uses it.
            atc->AddRef();
            return static_cast<IUnknown*>(atc.get());
        });
        return *atc;
    }
    ComPtr<MockAtc> atc;
    test::ScopedConfigDir config;
};

// No class is registered here, so the server has nothing to forward to. One method per interface
// is tried, and null text pointers will do because the call is expected to end before any text is
// produced.
TEST_F(AServerObject, AnswersEveryForwarderWithNoConnectionWhenItsInnerObjectIsMissing) {
    ComPtr<CFonexor> server = CFonexor::Create();
    Bstr* noText = nullptr;
    int32_t a = 0, b = 0;
    EXPECT_EQ(server->GetMobileModel(noText), ATC_E_NOCONNECTION);            // IKLVGeneral
    EXPECT_EQ(server->ATCGetNameOfVelmy(noText), ATC_E_NOCONNECTION);         // IPhoneServer
    EXPECT_EQ(server->Format(), ATC_E_NOCONNECTION);                          // IKLVVolume
    EXPECT_EQ(server->IrmcCancel(1), ATC_E_NOCONNECTION);                     // IIrmc
    EXPECT_EQ(server->PINCounter(&a), ATC_E_NOCONNECTION);                    // IKLVPhonebook
    EXPECT_EQ(server->GetIndexRangeRingingTone(&a, &b), ATC_E_NOCONNECTION);  // IKLVRingingTone
    EXPECT_EQ(server->DeleteAppointment(1), ATC_E_NOCONNECTION);              // IKLVAppointment
    EXPECT_EQ(server->GetStandardFolder(1, noText), ATC_E_NOCONNECTION);      // IKLVSettings
    EXPECT_EQ(server->GetAll(noText), ATC_E_NOCONNECTION);                    // IKLVBookmark
}

TEST_F(AServerObject, AnswersExactlyItsThirteenInterfacesOnOneIdentity) {
    ComPtr<CFonexor> server = CFonexor::Create();
    const Guid* mine[] = {
        &IKLVGeneral::IID(),     &IPhoneServer::IID(),        &IKLVVolume::IID(),
        &IIrmc::IID(),           &IKLVPhonebook::IID(),       &IKLVRingingTone::IID(),
        &IKLVAppointment::IID(), &IKLVSettings::IID(),        &IKLVBookmark::IID(),
        &IDcoMSG::IID(),         &IDcoMMSCommunicator::IID(), &IKLVAB::IID(),
        &IAddressBook::IID()};
    // COM requires that asking any interface of an object for IUnknown gives the same pointer.
    // This one is the reference that the thirteen others are compared with.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(server->QueryInterface(IUnknown::IID(), reinterpret_cast<void**>(identity.put())),
              S_OK);
    for (const Guid* iid : mine) {
        IUnknown* p = nullptr;
        ASSERT_EQ(server->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK)
            << iid->ToString();
        ComPtr<IUnknown> same;
        p->QueryInterface(IUnknown::IID(), reinterpret_cast<void**>(same.put()));
        EXPECT_EQ(same.get(), identity.get());
        // Balances the reference that QueryInterface added to this raw pointer.
        p->Release();
    }
    void* p = nullptr;
    // The server calls these two interfaces on other objects but must not offer them as its own.
    EXPECT_EQ(server->QueryInterface(IATC::IID(), &p), E_NOINTERFACE);
    EXPECT_EQ(server->QueryInterface(IKLVMMSPhoneServer::IID(), &p), E_NOINTERFACE);
}

TEST_F(AServerObject, ViewsReachTheirIatcMethodWithTheArgumentsAndResultUnchanged) {
    MockAtc& mock = RegisterMockAtc();
    ComPtr<CFonexor> server = CFonexor::Create();
    int32_t lo = 0, hi = 0;
    // The expectation compares the addresses of `lo` and `hi`, so the caller's own pointers have
    // to arrive. The leading 0 is added by the ringing tone view, whose caller passes just the two
    // pointers.
    EXPECT_CALL(mock, ATCGetIndexRange(0, &lo, &hi)).WillOnce([](int32_t, int32_t* a, int32_t* b) {
        *a = 1;
        *b = 40;
        return S_OK;
    });
    EXPECT_EQ(server->GetIndexRangeRingingTone(&lo, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 40);

    // Here the caller chooses the first argument, and 258 must arrive as given. The failure code
    // comes back unchanged too.
    EXPECT_CALL(mock, ATCGetIndexRange(258, &lo, &hi)).WillOnce(Return(ATC_E_INVALIDINDEX));
    EXPECT_EQ(server->GetIndexRangePhonebook(258, &lo, &hi), ATC_E_INVALIDINDEX);

    // Both profile views land on the one IATC method, the display item in the line argument.
    Bstr* name = nullptr;
    // S_FALSE is a success code other than S_OK, so it would show if the view reduced results to
    // plain success or failure.
    EXPECT_CALL(mock, ATCProfileSettingsControl(2, 103, name)).WillOnce(Return(S_FALSE));
    EXPECT_CALL(mock, ATCProfileSettingsControl(1, 4, name)).WillOnce(Return(S_OK));
    EXPECT_EQ(server->ProfileSettingsDisplay(2, 103, name), S_FALSE);
    EXPECT_EQ(server->ProfileSettingsRingingLine(1, 4, name), S_OK);

    EXPECT_CALL(mock, ATCPlaySound()).WillOnce(Return(S_OK));
    EXPECT_EQ(server->PlaySoundFile(), S_OK);
}

TEST_F(AServerObject, TurnsAnExceptionInTheInnerCallIntoNoConnection) {
    MockAtc& mock = RegisterMockAtc();
    ComPtr<CFonexor> server = CFonexor::Create();
    // The return type is written out because a body that just throws would otherwise be deduced as
    // void.
    EXPECT_CALL(mock, ATCDeleteAppointment(_)).WillOnce([](int32_t) -> HRESULT {
        throw std::runtime_error("inner failure");
    });
    EXPECT_EQ(server->DeleteAppointment(3), ATC_E_NOCONNECTION);
}

TEST_F(AServerObject, HandsItsInnerObjectsToTheConversionServerInOrder) {
    RegisterMockAtc();
    std::vector<std::string> log;
    // Registered before Create, since the handover happens while the server is being created; the
    // log is checked right after that.
    ClassRegistry::Register(CLSID_ConversionServer(), [&log] {
        return static_cast<IUnknown*>(new RecordingConversionServer(&log));
    });
    ComPtr<CFonexor> server = CFonexor::Create();
    // Only IATC exists here: the missing volume, IrMC and MMS objects are skipped.
    EXPECT_EQ(log, std::vector<std::string>{"SetIATC"});
}

TEST_F(AServerObject, HoldsOneModuleLockWhileItLives) {
    // Compared with a starting value and not with zero, so that locks held elsewhere in the
    // process do not matter.
    int32_t before = ExeModule::Instance().LockCount();
    ComPtr<CFonexor> server = CFonexor::Create();
    EXPECT_EQ(ExeModule::Instance().LockCount(), before + 1);
    server.reset();
    EXPECT_EQ(ExeModule::Instance().LockCount(), before);
}

}  // namespace
}  // namespace fonexor
