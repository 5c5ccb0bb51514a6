#pragma once

// Phonebook entries as the variant arrays of the automation side: one entry is four variants
// (index, number, name, a fourth text), a list a rows x 4 table; a DECT handset's list has
// seven columns (index, number, name, anniversary, VIP, melody, seventh text).

#include <vector>

#include "at/CAtcConnection.h"

namespace fonexor {

class Variant;

// False when the value is not an array of at least four readable elements (index a number,
// number and name texts).
bool PhonebookEntryFromVariant(const Variant& value, PhonebookEntry& entry);
// False when the value is not a two-dimensional array with four (or seven) readable columns; an
// empty value gives no entries.
bool PhonebookEntriesFromVariant(const Variant& value, std::vector<PhonebookEntry>& entries);
// Index as a 16-bit integer, VIP and melody as 32-bit integers, the texts as strings.
Variant PhonebookTable(const std::vector<PhonebookEntry>& entries, bool dect);

}  // namespace fonexor
