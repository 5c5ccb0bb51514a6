// PIN, PIN2 and PUK2 (AT+CPIN, AT+CPWD, the maker's AT^SPIC counter) and the fixed-dialling
// phonebook ("FD"), which the phone guards with PIN2. Secrets never reach a trace in the clear.

#include <fmt/format.h>

#include <map>
#include <optional>

#include "at/AtArguments.h"
#include "at/AtText.h"
#include "at/CAtcConnection.h"
#include "core/Trace.h"

namespace fonexor {

namespace {

// Drives the phone's PIN2 and PUK2 commands and edits its fixed-dialling phonebook. The methods
// first check the port, then what the caller gave, and only then talk to the phone. What went
// wrong is left in lastPhoneError_, which is cleared before an operation and turned into the
// HRESULT by _MapPhoneError. The calls that need to know whether PIN2 is open run _ProbePin2State
// first and clear the error again afterwards, because a refused probe is a normal outcome there.
constexpr int32_t kFixedDialling = 0;

}  // namespace

// True means only that the phone accepted a harmless write to the fixed-dialling phonebook. False
// covers a pending PIN2 or PUK2 request, a phonebook that could not be read, a full one and a
// refused probe alike, so it does not prove that PIN2 is missing. The call may leave that
// phonebook selected and lastPhoneError_ set.
bool CAtcConnection::_ProbePin2State() {
    std::string reply;
    // A request already pending answers the question without a probe. A failed query does not end
    // the method; the probe below then decides.
    if (_Exchange("AT+CPIN?\r\n", reply, 500) &&
        (ContainsText(reply, "SIM PIN2") || ContainsText(reply, "SIM PUK2")))
        return false;
    // Deleting an empty fixed-dialling entry makes a phone without PIN2 ask for it and changes
    // nothing on one that has it. With no empty entry nothing is tried: a probe must never
    // touch a stored number.
    int32_t min = 0, max = 0;
    // The selection has to succeed before anything else, since AT+CPBW further down acts on
    // whichever phonebook is selected.
    if (FAILED(_SelectPhoneBook(kFixedDialling)) || !_GetMaxIndexRange(min, max)) return false;
    std::map<int32_t, PhonebookEntry> used;
    // Reads the range piecewise: with a slice of 20, the range 1 to 50 would be read as 1-20,
    // 21-40 and 41-50. One failed slice ends the probe, because an entry that was not read would
    // look empty below and be deleted.
    for (int32_t from = min; from <= max; from += kPhonebookSlice)
        if (FAILED(
                _ReadPhonebookSlice(from, std::min(max, from + kPhonebookSlice - 1), false, used)))
            return false;
    // Stops at the first gap, so at most one delete is sent: with entries 1, 2 and 4 in use it is
    // AT+CPBW=3.
    for (int32_t k = min; k <= max; ++k) {
        if (used.count(k)) continue;
        return _SendCommand(fmt::format("AT+CPBW={}\r\n", k)) && _WaitForOK(1000);
    }
    // No free index was found, so the state stays unknown; SetFixedDialPIN then goes on to send
    // the PIN.
    return false;
}

// An empty newPin means that pin is the answer to the phone's current request and goes through
// _SetPIN. Otherwise pin is the old PIN2, and AT+CPWD replaces it with newPin.
HRESULT CAtcConnection::SetPin(const std::string& pin, const std::string& newPin) {
    // The new PIN is masked when given and blank when not, so the trace still shows which of the
    // two operations was asked for.
    FX_ENTRY(MainTrace(), "CAtcConnection::SetPin(PIN:****, NewPIN:%s)",
             newPin.empty() ? "" : "****");
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPin", E_FAIL);
    // A value that IsPin refuses never reaches the phone, so it cannot use up one of the limited
    // tries.
    if (!IsPin(pin) || (!newPin.empty() && !IsPin(newPin)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPin", E_INVALIDARG);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPin", ATC_E_OPERATION_NOT_ALLOWED);
    // Both branches report through lastPhoneError_, so an error left by an earlier command must go
    // first.
    _ClearPhoneError();
    if (newPin.empty()) {
        _SetPIN(pin);
    } else {
        if (!_SendCommand(fmt::format("AT+CPWD=\"P2\",\"{}\",\"{}\"\r\n", pin, newPin)))
            return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPin", _WriteFailed());
        _WaitForOK(500);
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPin", _MapPhoneError());
}

// Asks for the lengths of the facility passwords and picks the one for "P2". length is written
// only on success.
HRESULT CAtcConnection::GetMaxPinLength(int32_t& length) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetMaxPinLength()");
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMaxPinLength", E_FAIL);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMaxPinLength",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    std::string reply;
    if (!_Exchange("AT+CPWD=?\r\n", reply, 500))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMaxPinLength",
                              lastPhoneError_ == kNoError ? E_FAIL : _MapPhoneError());
    // For +CPWD: ("SC",8),("P2",8) the search starts at "P2", which skips the other pairs, and the
    // text between the next comma and the next bracket is 8. A step that finds nothing passes npos
    // on, and value ends up empty.
    const auto p2 = reply.find("\"P2\"");
    const auto comma = p2 == std::string::npos ? p2 : reply.find(',', p2);
    const auto close = comma == std::string::npos ? comma : reply.find(')', comma);
    const auto value =
        close == std::string::npos
            ? std::nullopt
            : ReplyNumber(std::string_view(reply).substr(comma + 1, close - comma - 1));
    if (!value)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMaxPinLength", ATC_E_PHONEFAILURE);
    length = *value;
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetMaxPinLength", S_OK);
}

// The probe runs first so that a phone still without PIN2 is asking for it when AT^SPIC goes out.
// The result of the probe itself is not needed.
HRESULT CAtcConnection::GetPinCounter(int32_t& count) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetPinCounter()");
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetPinCounter", E_FAIL);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetPinCounter",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    _ProbePin2State();
    // Without this second clearing, a refusal of the probe could be reported as the answer to
    // AT^SPIC.
    _ClearPhoneError();
    std::string reply;
    if (!_Exchange("AT^SPIC\r\n", reply, 500))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetPinCounter",
                              lastPhoneError_ == kNoError ? E_FAIL : _MapPhoneError());
    // The number after the first colon is the counter: "^SPIC: 3" gives 3. A reply without one is
    // a phone failure, and count keeps its old value.
    const auto colon = reply.find(':');
    const auto value = colon == std::string::npos
                           ? std::nullopt
                           : ReplyNumber(std::string_view(reply).substr(colon + 1));
    if (!value)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetPinCounter", ATC_E_PHONEFAILURE);
    count = *value;
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetPinCounter", S_OK);
}

