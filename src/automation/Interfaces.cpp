#include "automation/Interfaces.h"

namespace fonexor {

#define FX_DEFINE_IID(Iface, iid, METHODS, role)         \
    const Guid& Iface::IID() {                           \
        static constexpr Guid id = Guid::FromString(iid); \
        return id;                                       \
    }
FONEXOR_TYPELIB(FX_DEFINE_IID)
#undef FX_DEFINE_IID

#define FX_DEFINE_CLSID(Function, text)                   \
    const Guid& Function() {                              \
        static constexpr Guid id = Guid::FromString(text); \
        return id;                                        \
    }
FX_DEFINE_CLSID(CLSID_Fonexor, FONEXOR_CLSID_FONEXOR)
FX_DEFINE_CLSID(LIBID_Fonexor, FONEXOR_LIBID)
FX_DEFINE_CLSID(CLSID_ConversionServer, FONEXOR_CLSID_CONVERSIONSERVER)
FX_DEFINE_CLSID(CLSID_DcoMSG, FONEXOR_CLSID_DCOMSG)
FX_DEFINE_CLSID(CLSID_DcoMMSCommunicator, FONEXOR_CLSID_DCOMMS)
FX_DEFINE_CLSID(CLSID_KLVAB, FONEXOR_CLSID_KLVAB)
FX_DEFINE_CLSID(CLSID_AddressBook, FONEXOR_CLSID_ADDRESSBOOK)
#undef FX_DEFINE_CLSID

}  // namespace fonexor
