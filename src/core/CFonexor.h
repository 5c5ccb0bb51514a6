#pragma once
// The server object clients create: thirteen interfaces on one identity, each method forwarded
// to an inner object. The inner objects of this server are made through the class registry, as
// are the outside conversion components; whatever is missing stays null and its forwarders answer
// ATC_E_NOCONNECTION.

#include "automation/Interfaces.h"
#include "automation/Unknown.h"
#include "core/ExeModule.h"

namespace fonexor {

class CFonexor : public ComObject<IKLVGeneral, IPhoneServer, IKLVVolume, IIrmc, IKLVPhonebook,
                                  IKLVRingingTone, IKLVAppointment, IKLVSettings, IKLVBookmark,
                                  IDcoMSG, IDcoMMSCommunicator, IKLVAB, IAddressBook> {
  public:
    // Construction never fails; see the class comment.
    static ComPtr<CFonexor> Create();

    FX_OVERRIDES(IKLVGeneral)
    FX_OVERRIDES(IPhoneServer)
    FX_OVERRIDES(IKLVVolume)
    FX_OVERRIDES(IIrmc)
    FX_OVERRIDES(IKLVPhonebook)
    FX_OVERRIDES(IKLVRingingTone)
    FX_OVERRIDES(IKLVAppointment)
    FX_OVERRIDES(IKLVSettings)
    FX_OVERRIDES(IKLVBookmark)

    // The inner pointer behind any interface the bus exports on this object: the thirteen, and
    // IATC and IKLVMMSPhoneServer, which a client otherwise reaches only through the conversion
    // server. E_NOINTERFACE for others; S_OK with a null pointer when the inner object is missing.
    HRESULT GetInner(const Guid& iid, IUnknown** inner);

  private:
    CFonexor();
    ~CFonexor() override;
    void Construct();

    ModuleLock moduleLock_;
    ComPtr<IKLVGeneral> general_;
    ComPtr<IKLVVolume> volume_;
    ComPtr<IIrmc> irmc_;
    ComPtr<IATC> atc_;
    ComPtr<IKLVBookmark> bookmark_;
    ComPtr<IUnknown> msg_;
    ComPtr<IUnknown> mms_;
    ComPtr<IUnknown> addressBook_;
    ComPtr<IUnknown> addressBook2_;
    ComPtr<IKLVMMSPhoneServer> mmsPhoneServer_;

    template <class T, class... Args>
    friend ComPtr<T> MakeObject(Args&&... args);
};

}  // namespace fonexor
