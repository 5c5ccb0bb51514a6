/*
 * Implements a tagged value whose type code says which storage counts: a scalar, a string, an
 * object reference or an array. Factories set the code and its payload together, and equality
 * reads the payload by that code. Conversion goes through a double: the source is read as a
 * number, then range-checked or formatted for the target type. Failures come back as an HRESULT
 * and leave the output untouched.
 */
#include "automation/Variant.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "automation/SafeArray.h"

namespace fonexor {

// The array is cloned, so the copies can change independently, while an object is shared through a
// further reference.
Variant::Variant(const Variant& o)
    : vt_(o.vt_),
      scalar_(o.scalar_),
      bstr_(o.bstr_),
      unknown_(o.unknown_),
      array_(o.array_ ? std::make_unique<SafeArray>(*o.array_) : nullptr) {}

Variant::Variant(Variant&& o) noexcept
    : vt_(o.vt_),
      scalar_(o.scalar_),
      bstr_(std::move(o.bstr_)),
      unknown_(std::move(o.unknown_)),
      array_(std::move(o.array_)) {
    // The code was copied, not moved, so without this reset the source could still claim an array
    // whose pointer is now null.
    o.vt_ = VT_EMPTY;
    o.bstr_ = Bstr();
}

Variant& Variant::operator=(const Variant& o) {
    // The full copy is built first, so if cloning the array throws, this value is unchanged.
    if (this != &o) *this = Variant(o);
    return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
    // Without this check a self-move would end as VT_EMPTY and lose the value.
    if (this == &o) return *this;
    vt_ = o.vt_;
    scalar_ = o.scalar_;
    bstr_ = std::move(o.bstr_);
    unknown_ = std::move(o.unknown_);
    array_ = std::move(o.array_);
    o.vt_ = VT_EMPTY;
    o.bstr_ = Bstr();
    return *this;
}

// Defined here, where SafeArray is a complete type, because unique_ptr needs that to delete it.
Variant::~Variant() = default;

Variant::Variant(Bstr s) : vt_(VT_BSTR), bstr_(std::move(s)) {}

Variant::Variant(SafeArray array)
    : vt_(static_cast<VARTYPE>(VT_ARRAY | array.ElementType())),
      array_(std::make_unique<SafeArray>(std::move(array))) {}

Variant Variant::Null() {
    return Variant(ScalarTag{}, VT_NULL, int32_t{0});
}
Variant Variant::I2(int16_t x) {
    return Variant(ScalarTag{}, VT_I2, x);
}
Variant Variant::I4(int32_t x) {
    return Variant(ScalarTag{}, VT_I4, x);
}
Variant Variant::R8(double x) {
    return Variant(ScalarTag{}, VT_R8, x);
}
Variant Variant::Date(double x) {
    return Variant(ScalarTag{}, VT_DATE, x);
}
Variant Variant::Bool(bool x) {
    return Variant(ScalarTag{}, VT_BOOL, x ? kVariantTrue : kVariantFalse);
}
Variant Variant::UI1(uint8_t x) {
    return Variant(ScalarTag{}, VT_UI1, x);
}
Variant Variant::Error(HRESULT scode) {
    return Variant(ScalarTag{}, VT_ERROR, scode);
}
Variant Variant::Missing() {
    // Automation's convention for an omitted optional argument is an error value with this code.
    return Error(DISP_E_PARAMNOTFOUND);
}

Variant Variant::Unknown(IUnknown* object) {
    Variant v(ScalarTag{}, VT_UNKNOWN, int32_t{0});
    // This ComPtr constructor adds a reference, so the caller still owns and must release its own.
    v.unknown_ = ComPtr<IUnknown>(object);
    return v;
}

// No coercion takes place: I2 5 and I4 5 differ. Objects are equal only if their pointers are, and
// a type code not handled here is unequal even to itself.
bool Variant::operator==(const Variant& o) const {
    if (vt_ != o.vt_) return false;
    if (IsArray()) return array_ && o.array_ ? *array_ == *o.array_ : array_ == o.array_;
    switch (vt_) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_I2:
        case VT_BOOL:
            return scalar_.i2 == o.scalar_.i2;
        case VT_I4:
        case VT_ERROR:
            return scalar_.i4 == o.scalar_.i4;
        case VT_R8:
        case VT_DATE:
            return scalar_.r8 == o.scalar_.r8;
        case VT_UI1:
            return scalar_.ui1 == o.scalar_.ui1;
        case VT_BSTR:
            return bstr_ == o.bstr_;
        case VT_UNKNOWN:
            return unknown_.get() == o.unknown_.get();
        default:
            return false;
    }
}

