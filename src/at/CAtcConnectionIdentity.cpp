// Identification and status of the phone: who it is, how it is doing, which family it is.
#include <array>
#include <mutex>

#include "at/AtIdentityParsers.h"
#include "at/AtText.h"
#include "at/CAtcConnection.h"
#include "connection/CSerialPort.h"
#include "core/ConfigKeys.h"
#include "core/Trace.h"
#include "platform/SettingsStore.h"

namespace fonexor {
namespace {

// Identification answers are one short line; anything longer than this is not one.
constexpr size_t kQueryCap = 4096;

// Guards gLastDetectedModel, which is shared by every connection object in the process. The
// per-object model_ is not covered by this lock.
std::mutex gModelLock;
std::string gLastDetectedModel;

// _IsFamily falls back to this list for a family name it does not test on its own, such as "DECT".
// The array size must match the number of names: a spare slot would hold an empty view, and a
// phone whose model_ is still empty would then count as DECT.
constexpr std::array<std::string_view, 6> kDectModels{"VELMSTEAD", "VELMY",   "VELMY_C",
                                                      "ORVANTE",   "TESSARO", "BRUNWALD"};

// Whole-string, case-sensitive comparison, so "VELMY" does not match "VELMY_C" and both have to be
// listed.
bool IsOneOf(const std::string& model, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (model == n) return true;
    return false;
}

}  // namespace

// Returns a copy made under the lock, so the caller's string stays valid when another connection
// stores a new model. It is empty until _IsFamily has run once with connectFirst and got past its
// connect step.
std::string CAtcConnection::LastDetectedModel() {
    std::lock_guard lock(gModelLock);
    return gLastDetectedModel;
}

// Sends one command and hands back the first information line of its reply. The answer is emptied
// and the old phone error cleared before anything else, so a failure leaves an empty answer and
// the mapped error belongs to this command. Callers may rely on the port check here and skip their
// own.
HRESULT CAtcConnection::_Query(std::string_view command, std::string& answer) {
    answer.clear();
    _ClearPhoneError();
    if (!port_) return E_FAIL;
    std::string line(command);
    line += "\r\n";
    if (!_SendCommand(line)) return _WriteFailed();
    std::string reply;
    if (_ReadUntilErrorOrTimeout(reply, "OK\r", 500, kQueryCap)) {
        // The line is copied into answer because reply is local and ends with this block.
        if (auto info = FirstInformationLine(reply))
            answer = std::string(*info);
        else
            lastPhoneError_ = 0;  // OK without the information line: not an answer
    }
    // Success and failure leave through the same mapping: after a good answer the error is still
    // as _ClearPhoneError left it, otherwise it holds what the read recorded or the 0 set above.
    return _MapPhoneError();
}

// Reads the model and splits one group of phones in two. An answer that contains "QV9T" anywhere
// becomes "QV9TE", and a second command turns it into "QV9TP" when its first line contains
// "PROSUMER". If that second command fails, "QV9TE" stands and the result is still S_OK. The
// method does not store model_; that is left to the caller.
HRESULT CAtcConnection::_QueryModel(std::string& name) {
    HRESULT hr = _Query("AT+CGMM", name);
    if (FAILED(hr)) return hr;
    if (name.find("QV9T") != std::string::npos) {
        name = "QV9TE";
        std::string reply;
        if (_Exchange("AT^SGDI=VAVODI\r\n", reply, 500)) {
            auto line = FirstInformationLine(reply);
            if (line && line->find("PROSUMER") != std::string_view::npos) name = "QV9TP";
        }
        // The refinement is a detail; the model answer itself came.
        _ClearPhoneError();
    }
    return S_OK;
}

// Serves the model from model_ unless refresh is set or nothing is known yet. clearError matters
// for the cached path only: with false an earlier phone error survives the call, while a real
// query clears it in _Query anyway.
HRESULT CAtcConnection::GetMobilePhoneName(std::string& name, bool refresh, bool clearError) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetMobilePhoneName(refresh:%d clearError:%d)",
             refresh ? 1 : 0, clearError ? 1 : 0);
    name.clear();
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobilePhoneName", E_FAIL);
    if (clearError) _ClearPhoneError();
    if (!refresh && !model_.empty()) {
        name = model_;
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobilePhoneName", S_OK);
    }
    HRESULT hr = _QueryModel(name);
    // model_ is replaced on success only, so a failed refresh keeps the last known model for the
    // family checks.
    if (SUCCEEDED(hr)) model_ = name;
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobilePhoneName", hr);
}

