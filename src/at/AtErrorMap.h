#pragma once
// +CME/+CMS phone error numbers and the ATC_E_ result codes they stand for.

#include <cstdint>
#include <span>

#include "automation/HResult.h"

namespace fonexor {

// The last-phone-error value that means "no error".
inline constexpr int32_t kNoPhoneError = -1;

struct PhoneErrorEntry {
    int32_t phoneError;  // +CME number, or +CMS number (769/770 for message-service 1 and 21)
    HRESULT code;
};

// Every phone error number the mapping knows, in ascending order.
std::span<const PhoneErrorEntry> PhoneErrorTable();

// The result code for a last phone error: S_OK for kNoPhoneError; the table's code for a known
// number; a stored ATC_E_INVALIDPHONEBOOKTYPE, ATC_E_INVALIDMEMORYTYPE or KLV_E_NOCONNECTION
// unchanged; ATC_E_PHONEFAILURE for everything else (0, unknown numbers, other stored codes).
HRESULT MapPhoneError(int32_t lastPhoneError);

// Whether the phone is known to report this number (or it is one of the channel's own states:
// no error, a dead link).
bool IsKnownPhoneError(int32_t lastPhoneError);

}  // namespace fonexor
