/*
 * Translates between the type library's tables and the text D-Bus uses: interface names, type
 * signatures, error names and introspection XML. Signature() maps one argument kind to its D-Bus
 * type, and both the call signatures and the XML are put together from it, so they describe the
 * same messages. Error names are converted both ways over one symbol table, with a hexadecimal
 * form for codes the table lacks. The tables are constant, and the list of server interfaces is
 * built once, at its first use.
 */
#include "dbus/DBusNames.h"

#include <fmt/format.h>

#include <cstdlib>

namespace fonexor::dbus {

namespace {
// The final dot belongs to the prefix, so cutting the prefix off leaves the bare interface name.
constexpr std::string_view kInterfacePrefix = "com.tevrano.Fonexor.";
}

std::string BusInterfaceName(std::string_view typeLibraryName) {
    return std::string(kInterfacePrefix) + std::string(typeLibraryName);
}

// The result is a view into the argument and is valid only as long as the caller's string. Only
// the prefix is checked, not whether the type library has the interface: the class factory's bus
// name gives "ClassFactory".
std::string_view TypeLibraryName(std::string_view busInterfaceName) {
    if (!busInterfaceName.starts_with(kInterfacePrefix)) return {};
    return busInterfaceName.substr(kInterfacePrefix.size());
}

// These types must agree with what ReadValue and WriteValue in CallFrame.h put on the wire, where
// the choice follows the argument's C++ type: int32_t is "i", int16_t "n", uint16_t "q", uint32_t
// "u" and double "d".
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
    // A kind without a case adds nothing to a signature, so a new kind needs its case here or its
    // argument disappears from the signatures.
    return "";
}

// An in Long, an in-out BStr and a retval Bool give "is" here and "isn" from OutputSignature: the
// in-out argument appears in both, and the reply starts with the HRESULT. A method without inputs
// gives an empty string.
std::string InputSignature(const MethodInfo& method) {
    std::string sig;
    for (const ArgInfo& a : method.args) {
        if (a.isInput()) sig += Signature(a.kind);
    }
    return sig;
}

std::string OutputSignature(const MethodInfo& method) {
    // The HRESULT comes first in every reply, even when the method has no outputs; CallFrame's
    // Encode appends its values after it.
    std::string sig = "i";
    for (const ArgInfo& a : method.args) {
        if (a.isOutput()) sig += Signature(a.kind);
    }
    return sig;
}

