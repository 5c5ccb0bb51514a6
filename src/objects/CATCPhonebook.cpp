// CATC: phonebooks, fixed dialling and PINs.

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "core/Trace.h"
#include "objects/CATC.h"
#include "objects/CATCCommon.h"

namespace fonexor {
namespace {

constexpr int32_t kSpbFd = 0;  // the fixed-dialling phonebook needs PIN2 for every change

// True when phonebook 0 is addressed with an empty PIN. The callers then answer E_INVALIDARG
// without starting a request: (0, empty) is refused here, while (1, empty) gets past this test.
bool FixedDialingWithoutPin(int32_t phonebook, const Bstr& pin) {
    return phonebook == kSpbFd && pin.IsEmpty();
}

}  // namespace

// Takes no PIN, unlike ATCDeletePhonebookEntry, which refuses phonebook 0 when its PIN is empty.
// The index goes into the request unchecked.
HRESULT CATC::ATCDeleteFixedDialPhonebookEntry(int32_t lIndex) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCDeleteFixedDialPhonebookEntry(Index:%d)",
              lIndex);
    HRESULT hr = RunRequest(RequestType::DeleteFixedDialPhoneBookEntry,
                            [&](Request& r) { r.Params.values[0] = lIndex; });
    return ATC_EXIT("ATCDeleteFixedDialPhonebookEntry", hr);
}

HRESULT CATC::ATCSetFixedDialPIN(const Bstr& bstrPIN) {
    // MaskedSecret is given only whether a PIN is present, not its text, so the digits cannot
    // reach the trace. Keep to this when tracing any PIN or PUK.
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetFixedDialPIN(PIN:%s)",
              MaskedSecret(!bstrPIN.IsEmpty()));
    if (bstrPIN.IsEmpty() || BreaksAtArgument(bstrPIN)) {
        return ATC_EXIT("ATCSetFixedDialPIN", E_INVALIDARG);
    }
    HRESULT hr = RunRequest(RequestType::SetFixedDialPIN,
                            [&](Request& r) { r.Params.texts[0] = bstrPIN.To1252(); });
    return ATC_EXIT("ATCSetFixedDialPIN", hr);
}

// plIndex is both read and written: the index sent in values[0] is replaced by whatever that slot
// holds afterwards.
HRESULT CATC::ATCWriteFixedDialPhonebookEntry(const Variant& vPBEntry, int32_t* plIndex) {
    // The trace comes before the null check, so it has to guard plIndex itself; a null pointer is
    // traced as 0.
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCWriteFixedDialPhonebookEntry(Index:%d)",
              plIndex ? *plIndex : 0);
    if (!plIndex) return ATC_EXIT("ATCWriteFixedDialPhonebookEntry", E_INVALIDARG);
    // pvResult is a writable pointer, so the request gets a local copy instead of the caller's
    // const entry. The request holds just the address, so the copy must outlive the request's run.
    Variant entry = vPBEntry;
    HRESULT hr = RunRequest(
        RequestType::WriteFixedDialPhoneBookEntry,
        [&](Request& r) {
            r.Params.pvResult = &entry;
            r.Params.values[0] = *plIndex;
        },
        [&](Request& r) { *plIndex = r.Params.values[0]; });
    return ATC_EXIT("ATCWriteFixedDialPhonebookEntry", hr);
}

