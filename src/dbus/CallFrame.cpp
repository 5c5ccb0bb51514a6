/*
 * Finds the factory that makes the call frame for an interface and method name. The per-interface
 * method lists are expanded into one map, each entry pairing the two names with a MakeFrame
 * instance for that member function. The map is built at the first lookup and does not change
 * afterwards, so threads can search it without a lock.
 */
#include "dbus/CallFrame.h"

#include <map>
#include <string>

namespace fonexor::dbus {
namespace {

using Key = std::pair<std::string_view, std::string_view>;

// Turns one method of a list into a map entry: for M = Foo under IATC, the key is {"IATC", "Foo"}
// and the value &MakeFrame<&IATC::Foo>. ARGS is ignored. FX_IFACE_NAME and FX_IFACE are resolved
// where a list is expanded, so both must be redefined before each list.
#define FX_FRAME_ENTRY(M, ARGS) {Key{FX_IFACE_NAME, #M}, &MakeFrame<&FX_IFACE::M>},

// The keys are views of string literals, which live as long as the program.
const std::map<Key, FrameFactory>& Frames() {
    static const std::map<Key, FrameFactory> frames = {
#define FX_IFACE_NAME "IKLVGeneral"
#define FX_IFACE IKLVGeneral
        FX_METHODS_IKLVGeneral(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IPhoneServer"
#define FX_IFACE IPhoneServer
            FX_METHODS_IPhoneServer(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IKLVVolume"
#define FX_IFACE IKLVVolume
                FX_METHODS_IKLVVolume(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IIrmc"
#define FX_IFACE IIrmc
                    FX_METHODS_IIrmc(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IKLVPhonebook"
#define FX_IFACE IKLVPhonebook
                        FX_METHODS_IKLVPhonebook(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IKLVRingingTone"
#define FX_IFACE IKLVRingingTone
                            FX_METHODS_IKLVRingingTone(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IKLVAppointment"
#define FX_IFACE IKLVAppointment
                                FX_METHODS_IKLVAppointment(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IKLVSettings"
#define FX_IFACE IKLVSettings
                                    FX_METHODS_IKLVSettings(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IKLVBookmark"
#define FX_IFACE IKLVBookmark
                                        FX_METHODS_IKLVBookmark(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IATC"
#define FX_IFACE IATC
                                            FX_METHODS_IATC(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
#define FX_IFACE_NAME "IKLVMMSPhoneServer"
#define FX_IFACE IKLVMMSPhoneServer
                                                FX_METHODS_IKLVMMSPhoneServer(FX_FRAME_ENTRY)
#undef FX_IFACE_NAME
#undef FX_IFACE
    };
    return frames;
}

}  // namespace

// Expects the type library's name, such as "IATC", without the bus prefix; both names must match
// exactly, including case.
FrameFactory FindFrameFactory(std::string_view interfaceName, std::string_view method) {
    auto it = Frames().find(Key{interfaceName, method});
    return it == Frames().end() ? nullptr : it->second;
}

}  // namespace fonexor::dbus
