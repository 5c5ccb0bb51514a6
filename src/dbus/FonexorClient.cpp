/*
 * Turns JSON values into D-Bus method calls on the server and turns the replies back into JSON.
 * Call finds the method in the type library tables, appends the inputs with AppendJson, sends the
 * message through Transact and reads the outputs with ReadJson, so order and wire types come from
 * the tables and not from the caller. VARIANT values take a recursive path of their own through
 * the helpers at the top. While a message is built or read, failures are negative errno values;
 * the client's methods turn them into HRESULTs. Notifications travel the other way: ExportSink
 * registers a handler, which runs when Dispatch processes the connection.
 */
#include "dbus/FonexorClient.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "dbus/DBusNames.h"
#include "dbus/VariantWire.h"

namespace fonexor::dbus {
namespace {

constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108);
constexpr HRESULT RPC_E_TIMEOUT = MakeHResult(0x8001011F);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005);
// Zero would select the default time-out of sd-bus, so "wait for ever" has to be the largest
// value.
constexpr uint64_t kNoTimeout = UINT64_MAX;

// Declared early because the helpers are mutually recursive: a variant may hold an array, whose
// elements may be variants again.
int AppendJsonVariant(sd_bus_message* m, const Json& v, int depth);

// One element or scalar payload of type `vt` from JSON.
int AppendJsonScalar(sd_bus_message* m, VARTYPE vt, const Json& v, int depth) {
    // A tagged object such as {"vt": 7, "value": 1.5} is reduced to its "value" here. A VT_VARIANT
    // element keeps the whole object, because AppendJsonVariant still needs the tag.
    const Json& value = v.is_object() && v.contains("value") && vt != VT_VARIANT ? v["value"] : v;
    try {
        switch (vt) {
            case VT_EMPTY:
            case VT_NULL:
                // A D-Bus variant must contain exactly one value, so the two types without content
                // carry a zero byte as filler. ReadJsonScalar consumes the same byte.
                return sd_bus_message_append_basic(m, 'y', "\0");
            case VT_UI1: {
                uint8_t b = value.get<uint8_t>();
                return sd_bus_message_append_basic(m, 'y', &b);
            }
            case VT_I2:
            case VT_BOOL: {
                // Automation's true is -1, all bits set, so JSON true is sent as -1 and false as
                // 0; a number goes through get<int16_t> instead.
                int16_t n =
                    value.is_boolean() ? (value.get<bool>() ? -1 : 0) : value.get<int16_t>();
                return sd_bus_message_append_basic(m, 'n', &n);
            }
            case VT_I4:
            case VT_ERROR: {
                int32_t i = value.get<int32_t>();
                return sd_bus_message_append_basic(m, 'i', &i);
            }
            case VT_R8:
            case VT_DATE: {
                double d = value.get<double>();
                return sd_bus_message_append_basic(m, 'd', &d);
            }
            case VT_BSTR: {
                std::string s = value.get<std::string>();
                return sd_bus_message_append_basic(m, 's', s.c_str());
            }
            case VT_VARIANT:
                // The depth grows only here, where one variant nests in another, and that is what
                // lets AppendJsonVariant stop runaway nesting.
                return AppendJsonVariant(m, v, depth + 1);
            default:
                return -EINVAL;
        }
    } catch (const nlohmann::json::exception&) {
        return -EINVAL;
    }
}