namespace {

// Codes are unsigned because failure codes have the top bit set and would not fit a signed 32-bit
// initializer; lookups cast the HRESULT to match.
struct Symbol {
    uint32_t code;
    const char* name;
};

// The failure codes a client can meet, by the names the automation headers give them.
constexpr Symbol kSymbols[] = {
    {0x80004001u, "E_NOTIMPL"},
    {0x80004002u, "E_NOINTERFACE"},
    {0x80004003u, "E_POINTER"},
    {0x80004004u, "E_ABORT"},
    {0x80004005u, "E_FAIL"},
    {0x8000FFFFu, "E_UNEXPECTED"},
    {0x80070005u, "E_ACCESSDENIED"},
    {0x80070006u, "E_HANDLE"},
    {0x8007000Eu, "E_OUTOFMEMORY"},
    {0x80070057u, "E_INVALIDARG"},
    {0x80040110u, "CLASS_E_NOAGGREGATION"},
    {0x80040111u, "CLASS_E_CLASSNOTAVAILABLE"},
    {0x80040154u, "REGDB_E_CLASSNOTREG"},
    {0x80020003u, "DISP_E_MEMBERNOTFOUND"},
    {0x80020004u, "DISP_E_PARAMNOTFOUND"},
    {0x80020005u, "DISP_E_TYPEMISMATCH"},
    {0x80020008u, "DISP_E_BADVARTYPE"},
    {0x8002000Au, "DISP_E_OVERFLOW"},
    {0x8002000Bu, "DISP_E_BADINDEX"},
    {0x8002000Du, "DISP_E_ARRAYISLOCKED"},
    {0x8002000Eu, "DISP_E_BADPARAMCOUNT"},
    {0x80030001u, "STG_E_INVALIDFUNCTION"},
    {0x80030002u, "STG_E_FILENOTFOUND"},
    {0x80030005u, "STG_E_ACCESSDENIED"},
    {0x80030009u, "STG_E_INVALIDPOINTER"},
    {0x8003001Du, "STG_E_WRITEFAULT"},
    {0x8003001Eu, "STG_E_READFAULT"},
    {0x80030057u, "STG_E_INVALIDPARAMETER"},
    {0x80030070u, "STG_E_MEDIUMFULL"},
    {0x80030102u, "STG_E_REVERTED"},
    {0x80042000u, "ATC_E_PHONEFAILURE"},
    {0x80042001u, "ATC_E_NOCONNECTION"},
    {0x80042002u, "ATC_E_LINKRESERVED"},
    {0x80042003u, "ATC_E_OPERATION_NOT_ALLOWED"},
    {0x80042004u, "ATC_E_OPERATION_NOT_SUPPORT"},
    {0x80042005u, "ATC_E_PH_PINREQUIRED"},
    {0x8004200Au, "ATC_E_SIM_NOTINSERTED"},
    {0x8004200Bu, "ATC_E_SIM_PINREQUIRED"},
    {0x8004200Cu, "ATC_E_SIM_PUKREQUIRED"},
    {0x8004200Du, "ATC_E_SIM_FAILURE"},
    {0x8004200Eu, "ATC_E_SIM_BUSY"},
    {0x8004200Fu, "ATC_E_SIM_WRONG"},
    {0x80042010u, "ATC_E_INCORRECTPASSWORD"},
    {0x80042011u, "ATC_E_SIM_PIN2REQUIRED"},
    {0x80042012u, "ATC_E_SIM_PUK2REQUIRED"},
    {0x80042014u, "ATC_E_MEMORYFULL"},
    {0x80042015u, "ATC_E_INVALIDINDEX"},
    {0x80042016u, "ATC_E_NOTFOUND"},
    {0x80042017u, "ATC_E_MEMORYFAILURE"},
    {0x80042018u, "ATC_E_TEXTTOOLONG"},
    {0x80042019u, "ATC_E_INVCHARINTEXT"},
    {0x8004201Au, "ATC_E_DIALSTRINGTOOLONG"},
    {0x8004201Bu, "ATC_E_INVCHARINDIAL"},
    {0x8004201Eu, "ATC_E_NONETWORKSERVICE"},
    {0x8004201Fu, "ATC_E_NETWORKTIMEOUT"},
    {0x8004205Fu, "ATC_E_INVALIDMESSAGE"},
    {0x80042130u, "ATC_E_INVALIDPDU"},
    {0x80042131u, "ATC_E_INVALIDTEXTMODE"},
    {0x8004214Au, "ATC_E_SMSCUNKNOWN"},
    {0x800421F4u, "ATC_E_CMS_UNKNOWN_ERROR"},
    {0x80042200u, "ATC_E_CALLBARREDBYBLACKLIST"},
    {0x80042201u, "ATC_E_PHONELINKRESERVED"},
    {0x80042202u, "ATC_E_INVALIDDIALSTRING"},
    {0x80042203u, "ATC_E_PHONEBUSY"},
    {0x80042226u, "ATC_E_PH_SIMPUKREQUIRED"},
    {0x80042227u, "ATC_E_NTF_SIMPINREQUIRED"},
    {0x80042228u, "ATC_E_NTFSIM_PUKREQUIRED"},
    {0x80042229u, "ATC_E_PH_NETPINREQUIRED"},
    {0x8004222Au, "ATC_E_PH_NETPUKREQUIRED"},
    {0x8004222Bu, "ATC_E_PH_SPPINREQUIRED"},
    {0x8004222Cu, "ATC_E_PH_SPPUKREQUIRED"},
    {0x8004222Du, "ATC_E_PH_CPPINREQUIRED"},
    {0x8004222Eu, "ATC_E_PH_CPPUKREQUIRED"},
    {0x8004222Fu, "ATC_E_FEATUREPINREQUIRED"},
    {0x80042230u, "ATC_E_FEATUREPUKREQUIRED"},
    {0x80042301u, "ATC_E_UNASSIGNED_NUMBER"},
    {0x80042302u, "ATC_E_SM_TRANSFER_REJECTED"},
    {0x80044001u, "ATC_E_SIMULATION"},
    {0x80044002u, "ATC_E_INVALIDPHONEBOOKTYPE"},
    {0x80044003u, "ATC_E_INVALIDMEMORYTYPE"},
    {0x80044004u, "ATC_E_MISSING_INITCALL"},
    {0x80045001u, "ATC_E_INVALIDLIST"},
    {0x80045002u, "ATC_E_WPHONEBUSY"},
    {0x80045003u, "ATC_E_USERABORT"},
    {0x80045004u, "ATC_E_RAMFAILED"},
    {0x80045005u, "ATC_E_WRONGSELECT"},
    {0x80045006u, "ATC_E_UNSFILEFOLDER"},
    {0x80045007u, "ATC_E_FILENAME"},
    {0x80045008u, "ATC_E_FILESIZE"},
    {0x80045009u, "ATC_E_FILESIZEZERO"},
    {0x8004500Au, "ATC_E_COPYRESTRICTED"},
    {0x8004500Bu, "ATC_E_BINDATALENGTH"},
    {0x8004500Cu, "ATC_E_CONVERFAILED"},
    {0x8004500Du, "ATC_E_EXTFILEEXIST"},
    {0x8004500Eu, "ATC_E_FILENOTFOUND"},
    {0x8004500Fu, "ATC_E_FILEREADONLY"},
    {0x80040300u, "KLV_E_ABORT"},
    {0x80040301u, "KLV_E_RESUMELATER"},
    {0x80048000u, "KLV_E_PCOBEX"},
    {0x80048001u, "KLV_E_SERVICENOTSUPPORTED"},
    {0x8004A001u, "KLV_E_PORTUSED"},
    {0x8004A002u, "KLV_E_INVALIDPORT"},
    {0x8004A004u, "KLV_E_NOTEVRANO"},
    {0x8004A010u, "KLV_E_IRDASOCKETNOTSUPPORTED"},
    {0x8004A011u, "KLV_E_IRDANOTINSTALLED"},
    {0x8004A012u, "KLV_E_WRONGDRIVER"},
    {0x8004A013u, "KLV_E_SOCKETNOTSUPPORTED"},
    {0x8004A014u, "KLV_E_MSNOTSUPPORTED"},
    {0x8004A0FFu, "KLV_E_CANCELLED"},
    {0x8004B001u, "KLV_E_NOCONNECTION"},
    {0x8004B004u, "KLV_E_BADCONNECTION"},
    {0x8004B015u, "KLV_E_SOCKETTIMEOUT"},
    {0x8004B016u, "KLV_E_TIMEOUT"},
    {0x8004C0B2u, "KLV_E_DISKCHANGED"},
    {0x8004C0C4u, "KLV_E_FILENOTFOUND"},
    {0x8004C0C5u, "KLV_E_SYSTEMFILE"},
    {0x8004C0C9u, "KLV_E_FILEEXISTSALREADY"},
    {0x8004FFFFu, "KLV_E_FATAL"},
    {0x80043001u, "IRMC_FAILURE"},
    {0x80043002u, "IRMC_PENDING"},
    {0x80043003u, "IRMC_INVALID_PARAMETER"},
    {0x80043004u, "IRMC_NO_OP"},
    {0x80043005u, "IRMC_CANCELLED"},
    {0x80043006u, "IRMC_DISCONNECTED"},
    {0x80043007u, "IRMC_RESOURCES"},
    {0x80043008u, "IRMC_WRONG_TRANSPORT"},
    {0x80043009u, "IRMC_CONTINUE"},
    {0x8004300Au, "IRMC_EMPTY_ENTRY"},
    {0x8004300Bu, "IRMC_RESTRICTED_ACCESS"},
    {0x8004300Cu, "IRMC_INDEX_NOT_FOUND"},
    {0x8004300Du, "IRMC_DATABASE_LOCKED"},
    {0x8004300Eu, "IRMC_DATABASE_FULL"},
    {0x8004300Fu, "IRMC_CONFLICT"},
    {0x80043010u, "IRMC_BUSY"},
    {0x80043020u, "IRMC_ABORTED"},
    {0x80043030u, "IRMC_ALLREADY_CONNECTED"},
    {0x80043040u, "IRMC_NOT_CONNECTED"},
    {0x80043050u, "IRMC_NOT_OPENED"},
};

}  // namespace