HRESULT CATC::ATCNewPIN2WithPUK2(const Bstr& bstrPUK2, const Bstr& bstrNewPIN2) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCNewPIN2WithPUK2(PUK2:%s NewPIN2:%s)",
              MaskedSecret(!bstrPUK2.IsEmpty()), MaskedSecret(!bstrNewPIN2.IsEmpty()));
    // Null and empty are told apart: a null argument gives E_POINTER, an empty PUK2 gives
    // E_INVALIDARG. The null test comes first, so it decides when both would apply.
    if (bstrPUK2.IsNull() || bstrNewPIN2.IsNull()) return ATC_EXIT("ATCNewPIN2WithPUK2", E_POINTER);
    if (bstrPUK2.IsEmpty() || BreaksAtArgument(bstrPUK2) || BreaksAtArgument(bstrNewPIN2)) {
        return ATC_EXIT("ATCNewPIN2WithPUK2", E_INVALIDARG);
    }
    HRESULT hr = RunRequest(RequestType::SetPuk2AndNewPin2, [&](Request& r) {
        r.Params.texts[0] = bstrPUK2.To1252();
        r.Params.texts[1] = bstrNewPIN2.To1252();
    });
    return ATC_EXIT("ATCNewPIN2WithPUK2", hr);
}

HRESULT CATC::ATCSetPIN(const Bstr& bstrPIN, const Bstr& bstrNewPIN) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetPIN(PIN:%s NewPIN:%s)",
              MaskedSecret(!bstrPIN.IsEmpty()), MaskedSecret(!bstrNewPIN.IsEmpty()));
    if (bstrPIN.IsNull() || bstrNewPIN.IsNull()) return ATC_EXIT("ATCSetPIN", E_POINTER);
    // Only the current PIN has an emptiness test of its own; the new PIN is checked for null and
    // by BreaksAtArgument.
    if (bstrPIN.IsEmpty() || BreaksAtArgument(bstrPIN) || BreaksAtArgument(bstrNewPIN)) {
        return ATC_EXIT("ATCSetPIN", E_INVALIDARG);
    }
    HRESULT hr = RunRequest(RequestType::SetPin, [&](Request& r) {
        r.Params.texts[0] = bstrPIN.To1252();
        r.Params.texts[1] = bstrNewPIN.To1252();
    });
    return ATC_EXIT("ATCSetPIN", hr);
}

// lStart and lEnd are passed on as given: neither their order nor their range is checked here.
HRESULT CATC::ATCReadPhonebookEntries(int32_t enuPB, Variant* pvPBEntries, int32_t lStart,
                                      int32_t lEnd) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(),
              "CATC::ATCReadPhonebookEntries(Phonebook:%d Start:%d End:%d)", enuPB, lStart, lEnd);
    if (!pvPBEntries) return ATC_EXIT("ATCReadPhonebookEntries", E_INVALIDARG);
    // The request fills this local Variant, and only the closing callback moves it into the
    // caller's, which therefore stays untouched while the request runs.
    Variant entries;
    HRESULT hr = RunRequest(
        RequestType::ReadPhoneBookEntries,
        [&](Request& r) {
            r.Params.values[0] = enuPB;
            r.Params.values[1] = lStart;
            r.Params.values[2] = lEnd;
            r.Params.pvResult = &entries;
        },
        [&](Request&) { *pvPBEntries = std::move(entries); });
    return ATC_EXIT("ATCReadPhonebookEntries", hr);
}

HRESULT CATC::ATCWritePhonebookEntry(int32_t enuPB, const Variant& vPBEntry, int32_t* plIndex,
                                     const Bstr& bstrPIN) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(),
              "CATC::ATCWritePhonebookEntry(Phonebook:%d Index:%d PIN:%s)", enuPB,
              plIndex ? *plIndex : 0, MaskedSecret(!bstrPIN.IsEmpty()));
    if (!plIndex) return ATC_EXIT("ATCWritePhonebookEntry", E_INVALIDARG);
    // With enuPB 0 and an empty PIN the first test already refuses the call; with enuPB 1 the same
    // PIN is left to BreaksAtArgument.
    if (FixedDialingWithoutPin(enuPB, bstrPIN) || BreaksAtArgument(bstrPIN)) {
        return ATC_EXIT("ATCWritePhonebookEntry", E_INVALIDARG);
    }
    Variant entry = vPBEntry;
    HRESULT hr = RunRequest(
        RequestType::WritePhoneBookEntry,
        [&](Request& r) {
            r.Params.values[0] = enuPB;
            // The index sits in values[1] because values[0] holds the phonebook, and the callback
            // must read it back from the same slot. ATCWriteFixedDialPhonebookEntry has no
            // phonebook to send and uses values[0].
            r.Params.values[1] = *plIndex;
            r.Params.pvResult = &entry;
            r.Params.texts[0] = bstrPIN.To1252();
        },
        [&](Request& r) { *plIndex = r.Params.values[1]; });
    return ATC_EXIT("ATCWritePhonebookEntry", hr);
}