// Writes an array as a variant holding (a(iu)v): first the lower bound and count of each
// dimension, then the elements as one flat typed array. An error leaves the message half built, so
// the caller has to drop it.
int AppendJsonArray(sd_bus_message* m, VARTYPE vt, const Json& bounds, const Json& values,
                    int depth) {
    VARTYPE et = vt & VT_TYPEMASK;
    const char* es = WireSignature(et);
    // An array of VT_EMPTY or VT_NULL would carry nothing but filler bytes and is refused, as is
    // an element type without a wire form.
    if (!es || et == VT_EMPTY || et == VT_NULL || !bounds.is_array() || !values.is_array())
        return -EINVAL;
    size_t total = 1;
    int r;
    if ((r = sd_bus_message_open_container(m, 'v', "(a(iu)v)")) < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'r', "a(iu)v")) < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'a', "(iu)")) < 0) return r;
    for (const Json& b : bounds) {
        if (!b.is_array() || b.size() != 2) return -EINVAL;
        // A bound that is not a number makes get throw; the catch in AppendJson turns that into
        // -EINVAL.
        int32_t lb = b[0].get<int32_t>();
        uint32_t count = b[1].get<uint32_t>();
        total *= count;
        if ((r = sd_bus_message_append(m, "(iu)", lb, count)) < 0) return r;
    }
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    // The number of values must equal the product of the counts: bounds [[0, 2], [1, 3]] call for
    // exactly 2 * 3 = 6 values.
    if (values.size() != total) return -EINVAL;
    std::string arraySig = std::string("a") + es;
    if ((r = sd_bus_message_open_container(m, 'v', arraySig.c_str())) < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'a', es)) < 0) return r;
    for (const Json& e : values) {
        if ((r = AppendJsonScalar(m, et, e, depth)) < 0) return r;
    }
    // Four containers are still open at this point: the element array, its variant, the struct and
    // the outer variant. The bounds array was closed above.
    for (int i = 0; i < 4; ++i) {
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
    }
    return 1;
}

// Writes one VARIANT as the struct (qv), the type tag followed by the payload. Plain JSON gets its
// tag from its own type, while an object must name it in "vt"; an object without an integer "vt"
// gives -EINVAL.
int AppendJsonVariant(sd_bus_message* m, const Json& v, int depth) {
    // The outermost variant has depth 0, so nine levels, 0 to 8, are accepted and the tenth ends
    // in -ELOOP.
    if (depth > 8) return -ELOOP;
    VARTYPE vt;
    if (v.is_null())
        vt = VT_EMPTY;
    else if (v.is_boolean())
        vt = VT_BOOL;
    else if (v.is_number_integer())
        vt = VT_I4;
    else if (v.is_number())
        vt = VT_R8;
    else if (v.is_string())
        vt = VT_BSTR;
    else if (v.is_array())
        vt = VT_ARRAY | VT_VARIANT;
    else if (v.is_object() && v.contains("vt") && v["vt"].is_number_integer())
        vt = v["vt"].get<VARTYPE>();
    else
        return -EINVAL;
    int r = sd_bus_message_open_container(m, 'r', "qv");
    if (r < 0 || (r = sd_bus_message_append_basic(m, 'q', &vt)) < 0) return r;
    if (vt & VT_ARRAY) {
        if (v.is_array()) {
            // A plain list is one dimension starting at 0: a list of three elements gets the
            // bounds [[0, 3]].
            r = AppendJsonArray(m, vt, Json::array({Json::array({0, v.size()})}), v, depth);
        } else {
            // A missing "bounds" or "values" becomes JSON null, which AppendJsonArray rejects
            // because it is not an array.
            r = AppendJsonArray(m, vt, v.value("bounds", Json()), v.value("values", Json()), depth);
        }
        if (r < 0) return r;
    } else {
        const char* sig = WireSignature(vt);
        // VT_VARIANT is valid as an array's element type but not as the tag of a single value, so
        // a variant directly inside a variant is refused.
        if (!sig || vt == VT_VARIANT) return -EINVAL;
        if ((r = sd_bus_message_open_container(m, 'v', sig)) < 0) return r;
        if ((r = AppendJsonScalar(m, vt, v, depth)) < 0) return r;
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
    }
    return sd_bus_message_close_container(m);
}

int ReadJsonVariant(sd_bus_message* m, Json* out, int depth);