namespace {

bool IsNumeric(VARTYPE t) {
    // VT_EMPTY counts as numeric and reads as 0 through the default case of AsDouble.
    return t == VT_I2 || t == VT_I4 || t == VT_R8 || t == VT_DATE || t == VT_BOOL || t == VT_UI1 ||
           t == VT_EMPTY;
}

double AsDouble(const Variant& v) {
    switch (v.vt()) {
        case VT_I2:
            return v.i2();
        case VT_BOOL:
            return v.boolVal();
        case VT_I4:
            return v.i4();
        case VT_R8:
            return v.r8();
        case VT_DATE:
            return v.date();
        case VT_UI1:
            return v.ui1();
        default:
            return 0;
    }
}

// Text to number in the "C" notation; surrounding blanks allowed.
std::optional<double> ParseNumber(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (!*begin) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would reject good
    // text.
    errno = 0;
    double d = std::strtod(begin, &end);
    while (*end == ' ' || *end == '\t') ++end;
    // Leftover characters fail the parse, so "12x" is rejected, as are "inf" and "1e999".
    if (*end || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Integers round half to even, as automation coercion does.
HRESULT ToInteger(double d, double lo, double hi, int64_t& out) {
    // NaN would pass both range comparisons below, since each is false for it, and reach an
    // undefined cast.
    if (!std::isfinite(d)) return DISP_E_OVERFLOW;
    double r = std::nearbyint(d);
    // The range applies after rounding: for I2, 32767.4 becomes 32767 and fits, while 32767.5
    // becomes 32768 and overflows.
    if (r < lo || r > hi) return DISP_E_OVERFLOW;
    out = static_cast<int64_t>(r);
    return S_OK;
}

std::string NumberText(const Variant& v) {
    switch (v.vt()) {
        case VT_R8:
        case VT_DATE: {
            std::string s = fmt::format("{}", v.r8());
            return s;
        }
        case VT_BOOL:
            return v.boolVal() ? "True" : "False";
        default:
            // A double holds each of these integer types exactly, and the int64_t cast makes a UI1
            // print as a number.
            return fmt::format("{}", static_cast<int64_t>(AsDouble(v)));
    }
}

}  // namespace

HRESULT Variant::ChangeType(VARTYPE type, Variant& out) const {
    // Tested before the rejections below, so arrays, Null, errors and objects can still be copied
    // to their own type.
    if (type == vt_) {
        out = *this;
        return S_OK;
    }
    if (type == VT_EMPTY) {
        out = Variant();
        return S_OK;
    }
    if (IsArray() || vt_ == VT_UNKNOWN || vt_ == VT_NULL || vt_ == VT_ERROR || (type & VT_ARRAY)) {
        return DISP_E_TYPEMISMATCH;
    }
    double value = 0;
    if (IsNumeric(vt_)) {
        value = AsDouble(*this);
    } else if (vt_ == VT_BSTR) {
        if (type == VT_BSTR) {
            out = *this;
            return S_OK;
        }
        std::string text = bstr_.ToUtf8();
        // These spellings must match exactly. Other text is parsed as a number, so "2" gives true
        // and "tRUE" is a type mismatch.
        if (type == VT_BOOL && (text == "True" || text == "true" || text == "TRUE")) {
            out = Bool(true);
            return S_OK;
        }
        if (type == VT_BOOL && (text == "False" || text == "false" || text == "FALSE")) {
            out = Bool(false);
            return S_OK;
        }
        auto parsed = ParseNumber(text);
        if (!parsed) return DISP_E_TYPEMISMATCH;
        value = *parsed;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    int64_t n = 0;
    HRESULT hr = S_OK;
    switch (type) {
        case VT_I2:
            hr = ToInteger(value, -32768, 32767, n);
            if (SUCCEEDED(hr)) out = I2(static_cast<int16_t>(n));
            return hr;
        case VT_I4:
            hr = ToInteger(value, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), n);
            if (SUCCEEDED(hr)) out = I4(static_cast<int32_t>(n));
            return hr;
        case VT_UI1:
            hr = ToInteger(value, 0, 255, n);
            if (SUCCEEDED(hr)) out = UI1(static_cast<uint8_t>(n));
            return hr;
        case VT_R8:
            out = R8(value);
            return S_OK;
        case VT_DATE:
            out = Date(value);
            return S_OK;
        case VT_BOOL:
            out = Bool(value != 0);
            return S_OK;
        case VT_BSTR:
            // Formats from the original value because the double has lost the type: a Bool gives
            // "True", not a number. Empty is handled apart, since NumberText would return "0" for
            // it.
            out = Variant(Bstr::FromUtf8(vt_ == VT_EMPTY ? std::string() : NumberText(*this)));
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace fonexor
