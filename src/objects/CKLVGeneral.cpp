/*
 * Answers questions about the connected phone and controls the port and the connection pool for
 * automation clients. A query checks its output pointers, then goes through RunRequest, which
 * queues one request, blocks until it is done and lets a callback copy the results out. Port
 * selection, reset, suspend and resume skip the queue and call the static functions of
 * CPhysicalConnection directly. Failures from either path pass through Report, and each exit code
 * is traced by GENERAL_EXIT. Suspending takes a module lock that resuming gives back, so those two
 * calls belong in pairs.
 */
#include "objects/CKLVGeneral.h"

#include "automation/Bstr.h"
#include "connection/CPhysicalConnection.h"
#include "connection/CSerialPort.h"
#include "connection/Request.h"
#include "core/Trace.h"
#include "objects/ErrorReporting.h"

namespace fonexor {
namespace {

// A failure that the object reports publishes the general table's text for it.
HRESULT Report(HRESULT hr) {
    // S_FALSE is a success code, so it passes through with nothing published; GetMobileModel
    // relies on this when it finds no phone.
    return FAILED(hr) ? ReportGeneralError(IKLVGeneral::IID(), hr) : hr;
}

// The class prefix is joined by literal concatenation, so `method` must be a string literal:
// "GetCharge" is traced as "CKLVGeneral::GetCharge". The macro does not return by itself; callers
// write the return.
#define GENERAL_EXIT(method, hr) \
    FX_RETURN_CODE2(MainTrace(), InterfaceTrace(), "CKLVGeneral::" method, (hr))

}  // namespace

ComPtr<CKLVGeneral> CKLVGeneral::Create() {
    return MakeObject<CKLVGeneral>();
}

// S_OK tells a COM client that error information may be fetched for this interface. It is given
// for IKLVGeneral alone, the same interface id that Report publishes under.
HRESULT CKLVGeneral::InterfaceSupportsErrorInfo(const Guid& iid) {
    FX_ENTRY(MainTrace(), "CKLVGeneral::InterfaceSupportsErrorInfo");
    return FX_RETURN_CODE(MainTrace(), "CKLVGeneral::InterfaceSupportsErrorInfo",
                          iid == IKLVGeneral::IID() ? S_OK : S_FALSE);
}

// Both callbacks run on the calling thread before this returns, so they may capture the caller's
// locals by reference.
HRESULT CKLVGeneral::RunRequest(int32_t type, const std::function<void(Request&)>& fill,
                                const std::function<void(Request&)>& take) {
    // This reference keeps the connection object alive until the method returns, even if the pool
    // is emptied meanwhile.
    std::shared_ptr<CPhysicalConnection> connection = CPhysicalConnection::GetConnection();
    if (!connection) return Report(KLV_E_NOCONNECTION);
    std::unique_ptr<Request> request = Request::Create(connection, type);
    if (!request) return E_OUTOFMEMORY;
    // The parameters must be complete before Add, because from then on the request may be
    // processed.
    fill(*request);
    request->Add();
    request->Wait();
    // The results must be taken before Close, which takes over the request. After a failure `take`
    // is skipped, so the caller's outputs keep the values they had.
    if (SUCCEEDED(request->Result())) take(*request);
    return Report(Request::Close(std::move(request)));
}

HRESULT CKLVGeneral::GetMobileModel(Bstr* pbstrModel) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::GetMobileModel");
    if (!pbstrModel) return GENERAL_EXIT("GetMobileModel", E_POINTER);
    // Stays S_OK unless a port has to be selected during this call.
    HRESULT selection = S_OK;
    if (!CPhysicalConnection::GetConnection()) {
        // The remembered port; without one there is no phone to ask.
        selection = CPhysicalConnection::SelectConnectionPort();
        // The pool is asked again, because a selection can return S_OK and still leave no
        // connection. That case becomes S_FALSE; any other selection code is returned as it is,
        // and published if it is a failure.
        if (!CPhysicalConnection::GetConnection()) {
            return GENERAL_EXIT("GetMobileModel", Report(selection == S_OK ? S_FALSE : selection));
        }
    }
    // A device name that is already known is returned without a request; the phone is asked only
    // when the name is empty.
    std::string name = CPhysicalConnection::GetDeviceName();
    if (!name.empty()) {
        *pbstrModel = Bstr::From1252(name);
        return GENERAL_EXIT("GetMobileModel", selection);
    }
    HRESULT hr = RunRequest(
        RequestType::GetMobileModel, [](Request&) {},
        [&](Request& r) { *pbstrModel = Bstr::From1252(r.Params.texts[0]); });
    return GENERAL_EXIT("GetMobileModel", hr);
}

