/*
 * Holds at most one error record per thread, so threads never see each other's records.
 */
#include "automation/ErrorInfo.h"

namespace fonexor {
namespace {
thread_local std::optional<ErrorInfo> tRecord;
}

Guid ErrorGuidFor(HRESULT hr, const Guid& iid) {
    switch (HRESULT_FACILITY(hr)) {
        case 0:  // null
        case 1:  // RPC
        case 2:  // dispatch
        case FACILITY_WIN32:
            return GUID_NULL;
        default:
            return iid;
    }
}

void SetErrorInfo(ErrorInfo info) {
    tRecord = std::move(info);
}
void ClearErrorInfo() {
    tRecord.reset();
}

std::optional<ErrorInfo> GetErrorInfo() {
    std::optional<ErrorInfo> out = std::move(tRecord);
    // Moving from an optional leaves it engaged with a moved-from value; this reset is what
    // empties the slot.
    tRecord.reset();
    return out;
}

std::optional<ErrorInfo> PeekErrorInfo() {
    return tRecord;
}

}  // namespace fonexor
