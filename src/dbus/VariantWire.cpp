/*
 * Writes VARIANT and BSTR values into sd-bus messages and reads them back. AppendVariant and
 * ReadVariant start at depth 0 and hand over to recursive functions that mirror each other: the
 * type tag goes first, then a D-Bus variant whose content type follows from that tag. Single
 * values and array elements share one switch by type, while arrays put their bounds ahead of the
 * elements. The position in the message is the shared state, so both sides must go through the
 * containers in the same order. A negative result ends the work at once and leaves the containers
 * entered so far open.
 */
#include "dbus/VariantWire.h"

#include <cerrno>
#include <string>
#include <vector>

#include "automation/SafeArray.h"

namespace fonexor::dbus {
namespace {

// The outermost variant has depth 0 and a VT_VARIANT array element is one deeper than its array.
// Depths 0 to 8 pass and a variant at depth 9 gives -ELOOP, which bounds the recursion in both
// directions.
constexpr int kMaxDepth = 8;

}  // namespace

// AppendScalar and ReadScalar must use the same D-Bus type for a tag as this table, because
// containers are opened with this signature and sd-bus refuses content that does not match it. A
// new type needs a case in all three switches.
const char* WireSignature(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_UI1:
            return "y";
        case VT_I2:
        case VT_BOOL:
            return "n";
        case VT_I4:
        case VT_ERROR:
            return "i";
        case VT_R8:
        case VT_DATE:
            return "d";
        case VT_BSTR:
            return "s";
        // Serves array elements only: AppendVariantAt and ReadVariantAt refuse a plain VT_VARIANT
        // value although it has a signature.
        case VT_VARIANT:
            return "(qv)";
        default:
            return nullptr;
    }
}

namespace {

int AppendVariantAt(sd_bus_message* m, const Variant& v, int depth);

// The type comes from vt, not from v, so that AppendArray can impose the element type the
// container was opened with.
int AppendScalar(sd_bus_message* m, VARTYPE vt, const Variant& v, int depth) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            return sd_bus_message_append_basic(m, 'y', "\0");
        case VT_UI1: {
            uint8_t b = v.ui1();
            return sd_bus_message_append_basic(m, 'y', &b);
        }
        case VT_I2:
        case VT_BOOL: {
            int16_t n = v.i2();
            return sd_bus_message_append_basic(m, 'n', &n);
        }
        case VT_I4:
        case VT_ERROR: {
            int32_t i = v.i4();
            return sd_bus_message_append_basic(m, 'i', &i);
        }
        case VT_R8:
        case VT_DATE: {
            double d = v.r8();
            return sd_bus_message_append_basic(m, 'd', &d);
        }
        case VT_BSTR:
            return AppendBstr(m, v.bstr());
        case VT_VARIANT:
            // The element is a whole variant with its own tag, so it counts as one level deeper.
            return AppendVariantAt(m, v, depth + 1);
        default:
            return -EOPNOTSUPP;
    }
}

