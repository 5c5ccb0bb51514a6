#pragma once
// The calling thread's error information: the record a failed automation call leaves for its
// caller (which interface failed, the server's program id, the message text).

#include <optional>

#include "automation/Bstr.h"
#include "automation/Guid.h"
#include "automation/HResult.h"

namespace fonexor {

struct ErrorInfo {
    Guid guid;          // the failing interface; null for codes of the null, RPC, dispatch
                        // and Win32 facilities (ErrorGuidFor)
    Bstr source;        // program id of the server class
    Bstr description;   // message text; empty when there is none
    HRESULT hr = S_OK;  // the code the record belongs to
    bool operator==(const ErrorInfo&) const = default;
};

// The GUID a record for `hr` raised by interface `iid` carries.
Guid ErrorGuidFor(HRESULT hr, const Guid& iid);

// Replaces the thread's record.
void SetErrorInfo(ErrorInfo info);
void ClearErrorInfo();
// Returns the thread's record and clears it (a record is read once).
std::optional<ErrorInfo> GetErrorInfo();
// Returns the thread's record and leaves it in place.
std::optional<ErrorInfo> PeekErrorInfo();

}  // namespace fonexor
