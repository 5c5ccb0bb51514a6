/*
 * Gives each interface class of the type library its IID() and defines the accessors for the class
 * and library ids. Both kinds turn identifier text from the tables into a Guid at compile time and
 * return a reference to a function-local constant, so the reference stays valid for the whole
 * program run.
 */
#include "automation/Interfaces.h"

namespace fonexor {

#define FX_DEFINE_IID(Iface, iid, METHODS, role)          \
    const Guid& Iface::IID() {                            \
        static constexpr Guid id = Guid::FromString(iid); \
        return id;                                        \
    }
// Only the name and iid of a row are used here; METHODS stays unexpanded, so no FX_SEL choice
// affects this expansion.
FONEXOR_TYPELIB(FX_DEFINE_IID)
#undef FX_DEFINE_IID

#define FX_DEFINE_CLSID(Function, text)                    \
    const Guid& Function() {                               \
        static constexpr Guid id = Guid::FromString(text); \
        return id;                                         \
    }
FX_DEFINE_CLSID(CLSID_Fonexor, FONEXOR_CLSID_FONEXOR)
FX_DEFINE_CLSID(LIBID_Fonexor, FONEXOR_LIBID)
FX_DEFINE_CLSID(CLSID_ConversionServer, FONEXOR_CLSID_CONVERSIONSERVER)
FX_DEFINE_CLSID(CLSID_DcoMSG, FONEXOR_CLSID_DCOMSG)
FX_DEFINE_CLSID(CLSID_DcoMMSCommunicator, FONEXOR_CLSID_DCOMMS)
FX_DEFINE_CLSID(CLSID_KLVAB, FONEXOR_CLSID_KLVAB)
FX_DEFINE_CLSID(CLSID_AddressBook, FONEXOR_CLSID_ADDRESSBOOK)
FX_DEFINE_CLSID(CLSID_CKLVGeneral, FONEXOR_CLSID_CKLVGENERAL)
FX_DEFINE_CLSID(CLSID_KLVMobilePhone, FONEXOR_CLSID_KLVMOBILEPHONE)
FX_DEFINE_CLSID(CLSID_CIrmcMobilePhone, FONEXOR_CLSID_CIRMCMOBILEPHONE)
FX_DEFINE_CLSID(CLSID_CKLVBookmark, FONEXOR_CLSID_CKLVBOOKMARK)
FX_DEFINE_CLSID(CLSID_CATC, FONEXOR_CLSID_CATC)
FX_DEFINE_CLSID(CLSID_CKLVMMSPhoneServer, FONEXOR_CLSID_CKLVMMSPHONESERVER)
#undef FX_DEFINE_CLSID

}  // namespace fonexor