// Searches from the top because the table is not sorted by code; if a code were listed twice, the
// first name would win. Success codes such as S_OK are not in the table and give an empty view.
std::string_view CodeSymbol(HRESULT hr) {
    for (const Symbol& s : kSymbols) {
        if (s.code == static_cast<uint32_t>(hr)) return s.name;
    }
    return {};
}

std::string ErrorName(HRESULT hr) {
    std::string_view symbol = CodeSymbol(hr);
    if (!symbol.empty()) return std::string(kErrorPrefix) + std::string(symbol);
    // The cast matters: 0x80042099 is negative as an HRESULT and would be printed as -7FFBDF67.
    // Padding to eight digits gives the fixed length that CodeFromErrorName expects.
    return fmt::format("{}HR_{:08X}", kErrorPrefix, static_cast<uint32_t>(hr));
}

// Reverses ErrorName. *hr is written only when the result is true.
bool CodeFromErrorName(std::string_view name, HRESULT* hr) {
    if (!name.starts_with(kErrorPrefix)) return false;
    std::string_view symbol = name.substr(std::string_view(kErrorPrefix).size());
    // "HR_" and eight digits make 11 characters. No symbol in the table starts with "HR_", so a
    // name of another length falls through to the search below and is rejected there.
    if (symbol.starts_with("HR_") && symbol.size() == 11) {
        // strtoul needs a terminating null, which a string_view does not promise, hence the copy.
        std::string digits(symbol.substr(3));
        char* end = nullptr;
        unsigned long v = std::strtoul(digits.c_str(), &end, 16);
        // Parsing must reach the end of the text: "HR_8004209G" stops at the G and is refused.
        // Eight hexadecimal digits reach at most FFFFFFFF, so the cast to 32 bits loses nothing.
        if (!end || *end != 0) return false;
        *hr = static_cast<HRESULT>(static_cast<uint32_t>(v));
        return true;
    }
    for (const Symbol& s : kSymbols) {
        if (symbol == s.name) {
            *hr = static_cast<HRESULT>(s.code);
            return true;
        }
    }
    return false;
}