// Reads one payload of type `vt` and returns what sd-bus returned: positive for a value, 0 at the
// end of the enclosing array, negative for an error. `out` is left alone unless a value was read.
// VT_NULL, VT_ERROR and VT_DATE come out as tagged objects, because as plain JSON they would look
// like another type. VT_I2 and VT_UI1 become plain numbers, so sending such a value back makes it
// a VT_I4.
int ReadJsonScalar(sd_bus_message* m, VARTYPE vt, Json* out, int depth) {
    int r;
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_UI1: {
            uint8_t b = 0;
            if ((r = sd_bus_message_read_basic(m, 'y', &b)) <= 0) return r;
            *out = vt == VT_EMPTY ? Json() : vt == VT_NULL ? Json{{"vt", VT_NULL}} : Json(b);
            return r;
        }
        case VT_I2:
        case VT_BOOL: {
            int16_t n = 0;
            if ((r = sd_bus_message_read_basic(m, 'n', &n)) <= 0) return r;
            *out = vt == VT_BOOL ? Json(n != 0) : Json(n);
            return r;
        }
        case VT_I4:
        case VT_ERROR: {
            int32_t i = 0;
            if ((r = sd_bus_message_read_basic(m, 'i', &i)) <= 0) return r;
            *out = vt == VT_I4 ? Json(i) : Json{{"vt", VT_ERROR}, {"value", i}};
            return r;
        }
        case VT_R8:
        case VT_DATE: {
            double d = 0;
            if ((r = sd_bus_message_read_basic(m, 'd', &d)) <= 0) return r;
            *out = vt == VT_R8 ? Json(d) : Json{{"vt", VT_DATE}, {"value", d}};
            return r;
        }
        case VT_BSTR: {
            // The pointer refers to memory of the message; the assignment to `out` copies the
            // text, so the JSON value may outlive the message.
            const char* s = nullptr;
            if ((r = sd_bus_message_read_basic(m, 's', &s)) <= 0) return r;
            *out = s;
            return r;
        }
        case VT_VARIANT:
            return ReadJsonVariant(m, out, depth + 1);
        default:
            return -EOPNOTSUPP;
    }
}