// AT+CPIN has no field that says which code is meant; the phone takes the values for the request
// it has pending. The probe is there to bring up that request before the PUK2 is sent.
HRESULT CAtcConnection::SetPuk2AndNewPin2(const std::string& puk2, const std::string& newPin2) {
    FX_ENTRY(MainTrace(), "CAtcConnection::SetPuk2AndNewPin2(PUK2:****, NewPIN2:****)");
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPuk2AndNewPin2", E_FAIL);
    if (!IsPuk(puk2) || !IsPin(newPin2))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPuk2AndNewPin2", E_INVALIDARG);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPuk2AndNewPin2",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    _ProbePin2State();
    _ClearPhoneError();
    if (!_SendCommand(fmt::format("AT+CPIN=\"{}\",\"{}\"\r\n", puk2, newPin2)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPuk2AndNewPin2", _WriteFailed());
    _WaitForOK(500);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetPuk2AndNewPin2", _MapPhoneError());
}

// Opens the fixed-dialling phonebook for writing. If the probe finds it open already, pin2 is not
// sent, so S_OK then says that writing is possible, not that pin2 is right.
HRESULT CAtcConnection::SetFixedDialPIN(const std::string& pin2) {
    FX_ENTRY(MainTrace(), "CAtcConnection::_SetFixedDialPIN(PIN2:****)");
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SetFixedDialPIN", E_FAIL);
    if (!IsPin(pin2))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SetFixedDialPIN", E_INVALIDARG);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SetFixedDialPIN",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    // A phone that has PIN2 already would refuse it again (no PIN request pending).
    if (_ProbePin2State())
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SetFixedDialPIN", S_OK);
    _ClearPhoneError();
    // _SetPIN can fail without a phone error being recorded. That case becomes E_FAIL here,
    // because mapping kNoError would hide the failure.
    if (!_SetPIN(pin2) && lastPhoneError_ == kNoError)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SetFixedDialPIN", E_FAIL);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SetFixedDialPIN", _MapPhoneError());
}

HRESULT CAtcConnection::WriteFixedDialPhoneBookEntry(const PhonebookEntry& entry, int32_t& index) {
    FX_ENTRY(MainTrace(), "CAtcConnection::WriteFixedDialPhoneBookEntry(lIndex:%d)", entry.index);
    index = -1;
    if (!port_)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteFixedDialPhoneBookEntry", E_FAIL);
    // An entry index of -1 passes this check and is left to _WritePBEntry; anything lower is
    // refused.
    if (!IsDialString(entry.number) || !IsPhonebookName(entry.name) || entry.index < -1)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteFixedDialPhoneBookEntry",
                              E_INVALIDARG);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteFixedDialPhoneBookEntry",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    // The write depends on this selection: if it failed and the write went ahead, the entry could
    // land in another phonebook.
    HRESULT hr = _SelectPhoneBook(kFixedDialling);
    // No PIN is sent here: PIN2 must have been given before.
    if (SUCCEEDED(hr)) hr = _WritePBEntry(entry, nullptr);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteFixedDialPhoneBookEntry", hr);
}

// The meaning of index depends on the device. A DECT handset accepts only -1 and clears the whole
// list, while other phones delete the single entry at index.
HRESULT CAtcConnection::DeleteFixedDialPhoneBookEntry(int32_t index) {
    FX_ENTRY(MainTrace(), "CAtcConnection::DeleteFixedDialPhoneBookEntry(lIndex:%d)", index);
    if (!port_)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteFixedDialPhoneBookEntry", E_FAIL);
    _ClearPhoneError();
    std::string reply;
    if (_IsDECT(false)) {
        // Handsets clear whole lists only.
        if (index != -1)
            return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteFixedDialPhoneBookEntry",
                                  E_INVALIDARG);
        if (!_SendCommand("AT^WSEL=\"FD\"\r\n"))
            return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteFixedDialPhoneBookEntry",
                                  _WriteFailed());
        // Clearing a whole list gets 15 seconds, against one second for the single entry below.
        _ReadUntilErrorOrTimeout(reply, "OK\r", 15000, 512);
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteFixedDialPhoneBookEntry",
                              _MapPhoneError());
    }
    HRESULT hr = _SelectPhoneBook(kFixedDialling);
    // Going on after a failed selection could delete the entry with the same index in a different
    // phonebook.
    if (FAILED(hr))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteFixedDialPhoneBookEntry", hr);
    if (!_SendCommand(fmt::format("AT+CPBW={}\r\n", index)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteFixedDialPhoneBookEntry",
                              _WriteFailed());
    _ReadUntilErrorOrTimeout(reply, "OK\r", 1000, 512);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteFixedDialPhoneBookEntry",
                          _MapPhoneError());
}

}  // namespace fonexor