// A known manufacturer is returned even without a port, since the port is first tested inside
// _Query. A value fetched here goes to the caller and is not kept in manufacturer_.
HRESULT CAtcConnection::GetMobileManufacturer(std::string& name) {
    if (!manufacturer_.empty()) {
        name = manufacturer_;
        return S_OK;
    }
    return _Query("AT+CGMI", name);
}

// Same scheme as the manufacturer, but refresh forces a new query past the stored number. The
// fresh answer does not replace imei_.
HRESULT CAtcConnection::GetIMEI(std::string& imei, bool refresh) {
    if (!imei_.empty() && !refresh) {
        imei = imei_;
        return S_OK;
    }
    return _Query("AT+CGSN", imei);
}

// Unlike GetMobileManufacturer this goes to the phone each time and ignores manufacturer_.
// _GetIMEI below does the same for the serial number.
HRESULT CAtcConnection::_GetMobileManufacturer(std::string& name) {
    name.clear();
    return _Query("AT+CGMI", name);
}

HRESULT CAtcConnection::_GetIMEI(std::string& imei) {
    imei.clear();
    return _Query("AT+CGSN", imei);
}

HRESULT CAtcConnection::GetSoftwareVersion(std::string& version) {
    return _Query("AT+CGMR", version);
}

// Collects the details one after the other and returns at the first failure; outputs filled before
// that point keep their values. Output pointers may be null. A null charge saves the battery
// query, but the other values are still fetched when they are not cached, so a failing query ends
// the call even if its result was not wanted.
HRESULT CAtcConnection::GetMobileInfo(std::string* manufacturer, std::string* mobileType,
                                      std::string* imei, std::string* softVersion, int32_t* charge,
                                      bool refresh) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetMobileInfo(refresh:%d)", refresh ? 1 : 0);
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobileInfo", E_FAIL);
    std::string value;
    HRESULT hr = S_OK;
    // When the stored value is used, hr keeps the success of the step before, which is why one
    // FAILED test can follow both branches. The same holds for the manufacturer and the IMEI.
    if (!model_.empty() && !refresh)
        value = model_;
    else
        hr = _QueryModel(value);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobileInfo", hr);
    if (mobileType) *mobileType = value;

    if (!manufacturer_.empty() && !refresh)
        value = manufacturer_;
    else
        hr = _Query("AT+CGMI", value);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobileInfo", hr);
    if (manufacturer) *manufacturer = value;

    if (!imei_.empty() && !refresh)
        value = imei_;
    else
        hr = _Query("AT+CGSN", value);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobileInfo", hr);
    if (imei) *imei = value;

    if (charge) {
        // GetBatteryCharge decides the family from model_, not from the model just read into
        // value.
        hr = GetBatteryCharge(*charge);
        if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobileInfo", hr);
    }
    hr = _Query("AT+CGMR", value);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobileInfo", hr);
    if (softVersion) *softVersion = value;
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMobileInfo", S_OK);
}

// Gives the charge as the parser delivers it, or 0 together with an error code. An answer that
// parseCbcExec cannot read is treated like a phone error, so a 0 with a success code comes from
// the phone itself.
HRESULT CAtcConnection::GetBatteryCharge(int32_t& charge) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetBatteryCharge()");
    charge = 0;
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetBatteryCharge", E_FAIL);
    bool dect = false;
    // This has to come before the DECT branch: it fills model_ if it is still empty and stops
    // early when the phone has gone.
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetBatteryCharge", hr);
    if (dect) {
        // DECT handsets are not asked; a full charge is reported for them.
        charge = 100;
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetBatteryCharge", S_OK);
    }
    std::string line;
    HRESULT hr = _Query("AT+CBC", line);
    if (SUCCEEDED(hr)) {
        if (auto value = parseCbcExec(line)) {
            charge = *value;
        } else {
            lastPhoneError_ = 0;
            hr = _MapPhoneError();
        }
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetBatteryCharge", hr);
}

