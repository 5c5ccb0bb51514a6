/*
 * Builds arrays and moves single elements in and out of them as variants. Create checks type and
 * bounds and sizes the storage; afterwards GetElement and PutElement both go through FlatIndex,
 * which turns one index per dimension into a position. Byte arrays live in bytes_ and the other
 * types in items_, so code that touches the storage first tests elementType_ for VT_UI1.
 */
#include "automation/SafeArray.h"

namespace fonexor {
namespace {

bool SupportedElement(VARTYPE t) {
    return t == VT_VARIANT || t == VT_UI1 || t == VT_I2 || t == VT_I4 || t == VT_R8 ||
           t == VT_DATE || t == VT_BOOL || t == VT_BSTR;
}

// Gives new elements a variant of the array's own type, since GetElement hands items_ out without
// converting. VT_UI1 needs no case because Create fills bytes_ instead.
Variant DefaultElement(VARTYPE t) {
    switch (t) {
        case VT_I2:
            return Variant::I2(0);
        case VT_I4:
            return Variant::I4(0);
        case VT_R8:
            return Variant::R8(0);
        case VT_DATE:
            return Variant::Date(0);
        case VT_BOOL:
            return Variant::Bool(false);
        case VT_BSTR:
            return Variant(Bstr());
        default:
            return Variant();
    }
}

}  // namespace

std::optional<SafeArray> SafeArray::Create(VARTYPE elementType,
                                           std::vector<SafeArrayBound> bounds) {
    if (!SupportedElement(elementType) || bounds.empty() || bounds.size() > 2) return std::nullopt;
    uint64_t total = 1;
    for (const SafeArrayBound& b : bounds) {
        total *= b.elements;
        // Last index must fit in 32 bits, and the whole array in memory.
        if (b.elements && static_cast<int64_t>(b.lowerBound) + b.elements - 1 > INT32_MAX) {
            return std::nullopt;
        }
        // Checked after each factor, so the product cannot overflow: at most 2^28 times a 32-bit
        // count stays below 2^60.
        if (total > (1u << 28)) return std::nullopt;
    }
    SafeArray a;
    a.elementType_ = elementType;
    a.bounds_ = std::move(bounds);
    if (elementType == VT_UI1) {
        a.bytes_.assign(total, 0);
    } else {
        a.items_.assign(total, DefaultElement(elementType));
    }
    return a;
}

SafeArray SafeArray::FromBytes(std::span<const uint8_t> bytes) {
    SafeArray a;
    a.elementType_ = VT_UI1;
    a.bounds_ = {{static_cast<uint32_t>(bytes.size()), 0}};
    a.bytes_.assign(bytes.begin(), bytes.end());
    return a;
}

SafeArray SafeArray::VariantTable(uint32_t rows, uint32_t columns) {
    return *Create(VT_VARIANT, {{rows, 0}, {columns, 0}});
}

SafeArray SafeArray::VariantVector(uint32_t count, int32_t lowerBound) {
    return *Create(VT_VARIANT, {{count, lowerBound}});
}

HRESULT SafeArray::GetLBound(uint32_t dim, int32_t* bound) const {
    if (!bound) return E_INVALIDARG;
    if (dim < 1 || dim > bounds_.size()) return DISP_E_BADINDEX;
    *bound = bounds_[dim - 1].lowerBound;
    return S_OK;
}

HRESULT SafeArray::GetUBound(uint32_t dim, int32_t* bound) const {
    if (!bound) return E_INVALIDARG;
    if (dim < 1 || dim > bounds_.size()) return DISP_E_BADINDEX;
    // A three-element dimension starting at 1 ends at 1 + 3 - 1 = 3. An empty one starting at 0
    // reports -1, so a loop from lower to upper bound runs zero times.
    const SafeArrayBound& b = bounds_[dim - 1];
    *bound = static_cast<int32_t>(static_cast<int64_t>(b.lowerBound) + b.elements - 1);
    return S_OK;
}

// Counts what is stored, not the product of the bounds, so resizing through Bytes() or Elements()
// shows here.
size_t SafeArray::TotalElements() const {
    return elementType_ == VT_UI1 ? bytes_.size() : items_.size();
}

// In a 3 by 4 array with lower bounds 0, index (2, 1) gives 2 + 1 * 3 = 5. A wrong number of
// indices, or one outside its dimension, gives an empty result.
std::optional<size_t> SafeArray::FlatIndex(std::span<const int32_t> indices) const {
    if (indices.size() != bounds_.size()) return std::nullopt;
    size_t flat = 0;
    size_t stride = 1;
    for (size_t d = 0; d < bounds_.size(); ++d) {
        // Widened to 64 bits so that an index far from the lower bound cannot wrap into range.
        int64_t offset = static_cast<int64_t>(indices[d]) - bounds_[d].lowerBound;
        if (offset < 0 || offset >= bounds_[d].elements) return std::nullopt;
        flat += static_cast<size_t>(offset) * stride;
        stride *= bounds_[d].elements;
    }
    return flat;
}

HRESULT SafeArray::GetElement(std::span<const int32_t> indices, Variant& out) const {
    auto flat = FlatIndex(indices);
    if (!flat) return DISP_E_BADINDEX;
    out = elementType_ == VT_UI1 ? Variant::UI1(bytes_[*flat]) : items_[*flat];
    return S_OK;
}

HRESULT SafeArray::PutElement(std::span<const int32_t> indices, const Variant& value) {
    auto flat = FlatIndex(indices);
    if (!flat) return DISP_E_BADINDEX;
    if (elementType_ == VT_VARIANT) {
        items_[*flat] = value;
        return S_OK;
    }
    // Converts into a temporary first, so a failed coercion leaves the stored element as it was.
    Variant converted;
    HRESULT hr = value.ChangeType(elementType_, converted);
    if (FAILED(hr)) return hr;
    if (elementType_ == VT_UI1) {
        bytes_[*flat] = converted.ui1();
    } else {
        items_[*flat] = std::move(converted);
    }
    return S_OK;
}

HRESULT SafeArray::GetElement(std::initializer_list<int32_t> indices, Variant& out) const {
    return GetElement(std::span<const int32_t>(indices.begin(), indices.size()), out);
}

HRESULT SafeArray::PutElement(std::initializer_list<int32_t> indices, const Variant& value) {
    return PutElement(std::span<const int32_t>(indices.begin(), indices.size()), value);
}

}  // namespace fonexor