// Fills the (a(iu)v) struct that AppendVariantAt has already opened. One dimension of three VT_I4
// elements with lower bound 1 gives the bounds (1, 3), then a variant of type "ai" holding the
// three numbers.
int AppendArray(sd_bus_message* m, const SafeArray& a, int depth) {
    int r = sd_bus_message_open_container(m, 'a', "(iu)");
    for (const SafeArrayBound& b : a.Bounds()) {
        // Catches a failed open as well as a failed append of the previous bound; the test after
        // the loop covers the last bound and an array without dimensions.
        if (r < 0) return r;
        r = sd_bus_message_append(m, "(iu)", b.lowerBound, b.elements);
    }
    if (r < 0 || (r = sd_bus_message_close_container(m)) < 0) return r;
    VARTYPE et = a.ElementType();
    const char* es = WireSignature(et);
    // VT_EMPTY and VT_NULL have the signature "y" as single values, so the null test alone would
    // let them through as element types.
    if (!es || et == VT_EMPTY || et == VT_NULL) return -EOPNOTSUPP;
    std::string arraySig = std::string("a") + es;
    if ((r = sd_bus_message_open_container(m, 'v', arraySig.c_str())) < 0) return r;
    // Bytes are kept in Bytes(), not in Elements(), and go out as one run.
    // sd_bus_message_append_array opens and closes the array container itself, so this branch must
    // not do it.
    if (et == VT_UI1) {
        r = sd_bus_message_append_array(m, 'y', a.Bytes().data(), a.Bytes().size());
    } else {
        if ((r = sd_bus_message_open_container(m, 'a', es)) < 0) return r;
        for (const Variant& e : a.Elements()) {
            // Elements of a typed array are stored as variants of that type.
            if ((r = AppendScalar(m, et, e, depth)) < 0) return r;
        }
        r = sd_bus_message_close_container(m);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
}

int AppendVariantAt(sd_bus_message* m, const Variant& v, int depth) {
    if (depth > kMaxDepth) return -ELOOP;
    int r = sd_bus_message_open_container(m, 'r', "qv");
    if (r < 0) return r;
    VARTYPE vt = v.vt();
    // The tag must precede the value because the reader picks the array or scalar layout by its
    // VT_ARRAY bit. For 'q' sd-bus reads two bytes through the pointer, hence the local copy.
    if ((r = sd_bus_message_append_basic(m, 'q', &vt)) < 0) return r;
    if (v.IsArray()) {
        if (!v.array()) return -EINVAL;
        if ((r = sd_bus_message_open_container(m, 'v', "(a(iu)v)")) < 0) return r;
        if ((r = sd_bus_message_open_container(m, 'r', "a(iu)v")) < 0) return r;
        if ((r = AppendArray(m, *v.array(), depth)) < 0) return r;
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
    } else {
        const char* sig = WireSignature(vt);
        if (!sig || vt == VT_VARIANT) return -EOPNOTSUPP;
        if ((r = sd_bus_message_open_container(m, 'v', sig)) < 0) return r;
        if ((r = AppendScalar(m, vt, v, depth)) < 0) return r;
    }
    // Both branches end with the same two containers open, the variant and the outer struct, so
    // these closes serve either one.
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    return sd_bus_message_close_container(m);
}

int ReadVariantAt(sd_bus_message* m, Variant& out, int depth);

// Reads one value of scalar type `vt` (the payload of a variant or an array element).
int ReadScalar(sd_bus_message* m, VARTYPE vt, Variant& out, int depth) {
    int r;
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_UI1: {
            uint8_t b = 0;
            // A result of 0 means that the enclosing array has no more elements. It goes up
            // unchanged, with out left alone, and ReadArray turns it into -EINVAL.
            if ((r = sd_bus_message_read_basic(m, 'y', &b)) <= 0) return r;
            // The byte is consumed for all three tags, but its value matters only for VT_UI1.
            out = vt == VT_EMPTY ? Variant() : vt == VT_NULL ? Variant::Null() : Variant::UI1(b);
            return 1;
        }
        case VT_I2:
        case VT_BOOL: {
            int16_t n = 0;
            if ((r = sd_bus_message_read_basic(m, 'n', &n)) <= 0) return r;
            // Inside a VARIANT any non-zero boolean is true; plain VARIANT_BOOL arguments keep
            // their exact value.
            out = vt == VT_BOOL ? Variant::Bool(n != 0) : Variant::I2(n);
            return 1;
        }
        case VT_I4:
        case VT_ERROR: {
            int32_t i = 0;
            if ((r = sd_bus_message_read_basic(m, 'i', &i)) <= 0) return r;
            out = vt == VT_I4 ? Variant::I4(i) : Variant::Error(i);
            return 1;
        }
        case VT_R8:
        case VT_DATE: {
            double d = 0;
            if ((r = sd_bus_message_read_basic(m, 'd', &d)) <= 0) return r;
            out = vt == VT_R8 ? Variant::R8(d) : Variant::Date(d);
            return 1;
        }
        case VT_BSTR: {
            Bstr s;
            if ((r = ReadBstr(m, s)) <= 0) return r;
            out = Variant(std::move(s));
            return 1;
        }
        case VT_VARIANT:
            return ReadVariantAt(m, out, depth + 1);
        default:
            return -EOPNOTSUPP;
    }
}