namespace {

// Lists the arguments in the order of InputSignature and OutputSignature, with hr ahead of the
// other outputs. An in-out argument gets two entries, one for each direction, because D-Bus has no
// combined one.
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

// Builds the document in one pass: the standard interfaces, the caller's extra XML, the type
// library's interfaces, then the children. Interface pointers must not be null, as each is
// dereferenced.
std::string IntrospectionXml(const std::vector<const InterfaceInfo*>& interfaces,
                             const std::vector<std::string>& children,
                             std::string_view extraInterfacesXml) {
    // Introspectable and Peer are written out by hand because they belong to D-Bus itself and not
    // to the type library.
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
    // Inserted as it stands, so it must consist of complete interface elements.
    xml += extraInterfacesXml;
    for (const InterfaceInfo* i : interfaces) {
        xml += fmt::format(" <interface name=\"{}\">\n", BusInterfaceName(i->name));
        for (const MethodInfo& m : i->methods) AppendMethodXml(xml, m);
        xml += " </interface>\n";
    }
    // Children are given by name only; a client learns their interfaces by introspecting each
    // child's own path.
    for (const std::string& c : children) xml += fmt::format(" <node name=\"{}\"/>\n", c);
    xml += "</node>\n";
    return xml;
}

const std::vector<const InterfaceInfo*>& ServerObjectInterfaces() {
    // Initialization of a local static runs once even when several threads arrive together, so
    // callers can share the returned reference.
    static const std::vector<const InterfaceInfo*> list = [] {
        std::vector<const InterfaceInfo*> v;
        auto all = TypeLibraryInterfaces();
        // Takes the first thirteen by position, so the order of the type library's table decides
        // what is exported; inserting an interface among them pushes the thirteenth out. The
        // second condition stops at the end of a shorter table.
        for (size_t i = 0; i < 13 && i < all.size(); ++i) v.push_back(&all[i]);
        // These two are looked up by name and added at the end. Both must exist in the type
        // library, because IntrospectionXml dereferences the entries, and must lie outside the
        // first thirteen, or they would be listed twice.
        v.push_back(FindInterface("IATC"));
        v.push_back(FindInterface("IKLVMMSPhoneServer"));
        return v;
    }();
    return list;
}

}  // namespace fonexor::dbus