// Both outputs are 0 unless a value was obtained, so callers must look at the result code before
// reading 0 as a level.
HRESULT CAtcConnection::GetSignalQuality(int32_t& level, int32_t& ber) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetSignalQuality()");
    level = 0;
    ber = 0;
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetSignalQuality", E_FAIL);
    bool dect = false;
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetSignalQuality", hr);
    if (dect) {
        // Fixed values on the scale of AT+CSQ: 31 is its strongest level and 99 its mark for an
        // unknown error rate. No command is sent.
        level = 31;
        ber = 99;
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetSignalQuality", S_OK);
    }
    std::string line;
    HRESULT hr = _Query("AT+CSQ", line);
    if (SUCCEEDED(hr)) {
        // parseCsqExec returns a plain structure, not an optional, so there is no separate branch
        // for an unreadable line as in GetBatteryCharge.
        SignalQuality q = parseCsqExec(line);
        level = q.level;
        ber = q.ber;
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetSignalQuality", hr);
}

// Asks for the current network in two commands that must stay in this order: AT+COPS=3,2 sets the
// numeric format without changing the network choice, then AT+COPS? reads the operator in that
// format. DECT handsets are refused before either is sent.
HRESULT CAtcConnection::GetOperator(std::string& op) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetOperator()");
    op.clear();
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetOperator", E_FAIL);
    bool dect = false;
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetOperator", hr);
    if (dect)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetOperator",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    if (!_SendCommand("AT+COPS=3,2\r\n"))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetOperator", _WriteFailed());
    // The first OK has to be consumed before the next command, or it could be taken for the end of
    // the second reply.
    if (!_WaitForOK(500))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetOperator", _MapPhoneError());
    std::string reply;
    if (!_SendCommand("AT+COPS?\r\n"))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetOperator", _WriteFailed());
    if (!_ReadUntilErrorOrTimeout(reply, "OK\r", 500, kQueryCap))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetOperator", _MapPhoneError());
    auto line = FirstInformationLine(reply);
    auto code = line ? parseCopsRead(*line) : std::nullopt;
    // The phone answered but named no operator, as when it is not registered. S_FALSE passes a
    // SUCCEEDED test, so callers must compare with S_OK or check op for being empty.
    if (!code) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetOperator", S_FALSE);
    op = *code;
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetOperator", S_OK);
}

// No family check here: the clock is requested from whatever phone is connected. text is filled
// only when parseCclkRead accepts the line; otherwise the call fails and text stays empty.
HRESULT CAtcConnection::GetDateTime(std::string& text) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetDateTime()");
    text.clear();
    std::string line;
    HRESULT hr = _Query("AT+CCLK?", line);
    if (SUCCEEDED(hr)) {
        if (auto clock = parseCclkRead(line)) {
            text = *clock;
        } else {
            lastPhoneError_ = 0;
            hr = _MapPhoneError();
        }
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetDateTime", hr);
}

HRESULT CAtcConnection::SetDateTime(const std::string& text) {
    FX_ENTRY(MainTrace(), "CAtcConnection::SetDateTime(%s)", text.c_str());
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetDateTime", E_FAIL);
    // The model_.empty() test comes first to keep this path free of traffic, because
    // _IsDECT(false) would query a phone whose model is not yet known.
    if (text.empty()) {
        // Nothing to set; a handset known to have no settable clock still says so.
        return FX_RETURN_CODE(
            MainTrace(), "CAtcConnection::SetDateTime",
            !model_.empty() && _IsDECT(false) ? ATC_E_OPERATION_NOT_ALLOWED : S_OK);
    }
    // The text goes inside quotes on the command line: only the clock's own shape may.
    if (!IsValidClockText(text))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetDateTime", E_INVALIDARG);
    bool dect = false;
    if (HRESULT hr = _FamilyCheck(dect); FAILED(hr))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetDateTime", hr);
    if (dect)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetDateTime",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    if (!_SendCommand("AT+CCLK=\"" + text + "\"\r\n"))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetDateTime", _WriteFailed());
    // The return value can be ignored because the mapping in the next statement reports a failed
    // wait through the recorded phone error.
    _WaitForOK(500);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetDateTime", _MapPhoneError());
}

