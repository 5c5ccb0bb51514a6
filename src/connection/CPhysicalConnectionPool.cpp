// The process-wide pool of physical connections and port selection.

#include <algorithm>
#include <cctype>
#include <map>

#include "connection/CPhysicalConnection.h"
#include "connection/CSerialPort.h"
#include "connection/PhoneChangeRegistry.h"
#include "core/ConfigKeys.h"
#include "core/Trace.h"
#include "platform/SettingsStore.h"

namespace fonexor {

namespace {

// Ids of up to ten characters pass, so "COM123" fits, while an eleven-character name is turned
// down with E_INVALIDARG.
constexpr size_t kMaxDeviceIdLength = 10;

// The pool lock guards the map and the selected port. It is never held while a connection shuts
// down (that waits for the worker, which may need the device name) nor across a worker hand-over.
std::mutex g_poolMutex;
// Sorted by key as text, so for one transport COM10 comes before COM9; this order decides which
// connection counts as the first one or as position 0.
std::map<std::string, std::shared_ptr<CPhysicalConnection>> g_pool;
// Upper-case, and written only after a selection succeeded; empty until then.
std::string g_selectedPort;
// Serialises whole port selections, which may empty the pool on the way.
std::mutex g_selectMutex;

// A lock of its own, so AtcConnect can store a phone name while another thread holds the pool
// lock.
std::mutex g_deviceNameMutex;
std::string g_deviceName;

std::string Upper(std::string text) {
    // The lambda takes an unsigned char because toupper is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The transport number in front keeps the same id on two transports apart.
std::string PoolKey(int32_t transportType, const std::string& deviceId) {
    return std::to_string(transportType) + "-" + deviceId;
}

}  // namespace

// The id is upper-cased before the lookup, so "com3" and "COM3" share one connection. On a miss
// the connection is built, linked and started before it is handed out. When the call fails,
// *connection is left as it was.
HRESULT CPhysicalConnection::GetConnection(std::shared_ptr<CPhysicalConnection>* connection,
                                           int32_t transportType, const std::string& deviceId,
                                           bool atc) {
    FX_ENTRY(MainTrace(), "CPhysicalConnection::GetConnection(%d, %s, %d)", transportType,
             deviceId.c_str(), atc ? 1 : 0);
    if (!connection)
        return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::GetConnection", E_INVALIDARG);
    // Longer text would silently name another port once cut to the id's size.
    if (deviceId.empty() || deviceId.size() > kMaxDeviceIdLength)
        return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::GetConnection", E_INVALIDARG);
    const std::string id = Upper(deviceId);
    bool created = false;
    {
        // Lookup and insertion happen under one lock, so two threads asking for the same port
        // cannot both create a connection for it.
        std::lock_guard lock(g_poolMutex);
        auto it = g_pool.find(PoolKey(transportType, id));
        if (it != g_pool.end()) {
            *connection = it->second;
        } else {
            std::shared_ptr<CPhysicalConnection> conn(
                new CPhysicalConnection(transportType, id, Options{}));
            conn->_CreateAtLink();
            // The entry joins the pool only once its worker runs, so a failed start leaves no dead
            // connection behind for later callers.
            if (!conn->_StartWorkerThread())
                return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::GetConnection",
                                      E_UNEXPECTED);
            g_pool.emplace(PoolKey(transportType, id), conn);
            *connection = conn;
            created = true;
        }
    }
    // Sinks registered before any connection existed are watched from the start.
    if (created &&
        (transportType == TransportType::Serial || transportType == TransportType::Bluetooth)) {
        // Runs after the pool lock is released, since StartPhoneWatch opens the port and takes the
        // connection's own lock.
        const size_t sinks = PhoneChangeRegistry::Instance().SinkCount();
        if (sinks > 0 && SUCCEEDED((*connection)->StartPhoneWatch(true))) {
            // StartPhoneWatch(true) has already counted one sink, so only the others are added:
            // with three sinks, 1 + (3 - 1) gives 3, the count StopPhoneWatch later runs down.
            std::lock_guard guard((*connection)->lock_);
            (*connection)->watchingSinks_ += static_cast<int32_t>(sinks) - 1;
        }
    }
    return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::GetConnection", S_OK);
}

std::shared_ptr<CPhysicalConnection> CPhysicalConnection::GetConnection(long deviceId) {
    std::lock_guard lock(g_poolMutex);
    // The map is keyed by text, so a port number needs a walk over the entries. An id without a
    // number, such as "TCPIP", compares as 0.
    for (const auto& [key, conn] : g_pool)
        if (conn->GetDeviceIdAsLong() == deviceId) return conn;
    return nullptr;
}

std::shared_ptr<CPhysicalConnection> CPhysicalConnection::GetConnection() {
    std::lock_guard lock(g_poolMutex);
    return g_pool.empty() ? nullptr : g_pool.begin()->second;
}

// Positions follow the key order and shift when entries come or go, so a position should not be
// kept. A position past the end gives null, which ends the suspend and resume loops.
std::shared_ptr<CPhysicalConnection> CPhysicalConnection::GetConnectionByPos(size_t pos) {
    std::lock_guard lock(g_poolMutex);
    if (pos >= g_pool.size()) return nullptr;
    return std::next(g_pool.begin(), static_cast<long>(pos))->second;
}

size_t CPhysicalConnection::PoolSize() {
    std::lock_guard lock(g_poolMutex);
    return g_pool.size();
}

HRESULT CPhysicalConnection::ClearConnectionPool() {
    FX_ENTRY(MainTrace(), "CPhysicalConnection::ClearConnectionPool()");
    std::map<std::string, std::shared_ptr<CPhysicalConnection>> entries;
    {
        std::lock_guard lock(g_poolMutex);
        // Swapping empties the pool in one step: lookups find nothing from here on, while the
        // shutdowns below run without the lock.
        entries.swap(g_pool);
    }
    // A caller that still holds a pointer keeps the object alive, but it has been shut down.
    for (auto& [key, conn] : entries) conn->Shutdown();
    return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::ClearConnectionPool", S_OK);
}

HRESULT CPhysicalConnection::SelectPort(const std::string& port) {
    FX_ENTRY(MainTrace(), "CPhysicalConnection::SelectPort(%s)", port.c_str());
    const std::string upper = Upper(port);
    // Only the two special names change the transport; a name such as COM5 is taken as a serial
    // port.
    int32_t transport = TransportType::Serial;
    if (upper == "IRDA") transport = TransportType::IrDA;
    if (upper == "TCPIP") transport = TransportType::TcpIp;
    // No IrDA stack on this system: a discovery finds no device in range.
    if (transport == TransportType::IrDA)
        return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::SelectPort", KLV_E_NOCONNECTION);
    std::shared_ptr<CPhysicalConnection> conn;
    const HRESULT hr = GetConnection(&conn, transport, upper, true);
    if (SUCCEEDED(hr)) {
        // The port is saved only once its connection exists; SelectConnectionPort() reads it back
        // when this process has not selected one yet.
        SettingsStore store = SettingsStore::FromEnvironment();
        store.Write(SettingsBranch::Machine, config::kProductKey, config::kPort,
                    SettingValue::Text(port));
    }
    return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::SelectPort", hr);
}

HRESULT CPhysicalConnection::SelectConnectionPort(const std::string& port) {
    FX_ENTRY(MainTrace(), "CPhysicalConnection::SelectConnectionPort(%s)", port.c_str());
    // Taken before the pool lock, which the calls below acquire and release on their own; keep
    // this order.
    std::lock_guard select(g_selectMutex);
    const std::string upper = Upper(port);
    std::shared_ptr<CPhysicalConnection> first = GetConnection();
    HRESULT hr = S_OK;
    // Reselecting the port in use keeps its connection and any open link. Going from COM3 to COM5
    // clears the pool first.
    if (first && first->GetDeviceId() == upper) {
        hr = S_OK;
    } else {
        if (first) ClearConnectionPool();
        hr = SelectPort(upper);
    }
    if (SUCCEEDED(hr)) {
        std::lock_guard lock(g_poolMutex);
        g_selectedPort = upper;
    }
    return FX_RETURN_CODE(MainTrace(), "CPhysicalConnection::SelectConnectionPort", hr);
}

// The port chosen in this process goes before the saved one. With neither, the result is S_FALSE,
// which passes SUCCEEDED although nothing was selected.
HRESULT CPhysicalConnection::SelectConnectionPort() {
    std::string port = SelectedPort();
    if (port.empty()) {
        SettingsStore store = SettingsStore::FromEnvironment();
        if (store.ReadText(SettingsBranch::Machine, config::kProductKey, config::kPort, port,
                           config::kPortMaxBytes) != SettingsStatus::Ok ||
            port.empty())
            return S_FALSE;
    }
    return SelectConnectionPort(port);
}

std::string CPhysicalConnection::SelectedPort() {
    std::lock_guard lock(g_poolMutex);
    return g_selectedPort;
}

HRESULT CPhysicalConnection::SuspendConnections() {
    for (size_t i = 0;; ++i) {
        // The pool lock covers only the lookup, so Suspend runs without it, and the shared pointer
        // keeps the connection alive meanwhile.
        std::shared_ptr<CPhysicalConnection> conn = GetConnectionByPos(i);
        if (!conn) break;
        conn->Suspend();
    }
    return S_OK;
}

HRESULT CPhysicalConnection::ResumeConnections() {
    for (size_t i = 0;; ++i) {
        std::shared_ptr<CPhysicalConnection> conn = GetConnectionByPos(i);
        if (!conn) break;
        conn->Resume();
    }
    return S_OK;
}

std::string CPhysicalConnection::GetDeviceId() const {
    // IrDA connections report one fixed name whatever id they were created with, which is the name
    // SelectPort recognises.
    return transportType_ == TransportType::IrDA ? "IRDA" : deviceId_;
}

long CPhysicalConnection::GetDeviceIdAsLong() const {
    return CSerialPort::PortNumberOf(deviceId_);
}

std::string CPhysicalConnection::GetDeviceName() {
    std::lock_guard lock(g_deviceNameMutex);
    return g_deviceName;
}

// One name serves the whole process, so the phone connected last sets it for all connections.
void CPhysicalConnection::SetDeviceName(const std::string& name) {
    std::lock_guard lock(g_deviceNameMutex);
    g_deviceName = name;
}

void CPhysicalConnection::_WritePreferedPhone(const std::string& name) {
    SettingsStore store = SettingsStore::FromEnvironment();
    store.Write(SettingsBranch::Machine, config::kServerKey, config::kPreferedPhone,
                SettingValue::Text(name));
}

}  // namespace fonexor