// The counterpart of AppendJsonVariant. It enters the containers in the order in which they were
// opened there and leaves each one again, so that the next argument can be read.
int ReadJsonVariant(sd_bus_message* m, Json* out, int depth) {
    if (depth > 8) return -ELOOP;
    int r = sd_bus_message_enter_container(m, 'r', "qv");
    // Zero means that the enclosing array has no further element. It is passed up unchanged
    // because the element loop below uses it as its end mark.
    if (r <= 0) return r;
    VARTYPE vt = 0;
    if ((r = sd_bus_message_read_basic(m, 'q', &vt)) < 0) return r;
    if (vt & VT_ARRAY) {
        VARTYPE et = vt & VT_TYPEMASK;
        const char* es = WireSignature(et);
        if (!es) return -EOPNOTSUPP;
        if ((r = sd_bus_message_enter_container(m, 'v', "(a(iu)v)")) < 0) return r;
        if ((r = sd_bus_message_enter_container(m, 'r', "a(iu)v")) < 0) return r;
        Json bounds = Json::array();
        if ((r = sd_bus_message_enter_container(m, 'a', "(iu)")) < 0) return r;
        int32_t lb;
        uint32_t count;
        while ((r = sd_bus_message_read(m, "(iu)", &lb, &count)) > 0) bounds.push_back({lb, count});
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
        std::string arraySig = std::string("a") + es;
        if ((r = sd_bus_message_enter_container(m, 'v', arraySig.c_str())) < 0) return r;
        if ((r = sd_bus_message_enter_container(m, 'a', es)) < 0) return r;
        Json values = Json::array();
        for (;;) {
            Json e;
            if ((r = ReadJsonScalar(m, et, &e, depth)) < 0) return r;
            // The end of the array, reported by ReadJsonScalar as 0; errors have already left on
            // the line before.
            if (r == 0) break;
            values.push_back(std::move(e));
        }
        // Leaves the element array, its variant, the struct and the outer variant, the same four
        // levels that AppendJsonArray closes.
        for (int i = 0; i < 4; ++i) {
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        *out = Json{{"vt", vt}, {"bounds", bounds}, {"values", values}};
    } else {
        const char* sig = WireSignature(vt);
        if (!sig || vt == VT_VARIANT) return -EOPNOTSUPP;
        if ((r = sd_bus_message_enter_container(m, 'v', sig)) < 0) return r;
        if ((r = ReadJsonScalar(m, vt, out, depth)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return 1;
}

// Turns the default text of the type library into the JSON that AppendJson expects. A string is
// taken as it is, a VARIANT becomes null and so VT_EMPTY, and other kinds are read as a decimal
// integer, with an empty default counting as 0.
HRESULT ParseDefault(const ArgInfo& arg, Json* value) {
    std::string_view d = arg.defaultValue;
    if (arg.kind == ArgKind::BStr) {
        *value = std::string(d);
    } else if (arg.kind == ArgKind::Variant) {
        *value = nullptr;
    } else {
        *value = std::stoll(std::string(d.empty() ? "0" : d));
    }
    return S_OK;
}

}  // namespace

// Appends one argument with the wire type its kind prescribes. The result is negative on failure;
// exceptions from a JSON conversion or from stoll end as -EINVAL and do not reach the caller.
int AppendJson(sd_bus_message* m, ArgKind kind, const Json& value) {
    try {
        switch (kind) {
            case ArgKind::Long:
            case ArgKind::HResult: {
                // Base 0 lets a string use a prefix: "0x1F" is 31, and "010" is octal 8.
                int64_t v = value.is_string() ? std::stoll(value.get<std::string>(), nullptr, 0)
                                              : value.get<int64_t>();
                // Signed and unsigned notations are both accepted, since error codes are often
                // written unsigned. 0x80010108 is 2147549448, which lies below UINT32_MAX and goes
                // out as the int32 -2147417848 with the same bits.
                if (v < INT32_MIN || v > UINT32_MAX) return -ERANGE;
                int32_t i = static_cast<int32_t>(static_cast<uint32_t>(v));
                return sd_bus_message_append_basic(m, 'i', &i);
            }
            case ArgKind::Short:
            case ArgKind::Bool: {
                int16_t n =
                    value.is_boolean() ? (value.get<bool>() ? -1 : 0) : value.get<int16_t>();
                return sd_bus_message_append_basic(m, 'n', &n);
            }
            case ArgKind::Word: {
                uint16_t q = value.get<uint16_t>();
                return sd_bus_message_append_basic(m, 'q', &q);
            }
            case ArgKind::Handle: {
                uint32_t u = value.get<uint32_t>();
                return sd_bus_message_append_basic(m, 'u', &u);
            }
            case ArgKind::Date: {
                double d = value.get<double>();
                return sd_bus_message_append_basic(m, 'd', &d);
            }
            case ArgKind::BStr: {
                // D-Bus has no null string, so null and the empty string look the same to the
                // server.
                if (value.is_null()) return sd_bus_message_append_basic(m, 's', "");
                std::string s = value.get<std::string>();
                return sd_bus_message_append_basic(m, 's', s.c_str());
            }
            case ArgKind::Variant:
                return AppendJsonVariant(m, value, 0);
            case ArgKind::Sink:
            case ArgKind::StreamOut:
            case ArgKind::Object: {
                // An object path cannot be empty, so "/" stands for "none"; the server's
                // SinkFromPath reads it that way.
                std::string p = value.is_null() ? "/" : value.get<std::string>();
                return sd_bus_message_append_basic(m, 'o', p.c_str());
            }
            case ArgKind::StreamIn: {
                // A file's content: the server receives a descriptor of it.
                std::string file = value.get<std::string>();
                int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return -errno;
                // Zeroed first, so that if fstat fails the mode is not that of a regular file and
                // no size is sent.
                struct stat st {};
                fstat(fd, &st);
                int r = sd_bus_message_open_container(m, 'r', "ha{sv}");
                if (r >= 0) r = sd_bus_message_append_basic(m, 'h', &fd);  // duplicates fd
                close(fd);
                // Only a regular file has a meaningful size. For a pipe or a device the
                // description dictionary is sent empty.
                if (r >= 0 && S_ISREG(st.st_mode)) {
                    r = sd_bus_message_append(m, "a{sv}", 1, "size", "t",
                                              static_cast<uint64_t>(st.st_size));
                } else if (r >= 0) {
                    r = sd_bus_message_append(m, "a{sv}", 0);
                }
                if (r >= 0) r = sd_bus_message_close_container(m);
                return r;
            }
        }
    } catch (const std::exception&) {
        return -EINVAL;
    }
    return -EINVAL;
}

// Reads one output argument and sets `value` only when the result is positive. A Bool comes out as
// its raw number, such as -1, unlike a VT_BOOL inside a VARIANT, which becomes true or false.
int ReadJson(sd_bus_message* m, ArgKind kind, Json* value) {
    int r;
    switch (kind) {
        case ArgKind::Long:
        case ArgKind::HResult: {
            int32_t i = 0;
            if ((r = sd_bus_message_read_basic(m, 'i', &i)) > 0) *value = i;
            return r;
        }
        case ArgKind::Short:
        case ArgKind::Bool: {
            int16_t n = 0;
            if ((r = sd_bus_message_read_basic(m, 'n', &n)) > 0) *value = n;
            return r;
        }
        case ArgKind::Word: {
            uint16_t q = 0;
            if ((r = sd_bus_message_read_basic(m, 'q', &q)) > 0) *value = q;
            return r;
        }
        case ArgKind::Handle: {
            uint32_t u = 0;
            if ((r = sd_bus_message_read_basic(m, 'u', &u)) > 0) *value = u;
            return r;
        }
        case ArgKind::Date: {
            double d = 0;
            if ((r = sd_bus_message_read_basic(m, 'd', &d)) > 0) *value = d;
            return r;
        }
        case ArgKind::BStr: {
            const char* s = nullptr;
            if ((r = sd_bus_message_read_basic(m, 's', &s)) > 0) *value = s;
            return r;
        }
        case ArgKind::Variant:
            return ReadJsonVariant(m, value, 0);
        case ArgKind::Sink:
        case ArgKind::StreamOut:
        case ArgKind::Object: {
            const char* p = nullptr;
            if ((r = sd_bus_message_read_basic(m, 'o', &p)) > 0) *value = p;
            return r;
        }
        case ArgKind::StreamIn:
            // Content is only ever sent to the server by this client, so there is no reading side
            // for it.
            return -EOPNOTSUPP;
    }
    return -EINVAL;
}

HRESULT HResultFromBusError(const sd_bus_error* error) {
    // Without an error name there is nothing to look up.
    if (!error || !error->name) return E_FAIL;
    HRESULT hr;
    // The server's own error names come first because they give the exact code; the table below
    // covers names used by the bus itself.
    if (CodeFromErrorName(error->name, &hr)) return hr;
    struct Map {
        const char* name;
        HRESULT hr;
    } static const kMap[] = {
        {SD_BUS_ERROR_SERVICE_UNKNOWN, REGDB_E_CLASSNOTREG},
        {SD_BUS_ERROR_NAME_HAS_NO_OWNER, REGDB_E_CLASSNOTREG},
        {"org.freedesktop.DBus.Error.Spawn.ChildExited", CO_E_SERVER_EXEC_FAILURE},
        {"org.freedesktop.DBus.Error.Spawn.ExecFailed", CO_E_SERVER_EXEC_FAILURE},
        {SD_BUS_ERROR_NO_REPLY, RPC_E_DISCONNECTED},
        {SD_BUS_ERROR_DISCONNECTED, RPC_E_DISCONNECTED},
        {SD_BUS_ERROR_UNKNOWN_OBJECT, RPC_E_DISCONNECTED},
        {SD_BUS_ERROR_TIMEOUT, RPC_E_TIMEOUT},
        {SD_BUS_ERROR_UNKNOWN_INTERFACE, E_NOINTERFACE},
        {SD_BUS_ERROR_UNKNOWN_METHOD, DISP_E_MEMBERNOTFOUND},
        {SD_BUS_ERROR_INVALID_ARGS, DISP_E_TYPEMISMATCH},
        {SD_BUS_ERROR_INCONSISTENT_MESSAGE, DISP_E_TYPEMISMATCH},
        {SD_BUS_ERROR_NO_MEMORY, E_OUTOFMEMORY},
        {SD_BUS_ERROR_LIMITS_EXCEEDED, E_OUTOFMEMORY},
        {SD_BUS_ERROR_ACCESS_DENIED, E_ACCESSDENIED},
    };
    for (const Map& m : kMap) {
        if (std::strcmp(error->name, m.name) == 0) return m.hr;
    }
    return E_FAIL;
}

// On failure `error` gets a readable text and the result is null. On success the client owns the
// connection and closes it in its destructor.
std::unique_ptr<FonexorClient> FonexorClient::Connect(BusKind kind, std::string& error) {
    sd_bus* bus = nullptr;
    int r = kind == BusKind::System ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    if (r < 0) {
        error = fmt::format("cannot connect to the {} bus: {}",
                            kind == BusKind::System ? "system" : "session", std::strerror(-r));
        return nullptr;
    }
    return std::unique_ptr<FonexorClient>(new FonexorClient(bus));
}

FonexorClient::~FonexorClient() {
    // The slots go before the bus and before the handlers in sinks_, which they refer to by raw
    // pointer and which are destroyed only after this body.
    for (sd_bus_slot* s : slots_) sd_bus_slot_unref(s);
    sd_bus_flush_close_unref(bus_);
}

// Sends the message and blocks until the reply arrives. Notifications that come in meanwhile are
// queued by sd-bus and wait for the next Dispatch.
HRESULT FonexorClient::Transact(sd_bus_message* m, MessageRef* reply, CallError* error) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int r = sd_bus_call(bus_, m, kNoTimeout, &e, reply->put());
    HRESULT hr = S_OK;
    if (r < 0) {
        // A failure without a D-Bus error comes from the connection itself and is reported as a
        // lost server.
        hr = sd_bus_error_is_set(&e) ? HResultFromBusError(&e) : RPC_E_DISCONNECTED;
        if (error) {
            error->hr = hr;
            error->name = e.name ? e.name : "";
            error->message = e.message ? e.message : std::strerror(-r);
        }
    }
    // The strings belong to `e`, so they had to be copied into the CallError before this line.
    sd_bus_error_free(&e);
    return hr;
}

HRESULT FonexorClient::CreateInstance(std::string* objectPath, CallError* error) {
    MessageRef m;
    if (sd_bus_message_new_method_call(bus_, m.put(), kBusName, kFactoryPath, kFactoryInterface,
                                       "CreateInstance") < 0)
        return E_OUTOFMEMORY;
    MessageRef reply;
    HRESULT hr = Transact(m.get(), &reply, error);
    if (FAILED(hr)) return hr;
    int32_t result = 0;
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "io", &result, &path) < 0) return DISP_E_TYPEMISMATCH;
    // `path` points into the reply and must be copied before `reply` goes out of scope.
    if (objectPath) *objectPath = path;
    return result;
}

