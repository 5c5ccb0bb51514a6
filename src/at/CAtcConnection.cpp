/*
 * Runs the AT channel to a phone over one serial port: opens it, sends commands and collects
 * replies until a final line or a timeout. PhysicalConnect has to come first, since it creates the
 * port everything else needs; Connect then only marks the link as in use. A command passes through
 * _AtcWriteOut, which clears old input and notes the prefix of its answer, and the read loop uses
 * that prefix to drop unsolicited lines. The outcome of a read stays in lastPhoneError_, and
 * needResync_ tells the next write that a late answer may still be on its way.
 */
#include "at/CAtcConnection.h"

#include <algorithm>

#include "at/AtErrorMap.h"
#include "at/AtFinalResult.h"
#include "at/AtText.h"
#include "connection/CSerialPort.h"
#include "core/ConfigKeys.h"
#include "core/Trace.h"
#include "platform/Clock.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"

namespace fonexor {
namespace {

// A reply that would not fit: not a dead link, so not KLV_E_NOCONNECTION.
constexpr HRESULT kReplyTooLong = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
// Read size of one chunk; the reply itself grows up to its cap.
constexpr size_t kChunk = 4096;

// Only a refused access means the port is taken; any other open error counts as an invalid port.
HRESULT OpenFailure(const CSerialPort& port) {
    return port.GetLastError() == ERROR_ACCESS_DENIED ? KLV_E_PORTUSED : KLV_E_INVALIDPORT;
}

}  // namespace

CAtcConnection::CAtcConnection(ISerialOpener* opener)
    : opener_(opener ? opener : &DefaultSerialOpener()) {
    _Reset();
}

CAtcConnection::~CAtcConnection() {
    // DisConnect already drops the port of a connected object. The reset below is for one that was
    // opened but never passed Connect.
    if (connected_) DisConnect();
    port_.reset();
}

// Puts the object back to its unconnected state and reads the phonebook setting again, which stays
// 0 if that read fails. The device name and the quick-sync choice are kept.
void CAtcConnection::_Reset() {
    port_.reset();
    pbUnicode_ = 0;
    response_.clear();
    response_.shrink_to_fit();
    transportCreated_ = false;
    connected_ = false;
    irComPort_ = false;
    ucs2_ = false;
    needResync_ = false;
    lastPhoneError_ = kNoError;
    model_.clear();
    manufacturer_.clear();
    imei_.clear();
    uint32_t value = 0;
    if (SettingsStore::FromEnvironment().ReadDword(SettingsBranch::Machine, config::kProductKey,
                                                   config::kPBUnicode, value) == SettingsStatus::Ok)
        pbUnicode_ = value;
}

HRESULT CAtcConnection::CreateTransportLayer(int32_t transportDesc) {
    FX_ENTRY(MainTrace(), "CAtcConnection::CreateTransportLayer(TransportDesc:%d)", transportDesc);
    // A repeated call succeeds before its argument is looked at.
    if (transportCreated_)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::CreateTransportLayer", S_OK);
    if (transportDesc != 1 && transportDesc != 2)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::CreateTransportLayer", E_INVALIDARG);
    transportCreated_ = true;
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::CreateTransportLayer", S_OK);
}

HRESULT CAtcConnection::_OpenPort(const std::string& devId, bool irComPort, ISerialDevice* lent) {
    // An earlier port goes first: it would still hold the device the new one opens.
    port_.reset();
    port_ = std::make_unique<CSerialPort>(devId, irComPort, lent, opener_);
    if (!port_->IsOpen() || port_->GetLastError() != ERROR_SUCCESS) {
        // The error must be read while the port object still exists.
        HRESULT hr = OpenFailure(*port_);
        port_.reset();
        return hr;
    }
    return S_OK;
}

HRESULT CAtcConnection::PhysicalConnect(const std::string& devId, ISerialDevice* lent) {
    FX_ENTRY(MainTrace(), "CAtcConnection::PhysicalConnect(DevId:%s)", devId.c_str());
    deviceId_ = devId;
    // Only names starting with "COM" or "com" are asked for a number; others count as 0 and take
    // the direct path below. "COM3" and higher go to the path with two attempts.
    const int32_t portNumber = (devId.rfind("COM", 0) == 0 || devId.rfind("com", 0) == 0)
                                   ? CSerialPort::PortNumberOf(devId)
                                   : 0;
    if (portNumber > 2)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::PhysicalConnect",
                              _PhysicalConnectWin95(devId, lent));
    irComPort_ = opener_->Flags(devId).virtualPort;
    model_.clear();
    manufacturer_.clear();
    imei_.clear();
    HRESULT hr = _OpenPort(devId, irComPort_, lent);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::PhysicalConnect", hr);
    // A virtual port is used as it is, with no speed probe and no initialisation, so success here
    // does not show that a phone answers.
    if (!irComPort_) {
        port_->SetQuickSync(quickSync_);
        // S_FALSE is no failure to FAILED, so a probe without an answer goes on to _InitAfterSync,
        // whose commands then decide.
        hr = port_->SyncBaudrate(false);
        if (FAILED(hr))
            lastPhoneError_ = hr;
        else if (!_InitAfterSync())
            hr = KLV_E_NOCONNECTION;
    } else {
        hr = S_OK;
    }
    if (FAILED(hr))
        port_.reset();
    else
        model_ = port_->ModelName();  // what the speed probe learnt
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::PhysicalConnect", hr);
}

