// Identification and status of the phone over AT (request types 49, 54-58, 69, 71, 74, 80, 81,
// 109).
//
// Slots: texts[] carry the phone's answers (and the clock text in for 80), values[] the numbers.
//   18 GetMobileModel         texts[0] model (connects the AT link when it is closed)
//   49 GetSignalQuality       values[0] level (0-93), values[1] bit error rate
//   54 GetIndexRange          in values[0] storage type; values[1] min, values[2] max
//   55 GetBatteryCharge       values[0] charge in per cent
//   56 GetIMEI                in values[0] refresh (0/1); texts[0] IMEI
//   57 GetMobilePhoneName     texts[0] model (always asked afresh)
//   58 GetMobileManufacturer  texts[0] manufacturer
//   69 GetMobileInfo          in values[1] 1 = with charge; texts[0] manufacturer, [1] model,
//                             [2] IMEI, [3] firmware version; values[0] charge
//   71 GetInfoFromConnect     texts[0] model known from the connect
//   74 GetOperator            texts[0] numeric operator (S_FALSE and "" when none)
//   80 SetDateTime            in texts[0] clock text
//   81 GetDateTime            texts[0] clock text
//   109 GetConnectionState    S_OK when the phone answers (the port runs with quick sync)

#include "at/CAtcConnection.h"
#include "connection/CPhysicalConnection.h"
#include "connection/Request.h"

namespace fonexor {
namespace {

HRESULT HandleGetMobileModel(Request& r) {
    const std::shared_ptr<CPhysicalConnection>& conn = r.Connection();
    if (!conn || !r.Atc()) return E_UNEXPECTED;
    if (!conn->IsAtcConnected() && FAILED(conn->AtcConnect())) return KLV_E_NOCONNECTION;
    if (FAILED(r.Atc()->GetMobilePhoneName(r.Params.texts[0], false, false))) return E_INVALIDARG;
    return S_OK;
}

HRESULT HandleGetSignalQuality(Request& r) {
    return r.Atc()->GetSignalQuality(r.Params.values[0], r.Params.values[1]);
}

HRESULT HandleGetIndexRange(Request& r) {
    RequestParameters& p = r.Params;
    return r.Atc()->GetIndexRange(p.values[0], &p.values[1], &p.values[2]);
}

HRESULT HandleGetInfoFromConnect(Request& r) {
    return r.Atc()->GetInfoFromConnect(r.Params.texts[0]);
}

HRESULT HandleGetConnectionState(Request& r) {
    return r.Atc()->GetConnectionState();
}

HRESULT HandleGetBatteryCharge(Request& r) {
    return r.Atc()->GetBatteryCharge(r.Params.values[0]);
}

HRESULT HandleGetIMEI(Request& r) {
    return r.Atc()->GetIMEI(r.Params.texts[0], r.Params.values[0] != 0);
}

HRESULT HandleGetMobilePhoneName(Request& r) {
    return r.Atc()->GetMobilePhoneName(r.Params.texts[0], true, false);
}

HRESULT HandleGetMobileManufacturer(Request& r) {
    return r.Atc()->GetMobileManufacturer(r.Params.texts[0]);
}

HRESULT HandleGetMobileInfo(Request& r) {
    RequestParameters& p = r.Params;
    return r.Atc()->GetMobileInfo(&p.texts[0], &p.texts[1], &p.texts[2], &p.texts[3],
                                  p.values[1] ? &p.values[0] : nullptr, true);
}

HRESULT HandleGetOperator(Request& r) {
    return r.Atc()->GetOperator(r.Params.texts[0]);
}

HRESULT HandleSetDateTime(Request& r) {
    return r.Atc()->SetDateTime(r.Params.texts[0]);
}

HRESULT HandleGetDateTime(Request& r) {
    return r.Atc()->GetDateTime(r.Params.texts[0]);
}

}  // namespace

FONEXOR_REQUEST_HANDLER(RequestType::GetMobileModel, HandleGetMobileModel);
FONEXOR_REQUEST_HANDLER(RequestType::GetSignalQuality, HandleGetSignalQuality);
FONEXOR_REQUEST_HANDLER(RequestType::GetIndexRange, HandleGetIndexRange);
FONEXOR_REQUEST_HANDLER(RequestType::GetBatteryCharge, HandleGetBatteryCharge);
FONEXOR_REQUEST_HANDLER(RequestType::GetIMEI, HandleGetIMEI);
FONEXOR_REQUEST_HANDLER(RequestType::GetMobilePhoneName, HandleGetMobilePhoneName);
FONEXOR_REQUEST_HANDLER(RequestType::GetMobileManufacturer, HandleGetMobileManufacturer);
FONEXOR_REQUEST_HANDLER(RequestType::GetMobileInfo, HandleGetMobileInfo);
FONEXOR_REQUEST_HANDLER(RequestType::GetInfoFromConnect, HandleGetInfoFromConnect);
FONEXOR_REQUEST_HANDLER(RequestType::GetOperator, HandleGetOperator);
FONEXOR_REQUEST_HANDLER(RequestType::SetDateTime, HandleSetDateTime);
FONEXOR_REQUEST_HANDLER(RequestType::GetDateTime, HandleGetDateTime);
FONEXOR_REQUEST_HANDLER(RequestType::GetConnectionState, HandleGetConnectionState);

}  // namespace fonexor
