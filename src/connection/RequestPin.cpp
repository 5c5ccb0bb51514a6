// PIN and fixed-dialling requests over AT (types 50, 62, 63, 87, 89, 90, 91).
//
// Slots (PINs and PUKs as narrow texts):
//   50 SetPin                        texts[0] PIN, texts[1] new PIN2 ("": enter the PIN)
//   62 GetMaxPinLength               values[0] length
//   63 GetPinCounter                 values[0] PIN2 attempts left
//   87 SetPuk2AndNewPin2             texts[0] PUK2, texts[1] new PIN2
//   89 WriteFixedDialPhoneBookEntry  *pvResult the entry (1-D, in), values[0] index in and out
//   90 SetFixedDialPIN               texts[0] PIN2
//   91 DeleteFixedDialPhoneBookEntry values[0] index

#include "at/CAtcConnection.h"
#include "connection/Request.h"
#include "connection/RequestPhonebookRows.h"

namespace fonexor {

namespace {

HRESULT HandleSetPin(Request& r) {
    return r.Atc()->SetPin(r.Params.texts[0], r.Params.texts[1]);
}

HRESULT HandleGetMaxPinLength(Request& r) {
    return r.Atc()->GetMaxPinLength(r.Params.values[0]);
}

HRESULT HandleGetPinCounter(Request& r) {
    return r.Atc()->GetPinCounter(r.Params.values[0]);
}

HRESULT HandleSetPuk2AndNewPin2(Request& r) {
    return r.Atc()->SetPuk2AndNewPin2(r.Params.texts[0], r.Params.texts[1]);
}

HRESULT HandleWriteFixedDialPhoneBookEntry(Request& r) {
    RequestParameters& p = r.Params;
    PhonebookEntry entry;
    if (!p.pvResult || !PhonebookEntryFromVariant(*p.pvResult, entry)) return E_INVALIDARG;
    return r.Atc()->WriteFixedDialPhoneBookEntry(entry, p.values[0]);
}

HRESULT HandleSetFixedDialPIN(Request& r) {
    return r.Atc()->SetFixedDialPIN(r.Params.texts[0]);
}

HRESULT HandleDeleteFixedDialPhoneBookEntry(Request& r) {
    return r.Atc()->DeleteFixedDialPhoneBookEntry(r.Params.values[0]);
}

}  // namespace

FONEXOR_REQUEST_HANDLER(RequestType::SetPin, HandleSetPin);
FONEXOR_REQUEST_HANDLER(RequestType::GetMaxPinLength, HandleGetMaxPinLength);
FONEXOR_REQUEST_HANDLER(RequestType::GetPinCounter, HandleGetPinCounter);
FONEXOR_REQUEST_HANDLER(RequestType::SetPuk2AndNewPin2, HandleSetPuk2AndNewPin2);
FONEXOR_REQUEST_HANDLER(RequestType::WriteFixedDialPhoneBookEntry,
                        HandleWriteFixedDialPhoneBookEntry);
FONEXOR_REQUEST_HANDLER(RequestType::SetFixedDialPIN, HandleSetFixedDialPIN);
FONEXOR_REQUEST_HANDLER(RequestType::DeleteFixedDialPhoneBookEntry,
                        HandleDeleteFixedDialPhoneBookEntry);

}  // namespace fonexor