HRESULT CKLVGeneral::GetCommPorts(Bstr* pbstrPorts, int32_t lFlags, int32_t* plPortMask) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::GetCommPorts(Flags:%d)", lFlags);
    if (!pbstrPorts || !plPortMask) return GENERAL_EXIT("GetCommPorts", E_POINTER);
    // Port enumeration is not part of this server yet.
    return GENERAL_EXIT("GetCommPorts", E_NOTIMPL);
}

HRESULT CKLVGeneral::IsBluetoothPort(int32_t lPort, VariantBool* pbIsBluetooth) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::IsBluetoothPort(Port:%d)", lPort);
    if (!pbIsBluetooth) return GENERAL_EXIT("IsBluetoothPort", E_POINTER);
    return GENERAL_EXIT("IsBluetoothPort", E_NOTIMPL);
}

HRESULT CKLVGeneral::SetConnectionBeep(VariantBool bBeep) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::SetConnectionBeep(Beep:%d)", bBeep);
    // Only VARIANT_TRUE switches it on; 1 and every other value switch it off.
    CPhysicalConnection::SetConnectionBeep(bBeep == VARIANT_TRUE);
    return GENERAL_EXIT("SetConnectionBeep", S_OK);
}

HRESULT CKLVGeneral::GetIMEI(Bstr* pbstrIMEI) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::GetIMEI");
    if (!pbstrIMEI) return GENERAL_EXIT("GetIMEI", E_POINTER);
    HRESULT hr = RunRequest(
        RequestType::GetIMEI, [](Request&) {},
        [&](Request& r) { *pbstrIMEI = Bstr::From1252(r.Params.texts[0]); });
    return GENERAL_EXIT("GetIMEI", hr);
}

HRESULT CKLVGeneral::GetCharge(int32_t* plCharge) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::GetCharge");
    // A null pointer gives E_INVALIDARG here but E_POINTER in GetIMEI. Clients can see the
    // difference, so keep each method's own code.
    if (!plCharge) return GENERAL_EXIT("GetCharge", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetBatteryCharge, [](Request&) {},
        [&](Request& r) { *plCharge = r.Params.values[0]; });
    return GENERAL_EXIT("GetCharge", hr);
}

HRESULT CKLVGeneral::GetSignalQuality(int32_t* plLevel, int32_t* plBER) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::GetSignalQuality");
    if (!plLevel || !plBER) return GENERAL_EXIT("GetSignalQuality", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetSignalQuality, [](Request&) {},
        [&](Request& r) {
            *plLevel = r.Params.values[0];
            *plBER = r.Params.values[1];
            FX_TRACE(InterfaceTrace(), "LEVEL:%d BER:%d", *plLevel, *plBER);
        });
    return GENERAL_EXIT("GetSignalQuality", hr);
}

HRESULT CKLVGeneral::GetMobileManufacturer(Bstr* pbstrManufacturer) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::GetMobileManufacturer");
    if (!pbstrManufacturer) return GENERAL_EXIT("GetMobileManufacturer", E_POINTER);
    HRESULT hr = RunRequest(
        RequestType::GetMobileManufacturer, [](Request&) {},
        [&](Request& r) { *pbstrManufacturer = Bstr::From1252(r.Params.texts[0]); });
    return GENERAL_EXIT("GetMobileManufacturer", hr);
}

HRESULT CKLVGeneral::GetMobileInfo(Bstr* pbstrManufacturer, Bstr* pbstrMobileType, Bstr* pbstrIMEI,
                                   Bstr* pbstrSoftVersion, int32_t* plCharge) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::GetMobileInfo");
    // All five pointers are checked before the request is made, so a call with one missing fills
    // none of the others.
    if (!pbstrManufacturer || !pbstrMobileType || !pbstrIMEI || !pbstrSoftVersion || !plCharge)
        return GENERAL_EXIT("GetMobileInfo", E_INVALIDARG);
    // The charge flag goes in through values[1] and the charge comes back in values[0], so input
    // and result do not share a slot.
    HRESULT hr = RunRequest(
        RequestType::GetMobileInfo, [](Request& r) { r.Params.values[1] = 1; },  // with charge
        [&](Request& r) {
            *pbstrManufacturer = Bstr::From1252(r.Params.texts[0]);
            *pbstrMobileType = Bstr::From1252(r.Params.texts[1]);
            *pbstrIMEI = Bstr::From1252(r.Params.texts[2]);
            *pbstrSoftVersion = Bstr::From1252(r.Params.texts[3]);
            *plCharge = r.Params.values[0];
            // The request's own strings can still be traced here, since RunRequest closes the
            // request only after this callback.
            FX_TRACE(InterfaceTrace(), "CHARGE:%d MANUFACT:%s TYPE:%s IMEI:%s SOFTVER:%s",
                     *plCharge, r.Params.texts[0].c_str(), r.Params.texts[1].c_str(),
                     r.Params.texts[2].c_str(), r.Params.texts[3].c_str());
        });
    return GENERAL_EXIT("GetMobileInfo", hr);
}