// Tries the device as an ordinary serial port first, with probe and initialisation, and then once
// more as an infra-red port with the probe alone. irComPort_ tells afterwards which attempt the
// port comes from, and the read loop takes its pauses from it.
HRESULT CAtcConnection::_PhysicalConnectWin95(const std::string& devId, ISerialDevice* lent) {
    FX_ENTRY(MainTrace(), "CAtcConnection::_PhysicalConnectWin95(Device:%s)", devId.c_str());
    deviceId_ = devId;
    irComPort_ = false;
    HRESULT hr = _OpenPort(devId, false, lent);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_PhysicalConnectWin95", hr);
    model_.clear();
    manufacturer_.clear();
    imei_.clear();
    port_->SetQuickSync(quickSync_);
    hr = port_->SyncBaudrate(false);
    if (SUCCEEDED(hr) && _InitAfterSync()) {
        model_ = port_->ModelName();
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_PhysicalConnectWin95", hr);
    }
    if (FAILED(hr)) lastPhoneError_ = hr;

    // Second attempt: an infra-red virtual port, used as it is, without initialisation.
    port_.reset();
    // Must be set before any reading, and stays set even if this attempt fails.
    irComPort_ = true;
    hr = _OpenPort(devId, true, lent);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_PhysicalConnectWin95", hr);
    port_->SetQuickSync(quickSync_);
    hr = port_->SyncBaudrate(false);
    // No speed answered at all: a silent port is no connection, whatever path found it.
    if (hr == S_FALSE) hr = KLV_E_NOCONNECTION;
    if (FAILED(hr)) {
        lastPhoneError_ = hr;
        port_.reset();
    } else {
        _ClearPhoneError();
        model_ = port_->ModelName();
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_PhysicalConnectWin95", hr);
}

HRESULT CAtcConnection::PhysicalConnectIrDA(const std::string& devId) {
    FX_ENTRY(MainTrace(), "CAtcConnection::PhysicalConnectIrDA(%s)", devId.c_str());
    deviceId_ = devId;
    // This kernel has no IrDA sockets.
    port_.reset();
    // The result is the same for every device, but the call still closes a port opened earlier.
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::PhysicalConnectIrDA",
                          KLV_E_IRDASOCKETNOTSUPPORTED);
}

HRESULT CAtcConnection::Connect() {
    if (connected_) return S_OK;
    // Without an earlier successful PhysicalConnect there is no port to mark as connected.
    if (!port_) return E_UNEXPECTED;
    connected_ = true;
    return S_OK;
}

HRESULT CAtcConnection::DisConnect() {
    if (!connected_) return S_OK;
    // This closes the port as well, so PhysicalConnect is needed before the next Connect.
    return PhysicalDisconnect();
}

