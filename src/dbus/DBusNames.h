#pragma once
// How the type library appears on the bus: names, signatures, error names and the introspection
// data, all derived from the run-time tables of the type library.

#include <string>
#include <string_view>
#include <vector>

#include "automation/HResult.h"
#include "automation/TypeLibrary.h"

namespace fonexor::dbus {

inline constexpr const char* kBusName = "com.tevrano.Fonexor";
inline constexpr const char* kFactoryPath = "/com/tevrano/Fonexor";
inline constexpr const char* kFactoryInterface = "com.tevrano.Fonexor.ClassFactory";
inline constexpr const char* kObjectPathPrefix = "/com/tevrano/Fonexor/obj/";
inline constexpr const char* kStreamPathRoot = "/com/tevrano/Fonexor/stream";
inline constexpr const char* kErrorPrefix = "com.tevrano.Fonexor.Error.";

// "com.tevrano.Fonexor.IATC"
std::string BusInterfaceName(std::string_view typeLibraryName);
// The type-library name of a bus interface name, empty when it is not one of ours.
std::string_view TypeLibraryName(std::string_view busInterfaceName);

// The D-Bus type of one argument kind: Long "i", Bool "n" (the 16-bit VARIANT_BOOL), BStr "s",
// Variant "(qv)" (type tag and value), Sink and StreamOut "o", StreamIn "(ha{sv})" ...
std::string_view Signature(ArgKind kind);
// The call's arguments: in and in-out arguments in declaration order.
std::string InputSignature(const MethodInfo& method);
// The reply: "i" (the HRESULT), then the out, in-out and retval values in declaration order.
std::string OutputSignature(const MethodInfo& method);

// "com.tevrano.Fonexor.Error.ATC_E_NOTFOUND"; codes without a symbol: "...Error.HR_80042099".
std::string ErrorName(HRESULT hr);
// The symbol of a failure code ("ATC_E_NOTFOUND"), empty when it has none.
std::string_view CodeSymbol(HRESULT hr);
// The code an error name stands for (either form); false for names that are not ours.
bool CodeFromErrorName(std::string_view name, HRESULT* hr);

// Introspection data of one node: the given interfaces of the type library (with the standard
// ones) and the child nodes.
std::string IntrospectionXml(const std::vector<const InterfaceInfo*>& interfaces,
                             const std::vector<std::string>& children,
                             std::string_view extraInterfacesXml = {});

// The interfaces a server object exports: the thirteen of the server object, then IATC and
// IKLVMMSPhoneServer.
const std::vector<const InterfaceInfo*>& ServerObjectInterfaces();

}  // namespace fonexor::dbus