// Takes over the name held by the port object without sending a command from here. model_ is
// overwritten even with an empty name, which drops the cached model; true only says that a port
// exists.
bool CAtcConnection::GetMobilePhoneNameFromPort(std::string& name) {
    name.clear();
    if (!port_) return false;
    name = port_->ModelName();
    model_ = name;
    return true;
}

// An empty port name has just emptied model_ as well, so the fallback finds no cached model and
// really asks the phone with AT+CGMM. Without a port the fallback returns E_FAIL.
HRESULT CAtcConnection::GetInfoFromConnect(std::string& name) {
    if (GetMobilePhoneNameFromPort(name) && !name.empty()) return S_OK;
    return GetMobilePhoneName(name, false, false);
}

// --- probes of ports that are not connected ---------------------------------------------------

namespace {

// Writes `command` and collects short reads until an OK line, an error line or silence.
bool ShortExchange(CSerialPort& port, std::string_view command, std::string& reply) {
    reply.clear();
    // A partly written command counts as a failure, and no reply is awaited.
    if (port.WriteCommBlock(command.data(), command.size()) != command.size()) return false;
    char buffer[128];
    for (;;) {
        size_t n = port.ReadCommBlock(buffer, sizeof(buffer) - 1, CSerialPort::ReadMore::No);
        if (n == 0) return false;
        reply.append(buffer, n);
        // The whole collected reply is searched, not just the last piece, so an end mark split
        // over two reads ("O", then "K\r") is still found. OK is tested before ERROR and wins if
        // both have arrived.
        if (reply.find("OK\r") != std::string::npos) return true;
        // The size limit ends the loop for a device that keeps talking. One read adds at most 127
        // bytes, so reply can reach 1024 + 127 = 1151 bytes before this gives up.
        if (reply.find("ERROR") != std::string::npos || reply.size() > 1024) return false;
    }
}

}  // namespace

// Asks a port for its model through a CSerialPort that lives only for this call, so model_ and the
// state of an existing connection stay untouched. The baud rate must be synchronised before
// AT+CGMM can be understood. The "QV9T" split follows the same rule as _QueryModel.
HRESULT CAtcConnection::GetDeviceName(const std::string& devId, std::string& name,
                                      ISerialOpener* opener) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetDeviceName(%s)", devId.c_str());
    name.clear();
    CSerialPort port(devId, false, nullptr, opener);
    if (!port.IsOpen() || port.GetLastError() != ERROR_SUCCESS)
        return FX_RETURN_CODE(
            MainTrace(), "CAtcConnection::GetDeviceName",
            port.GetLastError() == ERROR_ACCESS_DENIED ? KLV_E_PORTUSED : KLV_E_INVALIDPORT);
    uint32_t status = 0;
    port.GetCommPortModemStatus(status);
    port.SetQuickSync(false);
    HRESULT hr = port.SyncBaudrate(false);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetDeviceName", hr);
    std::string reply;
    auto line =
        ShortExchange(port, "AT+CGMM\r\n", reply) ? FirstInformationLine(reply) : std::nullopt;
    if (!line) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetDeviceName", E_FAIL);
    // Copied before the next exchange, which clears and refills reply.
    name = std::string(*line);
    if (name.find("QV9T") != std::string::npos) {
        name = "QV9TE";
        if (ShortExchange(port, "AT^SGDI=VAVODI\r\n", reply)) {
            auto more = FirstInformationLine(reply);
            if (more && more->find("PROSUMER") != std::string_view::npos) name = "QV9TP";
        }
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetDeviceName", S_OK);
}

// Unlike GetDeviceName this sends no model command of its own: the name is what the port object
// knows after its discovery sync, without the "QV9T" split. The result is that of the sync alone;
// if the modem status cannot be read, dsr just stays false.
HRESULT CAtcConnection::GetDeviceInfo(const std::string& devId, std::string& name, bool& dsr,
                                      ISerialDevice* lent, ISerialOpener* opener) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetDeviceInfo(%s)", devId.c_str());
    dsr = false;
    name.clear();
    CSerialPort port(devId, false, lent, opener);
    if (!port.IsOpen() || port.GetLastError() != ERROR_SUCCESS)
        return FX_RETURN_CODE(
            MainTrace(), "CAtcConnection::GetDeviceInfo",
            port.GetLastError() == ERROR_ACCESS_DENIED ? KLV_E_PORTUSED : KLV_E_INVALIDPORT);
    HRESULT hr = port.SyncBaudrateForDiscover();
    if (SUCCEEDED(hr)) {
        name = port.ModelName();
        uint32_t status = 0;
        if (port.GetCommPortModemStatus(status) && (status & kModemDsr)) dsr = true;
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetDeviceInfo", hr);
}