HRESULT CAtcConnection::PhysicalDisconnect() {
    FX_ENTRY(MainTrace(), "CAtcConnection::PhysicalDisconnect(%s)", deviceId_.c_str());
    transportCreated_ = false;
    connected_ = false;
    irComPort_ = false;
    lastPhoneError_ = kNoError;
    port_.reset();
    // Also clears the model, manufacturer and IMEI, so they have to be read before disconnecting.
    _Reset();
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::PhysicalDisconnect", S_OK);
}

HRESULT CAtcConnection::GetConnectionState() {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetConnectionState()");
    // Asks the phone with a real command instead of looking at connected_. The exchange replaces
    // the last phone error, so a caller that needs that has to fetch it first.
    const bool ok = port_ && _SendCommand("AT+CGMM\r\n") && _WaitForOK(500);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetConnectionState", ok ? S_OK : E_FAIL);
}

std::string CAtcConnection::GetLastPhoneErrorText() const {
    if (!port_ || response_.empty()) return {};
    // From the final error line's "ERROR" on; an "ERROR" inside data is not the phone's error.
    size_t start = 0;
    while (start < response_.size()) {
        size_t stop = response_.find_first_of("\r\n", start);
        if (stop == std::string::npos) stop = response_.size();
        std::string_view line(response_.data() + start, stop - start);
        // Every final line except OK contains "ERROR", so the find below succeeds. For "+CME
        // ERROR: 10" the text starts at "ERROR: 10" and runs to the end of the response, line ends
        // included.
        if (!line.empty() && IsFinalResultLine(line) && line != "OK")
            return response_.substr(start + line.find("ERROR"));
        start = stop + 1;
    }
    return {};
}

// --- initialisation -------------------------------------------------------------------------

bool CAtcConnection::_InitAfterSync() {
    FX_ENTRY(MainTrace(), "CAtcConnection::_InitAfterSync()");
    // The order matters: numeric error codes come first so that later failures carry a number, and
    // the echo goes off before identity answers are read. The first failure skips the rest.
    const bool ok = _SetErrorMode(1) && _SetEcho(false) &&
                    SUCCEEDED(_GetMobileManufacturer(manufacturer_)) && SUCCEEDED(_GetIMEI(imei_));
    return FX_RETURN_BOOL(MainTrace(), "CAtcConnection::_InitAfterSync", ok);
}

bool CAtcConnection::_SetErrorMode(int32_t errorMode) {
    return _SendCommand("AT+CMEE=" + std::to_string(errorMode) + "\r\n") && _WaitForOK(500);
}

bool CAtcConnection::_SetEcho(bool on) {
    return _SendCommand(on ? "ATE1\r\n" : "ATE0\r\n") && _WaitForOK(500);
}

bool CAtcConnection::_SetPDUMode() {
    // Turns the echo off as well, and both commands must be confirmed.
    return _SendCommand("AT+CMGF=0\r\n") && _WaitForOK(500) && _SendCommand("ATE0\r\n") &&
           _WaitForOK(500);
}

bool CAtcConnection::_SetPIN(const std::string& pin) {
    FX_ENTRY(MainTrace(), "CAtcConnection::_SetPIN(PIN:****)");
    // Only digits reach the command line: a quote or CR in the text would end it.
    const bool valid =
        pin.size() >= 4 && pin.size() <= 8 &&
        std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    // An invalid PIN sends nothing and leaves the last phone error as it was.
    const bool ok = valid && _SendCommand("AT+CPIN=\"" + pin + "\"\r\n") && _WaitForOK(500);
    return FX_RETURN_BOOL(MainTrace(), "CAtcConnection::_SetPIN", ok);
}

// --- the channel ----------------------------------------------------------------------------

