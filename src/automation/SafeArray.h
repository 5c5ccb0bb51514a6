#pragma once
// SAFEARRAY: an array of one or two dimensions with a lower bound per dimension, holding
// VARIANTs, bytes (VT_UI1) or one scalar type. Element (i, j) lies at flat position
// (i - lb1) + (j - lb2) * count1: the first index varies fastest, as in the automation layout.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "automation/Variant.h"

namespace fonexor {

struct SafeArrayBound {
    uint32_t elements = 0;
    int32_t lowerBound = 0;
    bool operator==(const SafeArrayBound&) const = default;
};

class SafeArray {
  public:
    // `elementType` is VT_VARIANT, VT_UI1, VT_I2, VT_I4, VT_R8, VT_DATE, VT_BOOL or VT_BSTR;
    // one or two bounds. Empty optional otherwise.
    static std::optional<SafeArray> Create(VARTYPE elementType, std::vector<SafeArrayBound> bounds);
    // A one-dimensional byte array with lower bound 0.
    static SafeArray FromBytes(std::span<const uint8_t> bytes);
    // A rows x columns table of variants with lower bounds 0 (first index the row).
    static SafeArray VariantTable(uint32_t rows, uint32_t columns);
    static SafeArray VariantVector(uint32_t count, int32_t lowerBound = 0);

    VARTYPE ElementType() const { return elementType_; }
    uint32_t Dimensions() const { return static_cast<uint32_t>(bounds_.size()); }
    // Dimension numbers start at 1. DISP_E_BADINDEX for a dimension that does not exist.
    HRESULT GetLBound(uint32_t dim, int32_t* bound) const;
    HRESULT GetUBound(uint32_t dim, int32_t* bound) const;
    const std::vector<SafeArrayBound>& Bounds() const { return bounds_; }
    size_t TotalElements() const;

    // One index per dimension. DISP_E_BADINDEX out of bounds; a value of another type is
    // coerced to the element type (DISP_E_TYPEMISMATCH when it cannot be).
    HRESULT GetElement(std::initializer_list<int32_t> indices, Variant& out) const;
    HRESULT PutElement(std::initializer_list<int32_t> indices, const Variant& value);
    HRESULT GetElement(std::span<const int32_t> indices, Variant& out) const;
    HRESULT PutElement(std::span<const int32_t> indices, const Variant& value);

    // Direct access for VT_UI1 arrays (the bytes in flat order) and for the other types (the
    // elements as variants in flat order).
    std::vector<uint8_t>& Bytes() { return bytes_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<Variant>& Elements() { return items_; }
    const std::vector<Variant>& Elements() const { return items_; }

    bool operator==(const SafeArray& other) const = default;

  private:
    SafeArray() = default;
    std::optional<size_t> FlatIndex(std::span<const int32_t> indices) const;

    VARTYPE elementType_ = VT_VARIANT;
    std::vector<SafeArrayBound> bounds_;
    std::vector<uint8_t> bytes_;  // VT_UI1
    std::vector<Variant> items_;  // every other element type
};

}  // namespace fonexor
