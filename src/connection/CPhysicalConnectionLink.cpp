// Link control of a physical connection: the port and the AT mode.

#include <atomic>

#include "at/CAtcConnection.h"
#include "connection/CPhysicalConnection.h"
#include "connection/CSerialPort.h"
#include "core/Trace.h"
#include "platform/Clock.h"
#include "platform/ISerialDevice.h"
#include "platform/PortMap.h"

namespace fonexor {

namespace {

std::atomic<ISerialOpener*> g_opener{nullptr};

// Families whose files are reached over AT: a volume request needs no OBEX link for them.
bool IsAtFileFamily(const std::string& model) {
    return model == "VELMY" || model == "VELMY_C" || model == "ORVANTE" || model == "TESSARO" ||
           model == "BRUNWALD";
}

}  // namespace

void CPhysicalConnection::SetSerialOpener(ISerialOpener* opener) {
    g_opener = opener;
}

ISerialOpener& CPhysicalConnection::SerialOpener() {
    ISerialOpener* opener = g_opener.load();
    return opener ? *opener : DefaultSerialOpener();
}

// The link of a pool connection: AT mode over the connection's port. The OBEX modes join with
// the OBEX session layer; until then an OBEX request is refused before it runs, except for the
// families whose files are served over AT.
class AtLinkControl : public ILinkControl {
  public:
    explicit AtLinkControl(CPhysicalConnection& connection) : connection_(connection) {}

    HRESULT Prepare(LinkMode mode) override {
        switch (mode) {
            case LinkMode::None:
                return S_OK;
            case LinkMode::At:
                return connection_.AtcConnect();
            case LinkMode::ObexFileSystem:
                if (IsAtFileFamily(CAtcConnection::LastDetectedModel())) return S_OK;
                return E_NOTIMPL;
            case LinkMode::ObexIrmc:
                return E_NOTIMPL;
        }
        return E_UNEXPECTED;
    }

    // A link whose phone was pulled counts as closed, so the next request connects afresh.
    LinkMode OpenMode() override {
        return connection_.IsAtcConnected() && !connection_._PortLost() ? LinkMode::At
                                                                        : LinkMode::None;
    }

    void Close() override {
        if (connection_.IsAtcConnected()) connection_.AtcDisConnect(true);
    }

  private:
    CPhysicalConnection& connection_;
};

void CPhysicalConnection::_CreateAtLink() {
    atc_ = std::make_unique<CAtcConnection>(&SerialOpener());
    link_ = std::make_unique<AtLinkControl>(*this);
}

bool CPhysicalConnection::IsAtcConnected() {
    std::lock_guard guard(lock_);
    return atc_ && atc_->IsConnected();
}

HRESULT CPhysicalConnection::_OpenComPort() {
    std::lock_guard guard(lock_);
    FX_ENTRY(MainTrace(), "CPhysicalConnection::_OpenComPort(%s)", deviceId_.c_str());
    // A port whose phone was pulled is dead for good; the next open finds the new device.
    if (port_ && port_->QueuedBytes() < 0) port_.reset();
    if (port_) return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::_OpenComPort", S_OK);
    uint32_t error = 0;
    std::unique_ptr<ISerialDevice> device = SerialOpener().Open(deviceId_, error);
    if (!device) {
        if (error == ERROR_ACCESS_DENIED) {
            FX_TRACE(MainTrace(), "GetLastError(ERROR_ACCESS_DENIED)");
            return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::_OpenComPort", KLV_E_PORTUSED);
        }
        FX_TRACE(MainTrace(), "GetLastError(%u)", error);
        return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::_OpenComPort", KLV_E_INVALIDPORT);
    }
    port_ = std::move(device);
    return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::_OpenComPort", S_OK);
}

void CPhysicalConnection::_CloseComPort() {
    std::shared_ptr<ISerialDevice> port;
    bool bluetooth = false;
    {
        std::lock_guard guard(lock_);
        if (!port_) return;
        port = std::move(port_);
        bluetooth = SerialOpener().Flags(deviceId_).bluetooth;
    }
    port.reset();
    // The Bluetooth stack needs time to let go of the link before the port can be opened again.
    if (bluetooth) clock::Sleep(GetConnectionTimings().bluetoothCloseMs);
}

bool CPhysicalConnection::_PortLost() const {
    std::lock_guard guard(lock_);
    return port_ && port_->QueuedBytes() < 0;
}

std::shared_ptr<ISerialDevice> CPhysicalConnection::Port() const {
    std::lock_guard guard(lock_);
    return port_;
}

HRESULT CPhysicalConnection::AtcConnect() {
    std::lock_guard guard(lock_);
    FX_ENTRY(MainTrace(), "CPhysicalConnection::AtcConnect()");
    if (!atc_) return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::AtcConnect", E_UNEXPECTED);
    if (atc_->IsConnected() && _PortLost()) {
        // The device went away under the open link (unplugged): start from the port again.
        atc_->DisConnect();
        atc_->PhysicalDisconnect();
    }
    if (!atc_->IsConnected()) {
        HRESULT hr = S_OK;
        if (transportType_ == TransportType::IrDA) {
            hr = atc_->PhysicalConnectIrDA(deviceId_);
        } else {
            hr = _OpenComPort();
            if (FAILED(hr))
                return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::AtcConnect", hr);
            hr = atc_->PhysicalConnect(deviceId_, port_.get());
        }
        if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::AtcConnect", hr);
    }
    HRESULT hr = atc_->Connect();
    std::string name;
    if (atc_->GetMobilePhoneNameFromPort(name) && !name.empty()) SetDeviceName(name);
    if (FAILED(hr)) {
        atc_->PhysicalDisconnect();
    } else if (watching_) {
        StartPhoneWatch(false);
    }
    return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::AtcConnect", hr);
}

HRESULT CPhysicalConnection::AtcDisConnect(bool destroySerialAdapter) {
    std::lock_guard guard(lock_);
    FX_ENTRY(MainTrace(), "CPhysicalConnection::AtcDisConnect(DestroySerialAdapter:%d)",
             destroySerialAdapter ? 1 : 0);
    if (!atc_)
        return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::AtcDisConnect", E_UNEXPECTED);
    HRESULT hr = atc_->DisConnect();
    const HRESULT hrPhysical = atc_->PhysicalDisconnect();
    if (SUCCEEDED(hr)) hr = hrPhysical;
    if (SUCCEEDED(hr) && destroySerialAdapter && !watching_) _CloseComPort();
    return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::AtcDisConnect", hr);
}

bool CPhysicalConnection::GetMobilePhoneNameFromPort(std::string& name) {
    std::lock_guard guard(lock_);
    name.clear();
    return atc_ && atc_->GetMobilePhoneNameFromPort(name);
}

}  // namespace fonexor
