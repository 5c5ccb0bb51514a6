#pragma once
// Publishing a failure as the calling thread's error information: the record carries the
// interface id (null for codes of the null, RPC, dispatch and Win32 facilities), the server's
// ProgID as its source and the code's message text. Success codes publish nothing.

#include <string>
#include <string_view>

#include "automation/Guid.h"
#include "automation/HResult.h"

namespace fonexor {

class CMessageLoader;

inline constexpr const char* kServerProgId = "Fonexor.Fonexor.1";

// The interface id a record of `facilityCode` carries: `iid`, or the null GUID for the null,
// RPC, dispatch and Win32 facilities.
Guid ErrorRecordGuid(const Guid& iid, HRESULT facilityCode);

// Sets the thread's record for hr with `description` (UTF-8); returns hr. Does nothing for a
// success code.
HRESULT PublishError(const Guid& iid, HRESULT hr, HRESULT facilityCode,
                     std::string_view description);

// The IATC rules: codes 0x80042000..0x80044004 from the ATC table with `atcLoader`, any other
// from the general table with the global loader.
HRESULT ReportAtcError(const Guid& iid, HRESULT hr, const CMessageLoader& atcLoader);

// The general table with the global loader, for every code.
HRESULT ReportGeneralError(const Guid& iid, HRESULT hr);

// The calling thread's record: cleared, and its description read back (UTF-8, "" without one).
void ClearThreadError();
std::string ThreadErrorDescription();

}  // namespace fonexor
