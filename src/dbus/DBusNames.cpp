#include "dbus/DBusNames.h"

#include <fmt/format.h>

#include <cstdlib>

#include "automation/CodeNames.h"

namespace fonexor::dbus {

namespace {
constexpr std::string_view kInterfacePrefix = "com.tevrano.Fonexor.";
}

std::string BusInterfaceName(std::string_view typeLibraryName) {
    return std::string(kInterfacePrefix) + std::string(typeLibraryName);
}

std::string_view TypeLibraryName(std::string_view busInterfaceName) {
    if (!busInterfaceName.starts_with(kInterfacePrefix)) return {};
    return busInterfaceName.substr(kInterfacePrefix.size());
}

std::string_view Signature(ArgKind kind) {
    switch (kind) {
        case ArgKind::Long:
        case ArgKind::HResult:
            return "i";
        case ArgKind::Short:
        case ArgKind::Bool:
            return "n";
        case ArgKind::Word:
            return "q";
        case ArgKind::Handle:
            return "u";
        case ArgKind::Date:
            return "d";
        case ArgKind::BStr:
            return "s";
        case ArgKind::Variant:
            return "(qv)";
        case ArgKind::Sink:
        case ArgKind::StreamOut:
        case ArgKind::Object:
            return "o";
        case ArgKind::StreamIn:
            return "(ha{sv})";
    }
    return "";
}

std::string InputSignature(const MethodInfo& method) {
    std::string sig;
    for (const ArgInfo& a : method.args) {
        if (a.isInput()) sig += Signature(a.kind);
    }
    return sig;
}

std::string OutputSignature(const MethodInfo& method) {
    std::string sig = "i";
    for (const ArgInfo& a : method.args) {
        if (a.isOutput()) sig += Signature(a.kind);
    }
    return sig;
}

std::string ErrorName(HRESULT hr) {
    const char* name = CodeName(hr);
    // Success names (S_OK, OK) and the OBEX numbers' names never name a failure.
    if (name && FAILED(hr)) return std::string(kErrorPrefix) + name;
    return fmt::format("{}HR_{:08X}", kErrorPrefix, static_cast<uint32_t>(hr));
}

bool CodeFromErrorName(std::string_view name, HRESULT* hr) {
    if (!name.starts_with(kErrorPrefix)) return false;
    std::string_view symbol = name.substr(std::string_view(kErrorPrefix).size());
    if (symbol.starts_with("HR_") && symbol.size() == 11) {
        char* end = nullptr;
        std::string digits(symbol.substr(3));
        unsigned long v = std::strtoul(digits.c_str(), &end, 16);
        if (end && *end == 0) {
            *hr = static_cast<HRESULT>(static_cast<uint32_t>(v));
            return true;
        }
        return false;
    }
    // Symbols are only produced for failure codes; search the facilities the server uses.
    static const uint32_t kRanges[][2] = {
        {0x80004001u, 0x80004005u}, {0x8000FFFFu, 0x8000FFFFu}, {0x80010000u, 0x800101FFu},
        {0x80020000u, 0x800200FFu}, {0x80030000u, 0x800301FFu}, {0x80040000u, 0x8004FFFFu},
        {0x80070000u, 0x800707FFu},
    };
    for (const auto& r : kRanges) {
        for (uint32_t v = r[0]; v <= r[1]; ++v) {
            const char* n = CodeName(static_cast<HRESULT>(v));
            if (n && symbol == n) {
                *hr = static_cast<HRESULT>(v);
                return true;
            }
        }
    }
    return false;
}

namespace {

void AppendMethodXml(std::string& xml, const MethodInfo& m) {
    xml += fmt::format("  <method name=\"{}\">\n", m.name);
    for (const ArgInfo& a : m.args) {
        if (a.isInput()) {
            xml += fmt::format("   <arg name=\"{}\" type=\"{}\" direction=\"in\"/>\n", a.name,
                               Signature(a.kind));
        }
    }
    xml += "   <arg name=\"hr\" type=\"i\" direction=\"out\"/>\n";
    for (const ArgInfo& a : m.args) {
        if (a.isOutput()) {
            xml += fmt::format("   <arg name=\"{}\" type=\"{}\" direction=\"out\"/>\n", a.name,
                               Signature(a.kind));
        }
    }
    xml += "  </method>\n";
}

}  // namespace

std::string IntrospectionXml(const std::vector<const InterfaceInfo*>& interfaces,
                             const std::vector<std::string>& children,
                             std::string_view extraInterfacesXml) {
    std::string xml =
        "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n"
        " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
        "  <method name=\"Introspect\">\n"
        "   <arg name=\"data\" type=\"s\" direction=\"out\"/>\n  </method>\n </interface>\n"
        " <interface name=\"org.freedesktop.DBus.Peer\">\n"
        "  <method name=\"Ping\"/>\n  <method name=\"GetMachineId\">\n"
        "   <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n  </method>\n"
        " </interface>\n";
    xml += extraInterfacesXml;
    for (const InterfaceInfo* i : interfaces) {
        xml += fmt::format(" <interface name=\"{}\">\n", BusInterfaceName(i->name));
        for (const MethodInfo& m : i->methods) AppendMethodXml(xml, m);
        xml += " </interface>\n";
    }
    for (const std::string& c : children) xml += fmt::format(" <node name=\"{}\"/>\n", c);
    xml += "</node>\n";
    return xml;
}

const std::vector<const InterfaceInfo*>& ServerObjectInterfaces() {
    static const std::vector<const InterfaceInfo*> list = [] {
        std::vector<const InterfaceInfo*> v;
        auto all = TypeLibraryInterfaces();
        for (size_t i = 0; i < 13 && i < all.size(); ++i) v.push_back(&all[i]);
        v.push_back(FindInterface("IATC"));
        v.push_back(FindInterface("IKLVMMSPhoneServer"));
        return v;
    }();
    return list;
}

}  // namespace fonexor::dbus