HRESULT FonexorClient::ReleaseObject(const std::string& objectPath, CallError* error) {
    MessageRef m;
    if (sd_bus_message_new_method_call(bus_, m.put(), kBusName, kFactoryPath, kFactoryInterface,
                                       "Release") < 0 ||
        sd_bus_message_append(m.get(), "o", objectPath.c_str()) < 0)
        return E_INVALIDARG;
    MessageRef reply;
    HRESULT hr = Transact(m.get(), &reply, error);
    if (FAILED(hr)) return hr;
    int32_t result = 0;
    if (sd_bus_message_read(reply.get(), "i", &result) < 0) return DISP_E_TYPEMISMATCH;
    return result;
}

HRESULT FonexorClient::Call(const std::string& objectPath, const std::string& interfaceName,
                            const std::string& method, const Json& inputs, Json* outputs,
                            CallError* error) {
    // Errors found on the client side have an empty name, which tells them apart from error
    // replies of the bus or the server.
    auto fail = [&](HRESULT hr, std::string message) {
        if (error) *error = CallError{hr, "", std::move(message)};
        return hr;
    };
    const InterfaceInfo* iface = FindInterface(interfaceName);
    const MethodInfo* info = iface ? iface->findMethod(method) : nullptr;
    if (!info)
        return fail(DISP_E_MEMBERNOTFOUND, interfaceName + "." + method + " is not a method");
    if (!inputs.is_array()) return fail(E_INVALIDARG, "the inputs must be a list");
    MessageRef m;
    if (sd_bus_message_new_method_call(bus_, m.put(), kBusName, objectPath.c_str(),
                                       BusInterfaceName(interfaceName).c_str(), method.c_str()) < 0)
        return fail(E_INVALIDARG, "bad object path " + objectPath);
    // Counts input arguments only; pure outputs are skipped and take no place in `inputs`.
    size_t next = 0;
    for (const ArgInfo& a : info->args) {
        if (!a.isInput()) continue;
        Json value;
        if (next < inputs.size()) {
            value = inputs[next];
        } else if (a.optional) {
            // Only arguments beyond the end of the list get a default. One in the middle cannot be
            // left out, because values are matched by position.
            ParseDefault(a, &value);
        } else {
            return fail(E_INVALIDARG, fmt::format("{} needs the argument {}", method, a.name));
        }
        ++next;
        if (int r = AppendJson(m.get(), a.kind, value); r < 0) {
            return fail(E_INVALIDARG,
                        fmt::format("{}: {} is not a valid {} ({})", a.name, value.dump(),
                                    ArgKindName(a.kind), std::strerror(-r)));
        }
    }
    // Every input has taken its value by now. With two inputs and a list of three, `next` stops at
    // 2 and the extra value is refused before anything is sent.
    if (next < inputs.size())
        return fail(E_INVALIDARG, fmt::format("{} takes {} arguments", method, next));
    MessageRef reply;
    HRESULT hr = Transact(m.get(), &reply, error);
    if (FAILED(hr)) return hr;
    int32_t result = 0;
    // The reply starts with the method's HRESULT, so success codes such as S_FALSE reach the
    // caller through `result`.
    if (sd_bus_message_read_basic(reply.get(), 'i', &result) < 0) return DISP_E_TYPEMISMATCH;
    Json out = Json::object();
    out["hr"] = result;
    for (const ArgInfo& a : info->args) {
        if (!a.isOutput()) continue;
        Json v;
        // Zero means that the reply ended too early, which is as much an error here as a negative
        // result.
        if (ReadJson(reply.get(), a.kind, &v) <= 0)
            return fail(DISP_E_TYPEMISMATCH, "malformed reply");
        out[std::string(a.name)] = std::move(v);
    }
    // Assigned only when the whole reply was read, so a failed call leaves the caller's value
    // untouched.
    if (outputs) *outputs = std::move(out);
    return result;
}

