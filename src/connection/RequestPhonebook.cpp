// Phonebook requests over AT (types 46, 47, 48, 64, 68).
//
// Slots (entries are rows of four variants: index, number, name, a fourth text):
//   46 DeletePhoneBookEntry   values[0] phonebook, values[1] index, texts[0] PIN
//   47 WritePhoneBookEntry    values[0] phonebook, *pvResult the entry (1-D, in), values[1]
//                             index in and out (-1 afterwards), texts[0] PIN
//   48 ReadPhoneBookEntries   values[0] phonebook, values[1] start, values[2] end; *pvResult
//                             a rows x 4 table (x 7 on a DECT handset), left empty when there
//                             is no entry
//   64 GetAllowedPBLength     values[0] phonebook; values[1] name length, values[2] number length
//   68 WritePhoneBookEntries  values[0] phonebook, *pvResult the rows x 4 table (in), texts[0] PIN

#include "connection/RequestPhonebookRows.h"

#include "at/CAtcConnection.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "connection/Request.h"

namespace fonexor {

namespace {

HRESULT HandleDeletePhoneBookEntry(Request& r) {
    const RequestParameters& p = r.Params;
    return r.Atc()->DeletePhoneBookEntry(p.values[0], p.values[1], p.texts[0]);
}

HRESULT HandleWritePhoneBookEntry(Request& r) {
    RequestParameters& p = r.Params;
    PhonebookEntry entry;
    if (!p.pvResult || !PhonebookEntryFromVariant(*p.pvResult, entry)) return E_INVALIDARG;
    return r.Atc()->WritePhoneBookEntry(p.values[0], entry, p.values[1], p.texts[0]);
}

HRESULT HandleReadPhoneBookEntries(Request& r) {
    RequestParameters& p = r.Params;
    std::vector<PhonebookEntry> entries;
    const HRESULT hr =
        r.Atc()->ReadPhoneBookEntries(p.values[0], entries, p.values[1], p.values[2]);
    if (SUCCEEDED(hr) && !entries.empty() && p.pvResult)
        *p.pvResult = PhonebookTable(entries, r.Atc()->_IsDECT(false));
    return hr;
}

HRESULT HandleGetAllowedPBLength(Request& r) {
    RequestParameters& p = r.Params;
    return r.Atc()->GetAllowedPBLength(p.values[0], p.values[1], p.values[2]);
}

HRESULT HandleWritePhoneBookEntries(Request& r) {
    RequestParameters& p = r.Params;
    std::vector<PhonebookEntry> entries;
    if (!p.pvResult || !PhonebookEntriesFromVariant(*p.pvResult, entries)) return E_INVALIDARG;
    return r.Atc()->WritePhoneBookEntries(p.values[0], std::move(entries), p.texts[0]);
}

}  // namespace

FONEXOR_REQUEST_HANDLER(RequestType::DeletePhoneBookEntry, HandleDeletePhoneBookEntry);
FONEXOR_REQUEST_HANDLER(RequestType::WritePhoneBookEntry, HandleWritePhoneBookEntry);
FONEXOR_REQUEST_HANDLER(RequestType::ReadPhoneBookEntries, HandleReadPhoneBookEntries);
FONEXOR_REQUEST_HANDLER(RequestType::GetAllowedPBLength, HandleGetAllowedPBLength);
FONEXOR_REQUEST_HANDLER(RequestType::WritePhoneBookEntries, HandleWritePhoneBookEntries);

}  // namespace fonexor
