// Index ranges of the phone's numbered stores. Kept apart from the identification queries: the
// phonebook and message ranges come from those operations' own files.
#include "at/AtIdentityParsers.h"
#include "at/CAtcConnection.h"
#include "core/Trace.h"

namespace fonexor {

HRESULT CAtcConnection::_GetRingingRange(int32_t type, int32_t& min, int32_t& max) {
    bool dect = false;
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr)) return hr;
    if (dect) {
        min = 0;
        max = 1;
        return S_OK;
    }
    if (IsFixedMelodyModel(model_)) return S_OK;
    if (!_SendCommand("AT^SRTC=?\r\n")) return _WriteFailed();
    if (!_ReadUntilErrorOrTimeout(response_, "OK\r", 500)) return _MapPhoneError();
    auto range = parseSrtcTest(response_, type == TYPE_RINGINGVOLUME);
    if (!range) {
        // OK without the ranges: no answer, not an empty range.
        lastPhoneError_ = 0;
        return _MapPhoneError();
    }
    min = range->min;
    max = range->max;
    return S_OK;
}

HRESULT CAtcConnection::_GetAppointmentRange(int32_t& min, int32_t& max) {
    bool dect = false;
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr)) return hr;
    if (dect) return ATC_E_OPERATION_NOT_ALLOWED;
    if (!_SendCommand("AT^SBNR=?\r\n")) return _WriteFailed();
    if (!_ReadUntilErrorOrTimeout(response_, "OK\r", 500)) return _MapPhoneError();
    auto range = parseSbnrTestVcs(response_);
    if (!range) {
        lastPhoneError_ = 0;
        return _MapPhoneError();
    }
    min = range->min;
    max = range->max;
    return S_OK;
}

HRESULT CAtcConnection::_GetSmsRange(int32_t& min, int32_t& max) {
    bool dect = false;
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr)) return hr;
    if (dect) return ATC_E_OPERATION_NOT_ALLOWED;
    if (!_SelectSMSMemory()) return FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL;
    if (!_SendCommand("AT+CPMS?\r\n")) return _WriteFailed();
    if (!_ReadUntilErrorOrTimeout(response_, "OK\r", 500)) return _MapPhoneError();
    auto total = parseCpmsReadTotal(response_);
    if (!total) {
        lastPhoneError_ = 0;
        return _MapPhoneError();
    }
    min = 1;
    max = *total;
    return S_OK;
}

HRESULT CAtcConnection::GetIndexRange(int32_t type, int32_t* min, int32_t* max) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetIndexRange(type:%d)", type);
    if (!min || !max)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetIndexRange", E_INVALIDARG);
    *min = 0;
    *max = 0;
    _ClearPhoneError();
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetIndexRange", E_FAIL);
    HRESULT hr;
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
