/*
 * Converts phonebook entries between the automation arrays callers pass and the PhonebookEntry
 * records the AT handlers use. Inbound, a lower-bound-aware cell reader is built over the array
 * and handed to shared templates, so a single entry and a table row go through the same
 * conversions. Outbound, records become a zero-based table of variants. Numbers are narrow cp1252
 * text in the record, names stay UTF-16. The inbound functions report unusable input by returning
 * false, which the request handlers turn into E_INVALIDARG.
 */
#include "connection/RequestPhonebookRows.h"

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"

namespace fonexor {

namespace {

// An empty or null cell counts as empty text, so a caller may leave a text column unset; any other
// value must convert to a string.
bool Text(const Variant& v, std::u16string& out) {
    if (v.IsEmpty() || v.IsNull()) {
        out.clear();
        return true;
    }
    Variant s;
    if (FAILED(v.ChangeType(VT_BSTR, s))) return false;
    out = std::u16string(s.bstr().View());
    return true;
}

bool Int(const Variant& v, int32_t& out) {
    Variant converted;
    if (FAILED(v.ChangeType(VT_I4, converted))) return false;
    out = converted.i4();
    return true;
}

// Index, number and name: the first three cells of both layouts, read through `cell(column)`.
template <typename Cell>
bool LeadingCells(Cell cell, PhonebookEntry& entry) {
    Variant v;
    std::u16string number;
    if (FAILED(cell(0, v)) || !Int(v, entry.index)) return false;
    if (FAILED(cell(1, v)) || !Text(v, number)) return false;
    entry.number = Bstr(number).To1252();
    return SUCCEEDED(cell(2, v)) && Text(v, entry.name);
}

// The four cells of one entry.
template <typename Cell>
bool EntryFromCells(Cell cell, PhonebookEntry& entry) {
    Variant v;
    return LeadingCells(cell, entry) && SUCCEEDED(cell(3, v)) && Text(v, entry.extra);
}

// The seven cells of a handset's entry: index, number, name, anniversary, VIP, melody, seventh.
template <typename Cell>
bool DectEntryFromCells(Cell cell, PhonebookEntry& entry) {
    if (!LeadingCells(cell, entry)) return false;
    Variant v;
    if (FAILED(cell(3, v)) || !Text(v, entry.anniversary)) return false;
    if (FAILED(cell(4, v)) || !Int(v, entry.vip)) return false;
    if (FAILED(cell(5, v)) || !Int(v, entry.melody)) return false;
    return SUCCEEDED(cell(6, v)) && Text(v, entry.extra);
}

}  // namespace

// On false the entry may be partly filled, since cells are stored as they are read.
bool PhonebookEntryFromVariant(const Variant& value, PhonebookEntry& entry) {
    const SafeArray* a = value.array();
    int32_t lower = 0, upper = -1;
    // The difference of the bounds is one less than the cell count, so bounds 1 to 4 give 3 and
    // pass; cells past the fourth are ignored.
    if (!a || a->Dimensions() != 1 || FAILED(a->GetLBound(1, &lower)) ||
        FAILED(a->GetUBound(1, &upper)) || upper - lower < 3)
        return false;
    return EntryFromCells(
        [&](int32_t column, Variant& out) { return a->GetElement({lower + column}, out); }, entry);
}

// On false the list can still hold the rows read before the bad one, so use it only after true.
bool PhonebookEntriesFromVariant(const Variant& value, std::vector<PhonebookEntry>& entries) {
    entries.clear();
    // An empty variant is a valid batch of no entries, unlike a value that holds no array.
    if (value.IsEmpty()) return true;
    const SafeArray* a = value.array();
    int32_t rowLower = 0, rowUpper = -1, colLower = 0, colUpper = -1;
    if (!a || a->Dimensions() != 2 || FAILED(a->GetLBound(1, &rowLower)) ||
        FAILED(a->GetUBound(1, &rowUpper)) || FAILED(a->GetLBound(2, &colLower)) ||
        FAILED(a->GetUBound(2, &colUpper)) || colUpper - colLower < 3)
        return false;
    // Width alone selects the layout: columns 0 to 6 give 6 and are read as a handset row, while
    // five or six columns are read as four.
    const bool dect = colUpper - colLower >= 6;
    for (int32_t row = rowLower; row <= rowUpper; ++row) {
        PhonebookEntry e;
        auto cell = [&](int32_t column, Variant& out) {
            return a->GetElement({row, colLower + column}, out);
        };
        // A row that cannot be read refuses the whole batch: nothing is written half.
        if (!(dect ? DectEntryFromCells(cell, e) : EntryFromCells(cell, e))) return false;
        entries.push_back(std::move(e));
    }
    return true;
}

// The flag, not the entries, fixes the width: two entries with dect set give a 2 x 7 table.
Variant PhonebookTable(const std::vector<PhonebookEntry>& entries, bool dect) {
    SafeArray table = SafeArray::VariantTable(static_cast<uint32_t>(entries.size()), dect ? 7 : 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto row = static_cast<int32_t>(i);
        const PhonebookEntry& e = entries[i];
        table.PutElement({row, 0}, Variant::I2(static_cast<int16_t>(e.index)));
        table.PutElement({row, 1}, Variant(Bstr::From1252(e.number)));
        table.PutElement({row, 2}, Variant(Bstr(e.name)));
        if (!dect) {
            table.PutElement({row, 3}, Variant(Bstr(u"")));
            continue;
        }
        table.PutElement({row, 3}, Variant(Bstr(e.anniversary)));
        table.PutElement({row, 4}, Variant::I4(e.vip));
        table.PutElement({row, 5}, Variant::I4(e.melody));
        table.PutElement({row, 6}, Variant(Bstr(e.extra)));
    }
    return Variant(std::move(table));
}

}  // namespace fonexor