void CAtcConnection::_Resync() {
    // The phone may still answer the command that timed out: let that answer arrive and go
    // (the line quiet for a second, three at most), so it is not taken for the next reply.
    constexpr uint32_t kQuietMs = 1000, kMaxMs = 3000;
    const uint32_t start = clock::GetTickCount();
    uint32_t lastData = start;
    // Each arrival restarts the quiet second, while the three-second limit holds even if data
    // never stops.
    while (clock::TicksSince(lastData) < kQuietMs && clock::TicksSince(start) < kMaxMs) {
        if (port_->DrainInput() > 0) lastData = clock::GetTickCount();
        // Waits only for what is left of the quiet second: with data 400 ms ago, at most 600 ms.
        // The min keeps the unsigned difference from wrapping once the second has passed.
        port_->Device()->WaitReadable(kQuietMs - std::min(kQuietMs, clock::TicksSince(lastData)));
    }
    needResync_ = false;
}

size_t CAtcConnection::_AtcWriteOut(std::string_view bytes) {
    if (!port_) return 0;
    // Old input has to go before the write, or it would be read as the answer to this command. The
    // longer wait is used only after a read that gave up.
    if (needResync_)
        _Resync();
    else
        port_->DrainInput();
    // Replaced with every write, so the reads that follow judge unsolicited lines by the latest
    // command.
    ownPrefix_ = ResponsePrefixOf(bytes);
    return port_->WriteCommBlock(bytes.data(), bytes.size());
}

bool CAtcConnection::_SendCommand(std::string_view command) {
    // A partly written command counts as failed.
    return _AtcWriteOut(command) == command.size();
}

HRESULT CAtcConnection::_WriteFailed() {
    // Tells a vanished device from other write errors; only the former is stored as the last
    // error.
    if (port_ && port_->IsDeviceLost()) {
        lastPhoneError_ = KLV_E_NOCONNECTION;
        return KLV_E_NOCONNECTION;
    }
    return E_FAIL;
}

size_t CAtcConnection::_AtcReadIn(char* buffer, size_t size, uint32_t timeOut) {
    if (!port_ || !buffer || size == 0) return 0;
    size_t length = size;
    port_->ReadCommBlock(buffer, length, timeOut);
    if (length == 0) return 0;
    std::string data(buffer, length);
    // Each block is stripped on its own, so an unsolicited line cut off at its end stays in the
    // data. The result can also be 0 although bytes arrived.
    StripUnsolicited(data, 0, ownPrefix_);
    std::copy(data.begin(), data.end(), buffer);
    return data.size();
}

CAtcConnection::Chunk CAtcConnection::_ReadChunk(std::string& reply, size_t cap, uint32_t timeOut) {
    // The reply must not be longer than cap, or the unsigned subtraction wraps. With cap 2048 and
    // 2000 bytes held, the room is 48.
    const size_t room = std::min(kChunk, cap - reply.size());
    const size_t old = reply.size();
    reply.resize(old + room);
    size_t length = room;
    HRESULT hr = port_->ReadCommBlock(reply.data() + old, length, timeOut);
    reply.resize(old + length);
    // Bytes count before the result code, so data that arrives together with a failure is still
    // examined.
    if (length > 0) return Chunk::Data;
    return hr == KLV_E_NOCONNECTION ? Chunk::Lost : Chunk::Nothing;
}