HRESULT CATC::ATCDeletePhonebookEntry(int32_t enuPB, int32_t lIndex, const Bstr& bstrPIN) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(),
              "CATC::ATCDeletePhonebookEntry(Phonebook:%d Index:%d PIN:%s)", enuPB, lIndex,
              MaskedSecret(!bstrPIN.IsEmpty()));
    // Same gate as for writing: an entry of phonebook 0 cannot be deleted through this method with
    // an empty PIN.
    if (FixedDialingWithoutPin(enuPB, bstrPIN) || BreaksAtArgument(bstrPIN)) {
        return ATC_EXIT("ATCDeletePhonebookEntry", E_INVALIDARG);
    }
    HRESULT hr = RunRequest(RequestType::DeletePhoneBookEntry, [&](Request& r) {
        r.Params.values[0] = enuPB;
        r.Params.values[1] = lIndex;
        r.Params.texts[0] = bstrPIN.To1252();
    });
    return ATC_EXIT("ATCDeletePhonebookEntry", hr);
}

// Sends a whole set of entries in one request under one PIN. No index comes back, so the result
// code is all the caller learns.
HRESULT CATC::ATCWritePhoneBookEntries(int32_t enuPB, const Variant& vPBEntries,
                                       const Bstr& bstrPIN) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCWritePhoneBookEntries(Phonebook:%d PIN:%s)",
              enuPB, MaskedSecret(!bstrPIN.IsEmpty()));
    if (FixedDialingWithoutPin(enuPB, bstrPIN) || BreaksAtArgument(bstrPIN)) {
        return ATC_EXIT("ATCWritePhoneBookEntries", E_INVALIDARG);
    }
    Variant entries = vPBEntries;
    HRESULT hr = RunRequest(RequestType::WritePhoneBookEntries, [&](Request& r) {
        r.Params.values[0] = enuPB;
        r.Params.pvResult = &entries;
        r.Params.texts[0] = bstrPIN.To1252();
    });
    return ATC_EXIT("ATCWritePhoneBookEntries", hr);
}

HRESULT CATC::ATCPINMaxLength(int32_t* plLength) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCPINMaxLength");
    if (!plLength) return ATC_EXIT("ATCPINMaxLength", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetMaxPinLength, [](Request&) {},
        [&](Request& r) { *plLength = r.Params.values[0]; });
    return ATC_EXIT("ATCPINMaxLength", hr);
}

HRESULT CATC::ATCPINCounter(int32_t* plNumber) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCPINCounter");
    if (!plNumber) return ATC_EXIT("ATCPINCounter", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetPinCounter, [](Request&) {},
        [&](Request& r) { *plNumber = r.Params.values[0]; });
    return ATC_EXIT("ATCPINCounter", hr);
}

// values[0] carries the phonebook in; values[1] and values[2] carry the name and number lengths
// out. Both pointers are required, even from a caller interested in one length.
HRESULT CATC::ATCAllowedLength(int32_t enuPB, int32_t* plName, int32_t* lNumber) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCAllowedLength(Phonebook:%d)", enuPB);
    if (!plName || !lNumber) return ATC_EXIT("ATCAllowedLength", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetAllowedPBLength, [&](Request& r) { r.Params.values[0] = enuPB; },
        [&](Request& r) {
            *plName = r.Params.values[1];
            *lNumber = r.Params.values[2];
        });
    return ATC_EXIT("ATCAllowedLength", hr);
}

}  // namespace fonexor
