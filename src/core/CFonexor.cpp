/*
 * Gathers separately created inner objects behind one object and passes interface calls on to
 * them. Construct fills the inner pointers and introduces some of them to the conversion server.
 * The forwarders are generated by macros from the interface method lists: four interfaces go to
 * the same method of their own inner object, five more become calls on atc_. A missing inner
 * object is a normal state that Forward answers for at call time, and GetInner hands out the inner
 * pointers themselves.
 */
#include "core/CFonexor.h"

#include "core/ClassRegistry.h"
#include "core/Trace.h"

namespace fonexor {
namespace {

// StorageType of ATCGetIndexRange for the ringing tones.
constexpr int32_t TYPE_RINGINGTONE = 0;

// A null pointer and an exception out of the call both become ATC_E_NOCONNECTION, so a client
// cannot tell them apart, but no C++ exception crosses the interface boundary. The inner method's
// own HRESULT passes through unchanged.
template <class I, class Call>
HRESULT Forward(const ComPtr<I>& inner, Call&& call) {
    if (!inner) return ATC_E_NOCONNECTION;
    try {
        return call(inner.get());
    } catch (...) {
        return ATC_E_NOCONNECTION;
    }
}

// Turns a failed creation into a null pointer instead of an error, so one missing component leaves
// the others usable.
template <class I>
ComPtr<I> CreateInner(const Guid& clsid) {
    ComPtr<I> p;
    if (FAILED(ClassRegistry::CreateInstance(clsid, I::IID(), reinterpret_cast<void**>(p.put())))) {
        p.reset();
    }
    return p;
}

}  // namespace

ComPtr<CFonexor> CFonexor::Create() {
    return MakeObject<CFonexor>();
}

CFonexor::CFonexor() {
    FX_ENTRY(MainTrace(), "CFonexor::CFonexor");
    try {
        Construct();
    } catch (...) {
        // Whatever was obtained so far stays; the object is handed out anyway.
    }
    // Reached after a caught exception too, so the entry and exit traces stay paired.
    FX_EXIT(MainTrace(), "CFonexor::CFonexor");
}

// The four objects given to the conversion server must be created before it. A failed CreateInner
// leaves its pointer null and the method goes on, but an exception ends it: one thrown by SetIATC
// would leave msg_, mms_ and both address books null.
void CFonexor::Construct() {
    general_ = CreateInner<IKLVGeneral>(CLSID_CKLVGeneral());
    volume_ = CreateInner<IKLVVolume>(CLSID_KLVMobilePhone());
    irmc_ = CreateInner<IIrmc>(CLSID_CIrmcMobilePhone());
    bookmark_ = CreateInner<IKLVBookmark>(CLSID_CKLVBookmark());
    atc_ = CreateInner<IATC>(CLSID_CATC());
    // The MMS object is also exported on the bus, so it exists with or without a conversion
    // server.
    mmsPhoneServer_ = CreateInner<IKLVMMSPhoneServer>(CLSID_CKLVMMSPhoneServer());

    // Held only by this local pointer, so this object's own reference to the server ends with the
    // block.
    if (ComPtr<IConversionServer> conversion =
            CreateInner<IConversionServer>(CLSID_ConversionServer())) {
        // Results are ignored: the conversion server's trouble is not the client's.
        if (atc_) conversion->SetIATC(atc_.get());
        if (volume_) conversion->SetIKLVVolume(volume_.get());
        if (irmc_) conversion->SetIIrmc(irmc_.get());
        if (mmsPhoneServer_) conversion->SetIKLVMMSPhoneServer(mmsPhoneServer_.get());
    }

    msg_ = CreateInner<IUnknown>(CLSID_DcoMSG());
    mms_ = CreateInner<IUnknown>(CLSID_DcoMMSCommunicator());
    addressBook_ = CreateInner<IUnknown>(CLSID_KLVAB());
    addressBook2_ = CreateInner<IUnknown>(CLSID_AddressBook());
}

// Without these resets the members would go in reverse order of declaration, mmsPhoneServer_
// first; here it follows the four IUnknown pointers. moduleLock_ is declared ahead of them all and
// is still held while the inner objects are released.
CFonexor::~CFonexor() {
    // Reverse order of the inner pointers.
    addressBook2_.reset();
    addressBook_.reset();
    mms_.reset();
    msg_.reset();
    mmsPhoneServer_.reset();
    bookmark_.reset();
    atc_.reset();
    irmc_.reset();
    volume_.reset();
    general_.reset();
}

// The result is the inner object's IUnknown, not a pointer to the interface asked for, so the
// caller must query it before making typed calls, and release it afterwards. IPhoneServer, for
// example, yields atc_, as do the other views onto IATC.
HRESULT CFonexor::GetInner(const Guid& iid, IUnknown** inner) {
    if (!inner) return E_POINTER;
    *inner = nullptr;
    IUnknown* p = nullptr;
    if (iid == IKLVGeneral::IID())
        p = general_.get();
    else if (iid == IKLVVolume::IID())
        p = volume_.get();
    else if (iid == IIrmc::IID())
        p = irmc_.get();
    else if (iid == IKLVBookmark::IID())
        p = bookmark_.get();
    else if (iid == IATC::IID() || iid == IPhoneServer::IID() || iid == IKLVPhonebook::IID() ||
             iid == IKLVRingingTone::IID() || iid == IKLVAppointment::IID() ||
             iid == IKLVSettings::IID())
        p = atc_.get();
    else if (iid == IKLVMMSPhoneServer::IID())
        p = mmsPhoneServer_.get();
    else if (iid == IDcoMSG::IID())
        p = msg_.get();
    else if (iid == IDcoMMSCommunicator::IID())
        p = mms_.get();
    else if (iid == IKLVAB::IID())
        p = addressBook_.get();
    else if (iid == IAddressBook::IID())
        p = addressBook2_.get();
    else
        return E_NOINTERFACE;
    if (p) p->AddRef();
    *inner = p;
    return S_OK;
}

// Interfaces 1, 3, 4 and 9: the method of the same name on the inner pointer of the same
// interface.
#define FX_FORWARD_SAME(M, ARGS)                                                        \
    HRESULT CFonexor::M(FX_PARAMS ARGS) {                                               \
        return Forward(FX_INNER, [&](auto* inner) { return inner->M(FX_NAMES ARGS); }); \
    }

// FX_INNER is looked up when a method list expands, not when FX_FORWARD_SAME is defined, so each
// list must stand between its own #define and #undef.
#define FX_INNER general_
// A method added to one of these lists gets its forwarder with no further edit; one added to a
// view list also needs an FX_TO_ATC_ macro of its name, or it will not compile. Two views can
// share a call: GetIndexRangeRingingTone puts TYPE_RINGINGTONE (0) ahead of its arguments to
// ATCGetIndexRange, while GetIndexRangePhonebook passes its own unchanged.
FX_METHODS_IKLVGeneral(FX_FORWARD_SAME)
#undef FX_INNER
#define FX_INNER volume_
    FX_METHODS_IKLVVolume(FX_FORWARD_SAME)
#undef FX_INNER
#define FX_INNER irmc_
        FX_METHODS_IIrmc(FX_FORWARD_SAME)
#undef FX_INNER
#define FX_INNER bookmark_
            FX_METHODS_IKLVBookmark(FX_FORWARD_SAME)
#undef FX_INNER

// Interfaces 2 and 5 to 8 are views onto IATC. The forwarding table: view method -> the IATC
// call it makes (arguments unchanged unless shown).
#define FX_TO_ATC_ATCGetNameOfVelmy(p, ...) p->ATCGetNameOfVelmy(__VA_ARGS__)
#define FX_TO_ATC_ReadPhonebookEntries(p, ...) p->ATCReadPhonebookEntries(__VA_ARGS__)
#define FX_TO_ATC_WritePhonebookEntry(p, ...) p->ATCWritePhonebookEntry(__VA_ARGS__)
#define FX_TO_ATC_DeletePhonebookEntry(p, ...) p->ATCDeletePhonebookEntry(__VA_ARGS__)
#define FX_TO_ATC_WritePhoneBookEntries(p, ...) p->ATCWritePhoneBookEntries(__VA_ARGS__)
#define FX_TO_ATC_PINCounter(p, ...) p->ATCPINCounter(__VA_ARGS__)
#define FX_TO_ATC_AllowedLength(p, ...) p->ATCAllowedLength(__VA_ARGS__)
#define FX_TO_ATC_DeleteFixedDialPhonebookEntry(p, ...) \
    p->ATCDeleteFixedDialPhonebookEntry(__VA_ARGS__)
#define FX_TO_ATC_SetFixedDialPIN(p, ...) p->ATCSetFixedDialPIN(__VA_ARGS__)
#define FX_TO_ATC_WriteFixedDialPhonebookEntry(p, ...) \
    p->ATCWriteFixedDialPhonebookEntry(__VA_ARGS__)
#define FX_TO_ATC_NewPIN2WithPUK2(p, ...) p->ATCNewPIN2WithPUK2(__VA_ARGS__)
#define FX_TO_ATC_GetIndexRangePhonebook(p, ...) p->ATCGetIndexRange(__VA_ARGS__)
#define FX_TO_ATC_ProfileSettingsControlDECT(p, ...) p->ATCProfileSettingsControlDECT(__VA_ARGS__)
#define FX_TO_ATC_GetRingingTone(p, ...) p->ATCGetRingingTone(__VA_ARGS__)
#define FX_TO_ATC_GetIndexRangeRingingTone(p, ...) \
    p->ATCGetIndexRange(TYPE_RINGINGTONE, __VA_ARGS__)
#define FX_TO_ATC_GetVolumeRange4RingingLines(p, ...) p->ATCGetVolumeRange4RingingLines(__VA_ARGS__)
#define FX_TO_ATC_GetAlertSoundMode(p, ...) p->ATCGetAlertSoundMode(__VA_ARGS__)
#define FX_TO_ATC_AlertSoundMode(p, ...) p->ATCAlertSoundMode(__VA_ARGS__)
#define FX_TO_ATC_SetVolume4RingingLine(p, ...) p->ATCSetVolume4RingingLine(__VA_ARGS__)
#define FX_TO_ATC_SelectRingingTone(p, ...) p->ATCSelectRingingTone(__VA_ARGS__)
#define FX_TO_ATC_StopPlayingFFSSoundFile(p, ...) p->ATCStopPlayingFFSSoundFile(__VA_ARGS__)
#define FX_TO_ATC_StopPlayingSound(p, ...) p->ATCStopPlayingSound(__VA_ARGS__)
#define FX_TO_ATC_PlayFFSSoundFile(p, ...) p->ATCPlayFFSSoundFile(__VA_ARGS__)
#define FX_TO_ATC_PlaySoundFile(p, ...) p->ATCPlaySound(__VA_ARGS__)
#define FX_TO_ATC_ProfileSettingsRingingLine(p, ...) p->ATCProfileSettingsControl(__VA_ARGS__)
#define FX_TO_ATC_StopSoundFile7x(p, ...) p->ATCStopSoundFile7x(__VA_ARGS__)
#define FX_TO_ATC_PlaySoundFile7x(p, ...) p->ATCPlaySoundFile7x(__VA_ARGS__)
#define FX_TO_ATC_GetAppointment(p, ...) p->ATCGetAppointment(__VA_ARGS__)
#define FX_TO_ATC_SetAppointment(p, ...) p->ATCSetAppointment(__VA_ARGS__)
#define FX_TO_ATC_DeleteAppointment(p, ...) p->ATCDeleteAppointment(__VA_ARGS__)
// The display item (101..105) travels in the ringing-line argument.
#define FX_TO_ATC_ProfileSettingsDisplay(p, ...) p->ATCProfileSettingsControl(__VA_ARGS__)
#define FX_TO_ATC_GetStandardFolder(p, ...) p->ATCGetStandardFolder(__VA_ARGS__)

#define FX_FORWARD_VIEW(M, ARGS)                                                            \
    HRESULT CFonexor::M(FX_PARAMS ARGS) {                                                   \
        return Forward(atc_, [&](IATC* atc) { return FX_TO_ATC_##M(atc, FX_NAMES ARGS); }); \
    }

                FX_METHODS_IPhoneServer(FX_FORWARD_VIEW) FX_METHODS_IKLVPhonebook(FX_FORWARD_VIEW)
                    FX_METHODS_IKLVRingingTone(FX_FORWARD_VIEW)
                        FX_METHODS_IKLVAppointment(FX_FORWARD_VIEW)
                            FX_METHODS_IKLVSettings(FX_FORWARD_VIEW)

}  // namespace fonexor
