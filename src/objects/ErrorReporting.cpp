/*
 * Looks up the text of a failure and stores it as error information, handing the result code back
 * unchanged so that callers can return it directly. Both Report functions choose a text and a
 * facility code and end in PublishError, which builds the record.
 */
#include "objects/ErrorReporting.h"

#include "automation/ErrorInfo.h"
#include "objects/CMessageLoader.h"
#include "objects/ErrorMessages.h"

namespace fonexor {

Guid ErrorRecordGuid(const Guid& iid, HRESULT facilityCode) {
    return ErrorGuidFor(facilityCode, iid);
}

HRESULT PublishError(const Guid& iid, HRESULT hr, HRESULT facilityCode,
                     std::string_view description) {
    if (SUCCEEDED(hr)) return hr;
    ErrorInfo info;
    info.guid = ErrorRecordGuid(iid, facilityCode);
    info.source = Bstr::FromUtf8(kServerProgId);
    info.description = Bstr::FromUtf8(description);
    // The record keeps the original code even when the text and facilityCode were borrowed from
    // another.
    info.hr = hr;
    SetErrorInfo(std::move(info));
    return hr;
}

HRESULT ReportAtcError(const Guid& iid, HRESULT hr, const CMessageLoader& atcLoader) {
    if (SUCCEEDED(hr)) return hr;
    // A code in this range without a text, such as 0x80042013, is published with an empty
    // description and does not try the general table.
    if (IsAtcMessageRange(hr)) return PublishError(iid, hr, hr, AtcMessageText(hr, atcLoader));
    MessageText m = GeneralMessageText(hr, GlobalMessageLoader());
    return PublishError(iid, hr, m.facilityCode, m.text);
}

HRESULT ReportGeneralError(const Guid& iid, HRESULT hr) {
    if (SUCCEEDED(hr)) return hr;
    MessageText m = GeneralMessageText(hr, GlobalMessageLoader());
    return PublishError(iid, hr, m.facilityCode, m.text);
}

void ClearThreadError() {
    ClearErrorInfo();
}

std::string ThreadErrorDescription() {
    std::optional<ErrorInfo> info = PeekErrorInfo();
    return info ? info->description.ToUtf8() : std::string();
}

}  // namespace fonexor