HRESULT CKLVGeneral::SuspendConnection() {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::SuspendConnection");
    // With an empty pool the call ends before Lock, so a failed suspend leaves nothing to undo.
    if (CPhysicalConnection::PoolSize() == 0)
        return GENERAL_EXIT("SuspendConnection", Report(E_ABORT));
    CPhysicalConnection::SuspendConnections();
    // The process stays while connections are suspended.
    ExeModule::Instance().Lock();
    return GENERAL_EXIT("SuspendConnection", S_OK);
}

HRESULT CKLVGeneral::ResumeConnection() {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::ResumeConnection");
    if (CPhysicalConnection::PoolSize() == 0)
        return GENERAL_EXIT("ResumeConnection", Report(E_ABORT));
    CPhysicalConnection::ResumeConnections();
    // Gives back the lock taken by SuspendConnection. It comes after the resume, so the process is
    // still held while the connections come back.
    ExeModule::Instance().Unlock();
    return GENERAL_EXIT("ResumeConnection", S_OK);
}

HRESULT CKLVGeneral::SetPort(const Bstr& bstrPort) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::SetPort(Port:%s)",
              bstrPort.To1252().c_str());
    if (bstrPort.IsNull()) return GENERAL_EXIT("SetPort", E_POINTER);
    // An empty name is stopped here, so this method cannot be used to select the remembered port
    // as GetMobileModel does. Argument errors are returned unpublished, selection failures go
    // through Report.
    if (bstrPort.IsEmpty()) return GENERAL_EXIT("SetPort", E_INVALIDARG);
    return GENERAL_EXIT("SetPort",
                        Report(CPhysicalConnection::SelectConnectionPort(bstrPort.To1252())));
}

// The port name is only traced; the whole pool is emptied whichever port is named. Without a
// connection there is nothing to do and the answer is still S_OK.
HRESULT CKLVGeneral::ResetPort(const Bstr& bstrPort) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::ResetPort(Port:%s)",
              bstrPort.To1252().c_str());
    if (std::shared_ptr<CPhysicalConnection> first = CPhysicalConnection::GetConnection()) {
        // Emptying the pool closes every link on its worker before the port goes.
        HRESULT cleared = CPhysicalConnection::ClearConnectionPool();
        // The result of the clearing goes to the trace only; the caller gets S_OK either way.
        FX_TRACE(MainTrace(), "ClearConnectionPool: 0x%08x", static_cast<uint32_t>(cleared));
        CSerialPort::ClearLastImei();
    }
    return GENERAL_EXIT("ResetPort", S_OK);
}

HRESULT CKLVGeneral::GetConnectionState(int32_t* penuState) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CKLVGeneral::GetConnectionState");
    if (!penuState) return GENERAL_EXIT("GetConnectionState", E_INVALIDARG);
    constexpr int32_t kgcsDisconnected = 0, kgcsConnected = 1;
    *penuState = kgcsDisconnected;
    // Having no connection is a valid answer here, state 0 with S_OK. Without this test RunRequest
    // would turn it into KLV_E_NOCONNECTION and publish an error.
    if (!CPhysicalConnection::GetConnection()) {
        FX_TRACE(InterfaceTrace(), "kgcsDisconnected");
        return GENERAL_EXIT("GetConnectionState", S_OK);
    }
    // The state was preset to 0 and becomes 1 only if the request succeeds, so a connection whose
    // request fails reads as disconnected and the failure code is returned as well.
    HRESULT hr = RunRequest(
        RequestType::GetConnectionState, [](Request&) {},
        [&](Request&) { *penuState = kgcsConnected; });
    FX_TRACE(InterfaceTrace(), *penuState == kgcsConnected ? "kgcsConnected" : "kgcsDisconnected");
    return GENERAL_EXIT("GetConnectionState", FAILED(hr) ? hr : S_OK);
}

}  // namespace fonexor
