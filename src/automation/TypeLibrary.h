#pragma once
// Run-time view of the type library (TypeLibraryTables.h): what the D-Bus bridge, its
// introspection and the command-line client read to marshal any method by name.

#include <cstdint>
#include <span>
#include <string_view>

namespace fonexor {

enum class ArgKind : uint8_t {
    Long,
    HResult,
    Short,
    Word,
    Handle,
    Bool,
    Date,
    BStr,
    Variant,
    Sink,
    StreamIn,
    StreamOut,
    Object,
};

enum class ArgDir : uint8_t { In, Out, InOut, RetVal };

struct ArgInfo {
    std::string_view name;
    ArgKind kind;
    ArgDir dir;
    bool optional;
    std::string_view defaultValue;  // the text a client sends for a left-out optional argument

    bool isInput() const { return dir == ArgDir::In || dir == ArgDir::InOut; }
    bool isOutput() const { return dir != ArgDir::In; }
};

struct MethodInfo {
    std::string_view name;
    std::span<const ArgInfo> args;
};

enum class InterfaceRole : uint8_t {
    Served,   // implemented by the server
    Relayed,  // forwarded verbatim to an outside component
    Called,   // implemented elsewhere (sinks, outside components) and called by the server
};

struct InterfaceInfo {
    std::string_view name;
    std::string_view iid;
    InterfaceRole role;
    std::span<const MethodInfo> methods;

    const MethodInfo* findMethod(std::string_view method) const;
};

// Every interface of the type library, in table order.
std::span<const InterfaceInfo> TypeLibraryInterfaces();
const InterfaceInfo* FindInterface(std::string_view name);

std::string_view ArgKindName(ArgKind kind);

}  // namespace fonexor