// Reads blocks until a final line decides or too many reads in a row bring nothing. True means the
// expected text came; on false lastPhoneError_ holds the phone's number, the lost or silent link,
// or the overlong reply. What arrived stays in `reply` in both cases.
bool CAtcConnection::_ReadUntilErrorOrTimeout(std::string& reply, const char* expected,
                                              uint32_t timeOut, size_t cap) {
    reply.clear();
    if (!port_ || cap == 0) {
        lastPhoneError_ = KLV_E_NOCONNECTION;
        return false;
    }
    size_t scanFrom = 0;
    size_t recogniseFrom = 0;
    // Tests what has arrived; true when the reply is decided (result in `ok`).
    bool ok = false;
    auto decided = [&]() {
        scanFrom = StripUnsolicited(reply, scanFrom, ownPrefix_);
        AtFinal f = RecogniseFinal(reply, expected, recogniseFrom);
        // Complete lines that ended nothing are not looked at again.
        recogniseFrom = std::min(f.resume, scanFrom);
        if (f.state == AtFinalState::Response) {
            lastPhoneError_ = kNoError;
            ok = true;
            return true;
        }
        if (f.state == AtFinalState::Error) {
            lastPhoneError_ = f.phoneError;
            ok = false;
            return true;
        }
        return false;
    };

    const bool irCom = irComPort_;
    uint32_t t = timeOut;
    int idle = 0;
    // Counts empty reads in a row, not time: 500 allows 5, 5000 gives 10 and is raised to 20,
    // 30000 allows 60. Data sets the count back to 0, so a reply that trickles in may take longer
    // than timeOut.
    const int idleLimit = timeOut <= 500 ? 5 : std::max<int>(static_cast<int>(timeOut / 500), 20);
    Chunk c = _ReadChunk(reply, cap, t);
    if (c == Chunk::Nothing) {
        clock::Sleep(std::min<uint32_t>(t, 500));
        idle = 1;
        c = _ReadChunk(reply, cap, t);
    }
    if (c == Chunk::Data && decided()) return ok;
    lastPhoneError_ = KLV_E_NOCONNECTION;
    while (c != Chunk::Lost && idle < idleLimit) {
        // Must come before the next read, which would have no room left and look like silence.
        if (reply.size() >= cap) {
            // Bigger than the caller can take: fail as such and let the rest go by.
            lastPhoneError_ = kReplyTooLong;
            needResync_ = true;
            return false;
        }
        // An infra-red port pauses for t, at most 500 ms; any other port pauses only while t is at
        // least 500.
        if (c == Chunk::Nothing)
            clock::Sleep(irCom ? std::min<uint32_t>(t, 500) : (t >= 500 ? 500 : 0));
        c = _ReadChunk(reply, cap, t);
        if (c == Chunk::Data) {
            idle = 0;
            if (decided()) return ok;
        } else {
            ++idle;
        }
        // Later reads wait less: 2000 is followed by 1500, 1000 and then 500, and 700 drops
        // straight to 500. A timeout of 500 or less stays as it is.
        if (t >= 1000)
            t -= 500;
        else if (t > 500)
            t = 500;
    }
    lastPhoneError_ = KLV_E_NOCONNECTION;
    // After a timeout the answer may still come and must be let go by; a lost link has none to
    // wait for.
    needResync_ = c != Chunk::Lost;
    return false;
}

bool CAtcConnection::_ReadUntilErrorOrTimeout(char* buffer, size_t size, size_t& received,
                                              const char* expected, uint32_t timeOut) {
    received = 0;
    if (!buffer || size == 0) {
        lastPhoneError_ = KLV_E_NOCONNECTION;
        return false;
    }
    // Keep room for a terminating zero, except for the byte-at-a-time readers.
    const size_t cap = size > 1 ? size - 1 : size;
    std::string reply;
    const bool ok = _ReadUntilErrorOrTimeout(reply, expected, timeOut, cap);
    // Copied on failure too, so the caller can look at an error line or a partial reply.
    std::copy(reply.begin(), reply.end(), buffer);
    received = reply.size();
    if (received < size) buffer[received] = '\0';
    return ok;
}

bool CAtcConnection::_WaitForOK(uint32_t timeOut) {
    std::string reply;
    // The CR asks for a line that is exactly OK. The reply itself is dropped; only the last phone
    // error remains of it.
    return _ReadUntilErrorOrTimeout(reply, "OK\r", timeOut, 2048);
}

bool CAtcConnection::_Exchange(std::string_view command, std::string& reply, uint32_t timeOut,
                               const char* expected) {
    reply.clear();
    // When the write fails, the reply is empty and lastPhoneError_ still belongs to an earlier
    // exchange.
    if (!_SendCommand(command)) return false;
    return _ReadUntilErrorOrTimeout(reply, expected, timeOut);
}

HRESULT CAtcConnection::_MapPhoneError() const {
    // kReplyTooLong is not among the stored codes passed through, so it comes out as
    // ATC_E_PHONEFAILURE.
    return MapPhoneError(lastPhoneError_);
}

bool CAtcConnection::_IsKnownATCError() const {
    return IsKnownPhoneError(lastPhoneError_);
}

}  // namespace fonexor
