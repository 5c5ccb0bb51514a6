#pragma once
// The automation VARIANT: a tagged value of the types the interfaces use. Copies are deep for
// strings and arrays and add a reference for objects.

#include <cstdint>
#include <memory>

#include "automation/Bstr.h"
#include "automation/HResult.h"
#include "automation/Unknown.h"

namespace fonexor {

using VARTYPE = uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;  // element type of variant arrays only
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_ARRAY = 0x2000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

// VARIANT_BOOL values as stored in a VT_BOOL variant.
constexpr int16_t kVariantTrue = -1;
constexpr int16_t kVariantFalse = 0;

class SafeArray;

class Variant {
  public:
    Variant() = default;  // VT_EMPTY
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    Variant(Bstr s);
    Variant(SafeArray array);  // VT_ARRAY | the array's element type

    static Variant Null();
    static Variant I2(int16_t v);
    static Variant I4(int32_t v);
    static Variant R8(double v);
    static Variant Date(double v);
    static Variant Bool(bool v);
    static Variant UI1(uint8_t v);
    static Variant Error(HRESULT scode);
    // The value of a left-out optional argument: VT_ERROR with DISP_E_PARAMNOTFOUND.
    static Variant Missing();
    static Variant Unknown(IUnknown* object);  // adds a reference
    static Variant Text(std::string_view utf8) { return Variant(Bstr::FromUtf8(utf8)); }

    VARTYPE vt() const { return vt_; }
    bool IsEmpty() const { return vt_ == VT_EMPTY; }
    bool IsNull() const { return vt_ == VT_NULL; }
    bool IsMissing() const { return vt_ == VT_ERROR && scalar_.i4 == DISP_E_PARAMNOTFOUND; }
    bool IsArray() const { return (vt_ & VT_ARRAY) != 0; }

    // The stored value of the matching type (undefined for another type: check vt() first).
    int16_t i2() const { return scalar_.i2; }
    int32_t i4() const { return scalar_.i4; }
    double r8() const { return scalar_.r8; }
    double date() const { return scalar_.r8; }
    int16_t boolVal() const { return scalar_.i2; }
    uint8_t ui1() const { return scalar_.ui1; }
    HRESULT scode() const { return scalar_.i4; }
    const Bstr& bstr() const { return bstr_; }
    IUnknown* unknown() const { return unknown_.get(); }
    // nullptr unless IsArray().
    const SafeArray* array() const { return array_.get(); }
    SafeArray* array() { return array_.get(); }

    // Coerces to `type` (I2, I4, R8, DATE, BOOL, UI1, BSTR, EMPTY, or the same type) into
    // `out`. DISP_E_TYPEMISMATCH when there is no conversion, DISP_E_OVERFLOW when the value
    // does not fit.
    HRESULT ChangeType(VARTYPE type, Variant& out) const;

    void Clear() { *this = Variant(); }
    bool operator==(const Variant& other) const;

  private:
    struct ScalarTag {};
    Variant(ScalarTag, VARTYPE vt, int16_t v) : vt_(vt) { scalar_.i2 = v; }
    Variant(ScalarTag, VARTYPE vt, int32_t v) : vt_(vt) { scalar_.i4 = v; }
    Variant(ScalarTag, VARTYPE vt, double v) : vt_(vt) { scalar_.r8 = v; }
    Variant(ScalarTag, VARTYPE vt, uint8_t v) : vt_(vt) { scalar_.ui1 = v; }

    VARTYPE vt_ = VT_EMPTY;
    union {
        int16_t i2;
        int32_t i4;
        double r8;
        uint8_t ui1;
    } scalar_{};
    Bstr bstr_;
    ComPtr<IUnknown> unknown_;
    std::unique_ptr<SafeArray> array_;
};

}  // namespace fonexor