int FonexorClient::OnSinkCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* handler = static_cast<SinkHandler*>(userdata);
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    const char* text = "";
    // A notification without a readable string still reaches the handler, with empty text.
    if (sd_bus_message_read_basic(m, 's', &text) < 0) text = "";
    (*handler)(sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "",
               sd_bus_message_get_member(m), text);
    // The server marks its notifications as needing no reply; a caller that does expect one gets
    // an empty return.
    if (sd_bus_message_get_expect_reply(m)) sd_bus_reply_method_return(m, "");
    return 1;
}

std::string FonexorClient::ExportSink(SinkHandler onCall) {
    std::string path = fmt::format("/com/tevrano/Fonexor/client/sink{}", nextSink_++);
    // sd-bus keeps the raw address of the handler. The unique_ptr holds that address steady when
    // the vector grows.
    sinks_.push_back(std::make_unique<SinkHandler>(std::move(onCall)));
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object(bus_, &slot, path.c_str(), &FonexorClient::OnSinkCall,
                          sinks_.back().get()) < 0)
        return "/";
    slots_.push_back(slot);
    return path;
}

bool FonexorClient::Dispatch(int timeoutMs) {
    int r;
    // Each sd_bus_process call handles one step, so it is repeated until nothing is left. This
    // also picks up what was queued during a blocking call, before the wait begins.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) return false;
    // sd-bus counts in microseconds: 250 ms becomes 250000. A negative value waits without limit.
    r = sd_bus_wait(bus_, timeoutMs < 0 ? UINT64_MAX : static_cast<uint64_t>(timeoutMs) * 1000);
    if (r < 0) return false;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    return r >= 0;
}

// sd-bus answers Peer.Ping by itself, so the round trip runs none of the server's own handlers.
HRESULT FonexorClient::PingServer() {
    MessageRef m;
    if (sd_bus_message_new_method_call(bus_, m.put(), kBusName, kFactoryPath,
                                       "org.freedesktop.DBus.Peer", "Ping") < 0)
        return E_OUTOFMEMORY;
    MessageRef reply;
    return Transact(m.get(), &reply, nullptr);
}

}  // namespace fonexor::dbus