// The bounds are read first because SafeArray::Create needs them before there is storage to read
// elements into. The result is moved to out only at the very end, so a failure leaves the caller's
// value as it was.
int ReadArray(sd_bus_message* m, VARTYPE vt, Variant& out, int depth) {
    int r;
    if ((r = sd_bus_message_enter_container(m, 'v', "(a(iu)v)")) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'r', "a(iu)v")) < 0) return r;
    std::vector<SafeArrayBound> bounds;
    if ((r = sd_bus_message_enter_container(m, 'a', "(iu)")) < 0) return r;
    // The wire has the lower bound first, while SafeArrayBound is filled with the count first: (1,
    // 3) becomes {3, 1}.
    int32_t lb;
    uint32_t count;
    while ((r = sd_bus_message_read(m, "(iu)", &lb, &count)) > 0) bounds.push_back({count, lb});
    // The loop above stops with 0 at the end of the bounds, so only a negative value is an error
    // here.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    // Drops the VT_ARRAY flag to get the element type: 0x2003, an array of VT_I4, becomes 3.
    VARTYPE et = vt & VT_TYPEMASK;
    std::optional<SafeArray> array = SafeArray::Create(et, bounds);
    const char* es = WireSignature(et);
    if (!array || !es) return -EOPNOTSUPP;
    std::string arraySig = std::string("a") + es;
    if ((r = sd_bus_message_enter_container(m, 'v', arraySig.c_str())) < 0) return r;
    if (et == VT_UI1) {
        const void* data = nullptr;
        size_t size = 0;
        if ((r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0) return r;
        // The byte count must equal the size the array already has; otherwise assign would resize
        // the storage away from its bounds.
        if (size != array->Bytes().size()) return -EINVAL;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        array->Bytes().assign(p, p + size);
    } else {
        if ((r = sd_bus_message_enter_container(m, 'a', es)) < 0) return r;
        std::vector<Variant>& items = array->Elements();
        for (Variant& item : items) {
            if ((r = ReadScalar(m, et, item, depth)) < 0) return r;
            if (r == 0) return -EINVAL;  // fewer elements than the bounds say
        }
        // Surplus elements are refused too, since this call gives 0 while array data is left. If
        // the array holds 3 elements, a message with 4 fails here and one with 2 fails in the
        // loop.
        if ((r = sd_bus_message_at_end(m, false)) <= 0) return r < 0 ? r : -EINVAL;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;  // v
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;  // r
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;  // v
    out = Variant(std::move(*array));
    return 1;
}

int ReadVariantAt(sd_bus_message* m, Variant& out, int depth) {
    if (depth > kMaxDepth) return -ELOOP;
    int r = sd_bus_message_enter_container(m, 'r', "qv");
    if (r <= 0) return r;
    VARTYPE vt = 0;
    if ((r = sd_bus_message_read_basic(m, 'q', &vt)) < 0) return r;
    if (vt & VT_ARRAY) {
        r = ReadArray(m, vt, out, depth);
    } else {
        const char* sig = WireSignature(vt);
        // Tested before the variant is entered, so an unknown tag gives -EOPNOTSUPP and no null
        // signature reaches sd-bus.
        if (!sig || vt == VT_VARIANT) return -EOPNOTSUPP;
        // Entering with the signature of the tag makes sd-bus refuse a value of another type, such
        // as a string tagged VT_I4.
        if ((r = sd_bus_message_enter_container(m, 'v', sig)) < 0) return r;
        if ((r = ReadScalar(m, vt, out, depth)) < 0) return r;
        r = sd_bus_message_exit_container(m);
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return 1;
}

}  // namespace

int AppendVariant(sd_bus_message* m, const Variant& value) {
    return AppendVariantAt(m, value, 0);
}
int ReadVariant(sd_bus_message* m, Variant& value) {
    return ReadVariantAt(m, value, 0);
}

int AppendBstr(sd_bus_message* m, const Bstr& value) {
    // The text is passed on as a C string, which ends at its first NUL: "ab", NUL, "c" would
    // otherwise go out as "ab".
    if (value.View().find(u'\0') != std::u16string_view::npos) return -EINVAL;
    std::string text = value.ToUtf8();
    return sd_bus_message_append_basic(m, 's', text.c_str());
}

int ReadBstr(sd_bus_message* m, Bstr& value) {
    const char* text = nullptr;
    int r = sd_bus_message_read_basic(m, 's', &text);
    // text is set only when r is above 0; at the end of an array r is 0 and value keeps its
    // content.
    if (r > 0) value = Bstr::FromUtf8(text);
    return r;
}

}  // namespace fonexor::dbus
