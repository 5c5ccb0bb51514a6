// Short-message requests over AT (types 27, 34, 35, 36, 37, 39, 70, 73).
//
// Slots:
//   27 SetSMRead       values[0] index
//   34 DeleteSM        values[0] index, values[1] storage (0: the default memory)
//   35 ListSMS         values[0] SMType, values[1] change; *pvResult a rows x 5 table (index,
//                      SMType, number, date, text), left empty when there is no message
//   36 SendSM          values[0] index, values[1] storage
//   37 WriteSM         texts[0] text, texts[1] destination, texts[2] service centre ("": the
//                      phone's), values[0..3] validity (5-minute units, half hours, days,
//                      weeks), values[4] send; or, with texts[0] empty, *pvResult the PDU bytes,
//                      values[0] length of its SMSC part, values[1] storage, values[4] send;
//                      values[5] the stored index (-1 when none)
//   39 GetServiceCenterAddress  texts[0] address, texts[1] type of address
//   70 ListByStepSM    values[0] SMType | storage bits, values[1] change; each message goes to
//                      listedMessages (a byte array) and releases the caller semaphore, which is
//                      released once more at the end
//   73 SetSMStatus     values[0] index, values[1] storage, values[2] SMType

#include "at/CAtcConnection.h"
#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "connection/Request.h"
#include "platform/Semaphore.h"

namespace fonexor {

namespace {

HRESULT HandleSetSMRead(Request& r) {
    return r.Atc()->SetSMRead(r.Params.values[0]);
}

HRESULT HandleDeleteSM(Request& r) {
    return r.Atc()->DeleteSM(r.Params.values[0], r.Params.values[1]);
}

HRESULT HandleListSMS(Request& r) {
    RequestParameters& p = r.Params;
    std::vector<ListedMessage> messages;
    const HRESULT hr = r.Atc()->ListSMS(messages, p.values[0], p.values[1] != 0);
    if (FAILED(hr) || messages.empty() || !p.pvResult) return hr;
    SafeArray table = SafeArray::VariantTable(static_cast<uint32_t>(messages.size()), 5);
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto row = static_cast<int32_t>(i);
        const ListedMessage& m = messages[i];
        table.PutElement({row, 0}, Variant::I4(m.index));
        table.PutElement({row, 1}, Variant::I4(m.smType));
        table.PutElement({row, 2}, Variant(Bstr(m.number)));
        table.PutElement({row, 3}, Variant::R8(m.date));
        table.PutElement({row, 4}, Variant(Bstr(m.text)));
    }
    *p.pvResult = Variant(std::move(table));
    return hr;
}

HRESULT HandleSendSM(Request& r) {
    return r.Atc()->SendSM(r.Params.values[0], r.Params.values[1]);
}

HRESULT HandleWriteSM(Request& r) {
    RequestParameters& p = r.Params;
    const bool send = p.values[4] != 0;
    if (!p.texts[0].empty()) {
        const SmsValidity validity{p.values[0], p.values[1], p.values[2], p.values[3]};
        return r.Atc()->WriteSM(p.texts[0], p.texts[1], send, p.values[5], p.texts[2], validity);
    }
    const SafeArray* bytes = p.pvResult ? p.pvResult->array() : nullptr;
    int32_t lower = -1;
    if (!bytes || bytes->ElementType() != VT_UI1 || bytes->Dimensions() != 1 ||
        FAILED(bytes->GetLBound(1, &lower)) || lower != 0)
        return ATC_E_INVALIDPDU;
    return r.Atc()->WriteMSG(bytes->Bytes(), p.values[0], send, p.values[1], p.values[5]);
}

HRESULT HandleGetServiceCenterAddress(Request& r) {
    return r.Atc()->GetServiceCenterAddress(r.Params.texts[0], r.Params.texts[1]);
}

HRESULT HandleListByStepSM(Request& r) {
    RequestParameters& p = r.Params;
    Semaphore* semaphore = r.CallerSemaphore();
    IListedMessages* queue = p.listedMessages.get();
    return r.Atc()->ListByStepSM(
        p.values[0], p.values[1] != 0,
        [&](const SteppedMessage& m) {
            if (queue)
                queue->Append(Variant(SafeArray::FromBytes(m.pdu)), m.smType, m.index, m.storage);
        },
        [&] {
            if (semaphore) semaphore->Release();
        });
}

HRESULT HandleSetSMStatus(Request& r) {
    return r.Atc()->SetSMStatus(r.Params.values[0], r.Params.values[1], r.Params.values[2]);
}

}  // namespace

FONEXOR_REQUEST_HANDLER(RequestType::SetSMRead, HandleSetSMRead);
FONEXOR_REQUEST_HANDLER(RequestType::DeleteSM, HandleDeleteSM);
FONEXOR_REQUEST_HANDLER(RequestType::ListSMS, HandleListSMS);
FONEXOR_REQUEST_HANDLER(RequestType::SendSM, HandleSendSM);
FONEXOR_REQUEST_HANDLER(RequestType::WriteSM, HandleWriteSM);
FONEXOR_REQUEST_HANDLER(RequestType::GetServiceCenterAddress, HandleGetServiceCenterAddress);
FONEXOR_REQUEST_HANDLER(RequestType::ListByStepSM, HandleListByStepSM);
FONEXOR_REQUEST_HANDLER(RequestType::SetSMStatus, HandleSetSMStatus);

}  // namespace fonexor