// --- families -------------------------------------------------------------------------------

HRESULT CAtcConnection::_FamilyCheck(bool& dect) {
    // Cleared first so that the disconnect test after the lookup speaks of this lookup and not of
    // an earlier command.
    _ClearPhoneError();
    // false can also mean that the model could not be read. Unless that was a disconnect, callers
    // then go on and treat the phone as a mobile.
    dect = _IsDECT(false);
    // A phone that did not even tell its model is gone; asking it more only doubles the wait.
    return IsSetDisconnectError() ? KLV_E_NOCONNECTION : S_OK;
}

// Compares model_ with a family, in two modes. With connectFirst it opens the connection if
// needed, re-reads the model on refresh and publishes model_ for LastDetectedModel. Without it,
// the model is looked up through GetMobilePhoneName when it is missing. A failed connect or lookup
// gives false, the same answer as for another family.
bool CAtcConnection::_IsFamily(std::string_view family, bool refresh, bool connectFirst) {
    std::string name;
    if (connectFirst) {
        if (!connected_ && FAILED(Connect())) return false;
        if (refresh && FAILED(GetMobilePhoneName(name, true, true))) return false;
        // Taken only after connecting and querying, so other threads do not wait on the lock while
        // the phone is slow. It is released at the end of this branch.
        std::lock_guard lock(gModelLock);
        gLastDetectedModel = model_;
    } else if (refresh || model_.empty()) {
        if (FAILED(GetMobilePhoneName(name, false, false))) return false;
    }
    if (family == "VELMSTEAD") return model_ == "VELMSTEAD";
    if (family == "VELMY") return IsOneOf(model_, {"VELMY", "VELMY_C"});
    if (family == "ORVANTE") return model_ == "ORVANTE";
    if (family == "TESSARO") return IsOneOf(model_, {"TESSARO", "BRUNWALD"});
    for (auto dect : kDectModels)
        if (model_ == dect) return true;
    return false;
}

// This check and _IsDECT do not connect. The Velmy, Orvante and Tessaro checks do: they may open a
// connection and they update the last detected model.
bool CAtcConnection::_IsVelmstead(bool refresh) {
    return _IsFamily("VELMSTEAD", refresh, false);
}
bool CAtcConnection::_IsVelmy(bool refresh) {
    return _IsFamily("VELMY", refresh, true);
}
bool CAtcConnection::_IsOrvante(bool refresh) {
    return _IsFamily("ORVANTE", refresh, true);
}
bool CAtcConnection::_IsTessaroBrunwald(bool refresh) {
    return _IsFamily("TESSARO", refresh, true);
}
bool CAtcConnection::_IsDECT(bool refresh) {
    return _IsFamily("DECT", refresh, false);
}

// Looks for an exact match in the configured list, which is read anew on each call. Without the
// setting the answer is false. Names are not trimmed, so a blank after a semicolon becomes part of
// the next name.
bool CAtcConnection::IsFixedMelodyModel(std::string_view model) {
    // The list is a setting: ";"-separated model names under the phone-family key.
    std::string list;
    if (SettingsStore::FromEnvironment().ReadText(SettingsBranch::Machine, config::kPhoneFamilyKey,
                                                  "FixedMelodyModels", list,
                                                  0) != SettingsStatus::Ok)
        return false;
    std::string_view rest = list;
    while (!rest.empty()) {
        // For "A;B" the first pass compares "A" and leaves "B"; the second finds no semicolon, and
        // substr with npos then takes the whole rest.
        const size_t semi = rest.find(';');
        if (rest.substr(0, semi) == model) return true;
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return false;
}

}  // namespace fonexor
