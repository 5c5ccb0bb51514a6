// Index ranges of the phone's numbered stores. Kept apart from the identification queries: the
// phonebook and message ranges come from those operations' own files.
#include "at/AtIdentityParsers.h"
#include "at/CAtcConnection.h"
#include "core/Trace.h"

namespace fonexor {

// Range of ringing tones or volumes. Handsets get the fixed range 0 to 1 without a command.
HRESULT CAtcConnection::_GetRingingRange(int32_t type, int32_t& min, int32_t& max) {
    bool dect = false;
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr)) return hr;
    if (dect) {
        min = 0;
        max = 1;
        return S_OK;
    }
    // Success without touching min and max: they keep the 0 and 0 set by GetIndexRange. model_ has
    // been filled by the family check above.
    if (IsFixedMelodyModel(model_)) return S_OK;
    // Tone and volume come from the same reply; the flag tells the parser which of the two ranges
    // to take.
    const bool volume = type == TYPE_RINGINGVOLUME;
    return _ReadRange(
        "AT^SRTC=?\r\n", [volume](std::string_view reply) { return parseSrtcTest(reply, volume); },
        min, max);
}

HRESULT CAtcConnection::_GetAppointmentRange(int32_t& min, int32_t& max) {
    bool dect = false;
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr)) return hr;
    if (dect) return ATC_E_OPERATION_NOT_ALLOWED;
    return _ReadRange("AT^SBNR=?\r\n", parseSbnrTestVcs, min, max);
}

HRESULT CAtcConnection::_GetSmsRange(int32_t& min, int32_t& max) {
    bool dect = false;
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr)) return hr;
    if (dect) return ATC_E_OPERATION_NOT_ALLOWED;
    // The memory must be selected before its size is read. If the mapping yields no failure code,
    // E_FAIL makes sure the call still fails.
    if (!_SelectSMSMemory()) return FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL;
    return _ReadRange(
        "AT+CPMS?\r\n",
        [](std::string_view reply) -> std::optional<IndexRange> {
            const std::optional<int32_t> total = parseCpmsReadTotal(reply);
            if (!total) return std::nullopt;
            // Messages are counted from 1, so a total of 25 gives the range 1 to 25.
            return IndexRange{1, *total};
        },
        min, max);
}

// Common path of the range queries: send, collect into response_, parse. min and max are written
// only after a successful parse. A reply the parser rejects is passed on as phone error 0.
HRESULT CAtcConnection::_ReadRange(
    std::string_view command,
    const std::function<std::optional<IndexRange>(std::string_view)>& parse, int32_t& min,
    int32_t& max) {
    if (!_SendCommand(command)) return _WriteFailed();
    if (!_ReadUntilErrorOrTimeout(response_, "OK\r", 500)) return _MapPhoneError();
    const std::optional<IndexRange> range = parse(response_);
    if (!range) {
        lastPhoneError_ = 0;
        return _MapPhoneError();
    }
    min = range->min;
    max = range->max;
    return S_OK;
}

// Chooses the query by type. Both outputs are zeroed once the pointers are checked, so a refused
// or unknown type leaves 0 and 0.
HRESULT CAtcConnection::GetIndexRange(int32_t type, int32_t* min, int32_t* max) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetIndexRange(type:%d)", type);
    if (!min || !max)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetIndexRange", E_INVALIDARG);
    *min = 0;
    *max = 0;
    _ClearPhoneError();
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetIndexRange", E_FAIL);
    HRESULT hr;
    // Everything from TYPE_PHONEBOOK upwards is a phonebook; the distance from it is the storage
    // number StorageName expects.
    if (type >= TYPE_PHONEBOOK)
        hr = _GetPhonebookIndexRange(type, *min, *max);
    else if (type == TYPE_RINGINGTONE || type == TYPE_RINGINGVOLUME)
        hr = _GetRingingRange(type, *min, *max);
    else if (type == TYPE_APPOINTMENT)
        hr = _GetAppointmentRange(*min, *max);
    else if (type == TYPE_SMS)
        hr = _GetSmsRange(*min, *max);
    else
        hr = E_NOTIMPL;
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetIndexRange", hr);
}

}  // namespace fonexor
