/*
 * Turns the macro tables into constant arrays that can be searched by name at run time. The tables
 * are expanded in three passes, arguments, methods, then interfaces, and each later pass holds
 * spans into the arrays of the one before, so the passes must stay in this order. The lookup
 * functions hand out pointers and spans into these arrays, which last for the whole program run.
 */
#include "automation/TypeLibrary.h"

#include <array>

#include "automation/TypeLibraryTables.h"

namespace fonexor {
namespace {

// Makes FX_IN(Long, lIndex) expand to ArgInfo{"lIndex", ArgKind::Long, ArgDir::In, false, {}}; it
// has to be defined before the first expansion below.
#define FX_SEL(form) FX_META_##form
#define FX_META_IN(K, n)                      \
    ArgInfo {                                 \
#n, ArgKind::K, ArgDir::In, false, {} \
    }
#define FX_META_IN_OPT(K, n, d)             \
    ArgInfo {                               \
#n, ArgKind::K, ArgDir::In, true, d \
    }
#define FX_META_OUT(K, n)                      \
    ArgInfo {                                  \
#n, ArgKind::K, ArgDir::Out, false, {} \
    }
#define FX_META_INOUT(K, n)                      \
    ArgInfo {                                    \
#n, ArgKind::K, ArgDir::InOut, false, {} \
    }
#define FX_META_INOUT_OPT(K, n, d)             \
    ArgInfo {                                  \
#n, ArgKind::K, ArgDir::InOut, true, d \
    }
#define FX_META_RETVAL(K, n)                      \
    ArgInfo {                                     \
#n, ArgKind::K, ArgDir::RetVal, false, {} \
    }

// Sizes the array from the argument count, which also covers a method without arguments, where
// std::array could not deduce its element type.
template <typename... A>
constexpr std::array<ArgInfo, sizeof...(A)> MakeArgs(A... args) {
    return {args...};
}

// <Interface>_args::<Method>: the arguments of each method.
#define FX_DEFINE_ARGS(Iface, iid, METHODS, role) \
    namespace Iface##_args {                      \
        METHODS(FX_DEFINE_METHOD_ARGS)            \
    }
// ARGS carries its own parentheses, so MakeArgs followed by ARGS forms a call. The result has
// static storage, which the span in MethodInfo relies on.
#define FX_DEFINE_METHOD_ARGS(M, ARGS) constexpr auto M = MakeArgs ARGS;

FONEXOR_TYPELIB(FX_DEFINE_ARGS)

#define FX_METHOD_ENTRY(M, ARGS) MethodInfo{#M, CurrentArgs::M},

// Each interface's method list, with a trailing empty entry for the method-less ones.
#define FX_DEFINE_METHODS_OF(Iface, iid, METHODS, role)                       \
    namespace Iface##_methods {                                               \
        namespace CurrentArgs = Iface##_args;                                 \
        constexpr MethodInfo all[] = {METHODS(FX_METHOD_ENTRY) MethodInfo{}}; \
    }

FONEXOR_TYPELIB(FX_DEFINE_METHODS_OF)

#define FX_INTERFACE_ENTRY(Iface, iid, METHODS, role) \
    InterfaceInfo{                                    \
        #Iface, iid, role,                            \
        std::span<const MethodInfo>(Iface##_methods::all, std::size(Iface##_methods::all) - 1)},

constexpr InterfaceInfo kInterfaces[] = {FONEXOR_TYPELIB(FX_INTERFACE_ENTRY)};

}  // namespace

// Exact, case-sensitive match over a span that leaves out the trailing empty entry; an interface
// without methods gives nullptr for any name.
const MethodInfo* InterfaceInfo::findMethod(std::string_view method) const {
    for (const MethodInfo& m : methods) {
        if (m.name == method) return &m;
    }
    return nullptr;
}

std::span<const InterfaceInfo> TypeLibraryInterfaces() {
    return kInterfaces;
}

const InterfaceInfo* FindInterface(std::string_view name) {
    for (const InterfaceInfo& i : kInterfaces) {
        if (i.name == name) return &i;
    }
    return nullptr;
}

std::string_view ArgKindName(ArgKind kind) {
    switch (kind) {
        case ArgKind::Long:
            return "long";
        case ArgKind::HResult:
            return "HRESULT";
        case ArgKind::Short:
            return "short";
        case ArgKind::Word:
            return "WORD";
        case ArgKind::Handle:
            return "IRMC_HANDLE";
        case ArgKind::Bool:
            return "VARIANT_BOOL";
        case ArgKind::Date:
            return "DATE";
        case ArgKind::BStr:
            return "BSTR";
        case ArgKind::Variant:
            return "VARIANT";
        case ArgKind::Sink:
            return "sink";
        case ArgKind::StreamIn:
            return "IStream in";
        case ArgKind::StreamOut:
            return "IStream out";
        case ArgKind::Object:
            return "object";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "?";
}

}  // namespace fonexor
