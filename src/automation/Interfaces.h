#pragma once
// The abstract C++ interfaces of the type library, expanded from TypeLibraryTables.h: one class
// per interface, its methods pure virtual in slot order. Argument types by kind and direction:
//   in:     Long/HResult int32_t, Short int16_t, Word uint16_t, Handle uint32_t, Bool VariantBool,
//           Date double, BStr const Bstr&, Variant const Variant&, Sink/StreamIn/Object IUnknown*
//   out, in-out, retval: a pointer to the same (Bstr*, Variant*, IUnknown** ...); nullptr stands
//           for a missing pointer.
// An implementation writes FX_OVERRIDES(IATC) in its class body to declare every method.

#include <cstdint>

#include "automation/HResult.h"
#include "automation/TypeLibraryTables.h"
#include "automation/Unknown.h"

namespace fonexor {

class Bstr;
class Variant;

using VariantBool = int16_t;
constexpr VariantBool VARIANT_TRUE = -1;
constexpr VariantBool VARIANT_FALSE = 0;

template <typename T>
struct FxScalarArg {
    using In = T;
    using Out = T*;
};
template <typename T>
struct FxRefArg {
    using In = const T&;
    using Out = T*;
};
struct FxUnknownArg {
    using In = IUnknown*;
    using Out = IUnknown**;
};

namespace fxkind {
using Long = FxScalarArg<int32_t>;
using HResult = FxScalarArg<HRESULT>;
using Short = FxScalarArg<int16_t>;
using Word = FxScalarArg<uint16_t>;
using Handle = FxScalarArg<uint32_t>;
using Bool = FxScalarArg<VariantBool>;
using Date = FxScalarArg<double>;
using BStr = FxRefArg<Bstr>;
using Variant = FxRefArg<fonexor::Variant>;
using Sink = FxUnknownArg;
using StreamIn = FxUnknownArg;
using StreamOut = FxUnknownArg;
using Object = FxUnknownArg;
}  // namespace fxkind

// The argument forms of the table expand to pairs (parameter declaration, argument name), so
// one expansion gives both a method's parameter list (FX_PARAMS) and the names to pass on
// (FX_NAMES). A source file that expands the forms otherwise redefines FX_SEL and restores this
// definition afterwards.
#define FX_SEL(form) FX_PAIR_##form
#define FX_PAIR_IN(K, n) (fxkind::K::In n, n)
#define FX_PAIR_IN_OPT(K, n, d) (fxkind::K::In n, n)
#define FX_PAIR_OUT(K, n) (fxkind::K::Out n, n)
#define FX_PAIR_INOUT(K, n) (fxkind::K::Out n, n)
#define FX_PAIR_INOUT_OPT(K, n, d) (fxkind::K::Out n, n)
#define FX_PAIR_RETVAL(K, n) (fxkind::K::Out n, n)

#define FX_CAT(a, b) FX_CAT_I(a, b)
#define FX_CAT_I(a, b) a##b
#define FX_COUNT(...) FX_COUNT_I(__VA_OPT__(, ) __VA_ARGS__, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define FX_COUNT_I(_e, ...) FX_COUNT_II(__VA_ARGS__)
#define FX_COUNT_II(_1, _2, _3, _4, _5, _6, _7, _8, _9, N, ...) N
#define FX_DECL_OF(d, n) d
#define FX_NAME_OF(d, n) n

#define FX_PARAMS(...) FX_CAT(FX_PARAMS_, FX_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define FX_PARAMS_0()
#define FX_PARAMS_1(a) FX_DECL_OF a
#define FX_PARAMS_2(a, ...) FX_DECL_OF a, FX_PARAMS_1(__VA_ARGS__)
#define FX_PARAMS_3(a, ...) FX_DECL_OF a, FX_PARAMS_2(__VA_ARGS__)
#define FX_PARAMS_4(a, ...) FX_DECL_OF a, FX_PARAMS_3(__VA_ARGS__)
#define FX_PARAMS_5(a, ...) FX_DECL_OF a, FX_PARAMS_4(__VA_ARGS__)
#define FX_PARAMS_6(a, ...) FX_DECL_OF a, FX_PARAMS_5(__VA_ARGS__)
#define FX_PARAMS_7(a, ...) FX_DECL_OF a, FX_PARAMS_6(__VA_ARGS__)

#define FX_NAMES(...) FX_CAT(FX_NAMES_, FX_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define FX_NAMES_0()
#define FX_NAMES_1(a) FX_NAME_OF a
#define FX_NAMES_2(a, ...) FX_NAME_OF a, FX_NAMES_1(__VA_ARGS__)
#define FX_NAMES_3(a, ...) FX_NAME_OF a, FX_NAMES_2(__VA_ARGS__)
#define FX_NAMES_4(a, ...) FX_NAME_OF a, FX_NAMES_3(__VA_ARGS__)
#define FX_NAMES_5(a, ...) FX_NAME_OF a, FX_NAMES_4(__VA_ARGS__)
#define FX_NAMES_6(a, ...) FX_NAME_OF a, FX_NAMES_5(__VA_ARGS__)
#define FX_NAMES_7(a, ...) FX_NAME_OF a, FX_NAMES_6(__VA_ARGS__)

#define FX_PURE_METHOD(M, ARGS) virtual HRESULT M(FX_PARAMS ARGS) = 0;
#define FX_OVERRIDE_METHOD(M, ARGS) HRESULT M(FX_PARAMS ARGS) override;

#define FX_DECLARE_INTERFACE(Iface, iid, METHODS, role) \
    class Iface : public IUnknown {                     \
      public:                                           \
        static const Guid& IID();                       \
        METHODS(FX_PURE_METHOD)                         \
    };

FONEXOR_TYPELIB(FX_DECLARE_INTERFACE)

#undef FX_DECLARE_INTERFACE

// Declares every method of Iface as an override, for the implementing class's body.
#define FX_OVERRIDES(Iface) FX_METHODS_##Iface(FX_OVERRIDE_METHOD)

// Interface ids and the type library's class ids.
const Guid& CLSID_Fonexor();
const Guid& LIBID_Fonexor();
const Guid& CLSID_ConversionServer();
const Guid& CLSID_DcoMSG();
const Guid& CLSID_DcoMMSCommunicator();
const Guid& CLSID_KLVAB();
const Guid& CLSID_AddressBook();
const Guid& CLSID_CKLVGeneral();
const Guid& CLSID_KLVMobilePhone();
const Guid& CLSID_CIrmcMobilePhone();
const Guid& CLSID_CKLVBookmark();
const Guid& CLSID_CATC();
const Guid& CLSID_CKLVMMSPhoneServer();

}  // namespace fonexor
