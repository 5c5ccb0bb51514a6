// Short messages in PDU mode: memories (AT+CPMS), listing at once and step by step (AT+CMGL,
// the maker's AT^SMGL that leaves unread messages unread), writing and sending (AT+CMGW,
// AT+CMGS with the "> " prompt), AT+CMSS, AT+CMGD, marking read (AT+CMGR), the service centre.

#include <fmt/format.h>

#include <optional>

#include "at/AtArguments.h"
#include "at/AtText.h"
#include "at/CAtcConnection.h"
#include "at/CGsmConverter.h"
#include "at/ShortMessage.h"
#include "automation/Bstr.h"
#include "connection/CSerialPort.h"
#include "core/Trace.h"
#include "platform/ISerialDevice.h"

namespace fonexor {

namespace {

// Lists, stores, sends, deletes and marks short messages over the AT link. The operations refuse
// DECT devices, clear lastPhoneError_, select a memory where the command needs one, and turn the
// recorded error into an HRESULT at the end. Listing has two paths: ListSMS parses one complete
// reply, while ListByStepSM hands each message to a callback as its lines arrive. WriteSM builds a
// PDU from text and WriteMSG takes a finished one, and both end in _SendPduWithPrompt. Where the
// phone falls silent in the middle of a dialogue, needResync_ is set.
constexpr char kCtrlZ = 0x1A;
// At the "> " prompt ESC abandons the entry, whereas Ctrl-Z submits what has been typed.
constexpr char kEsc = 0x1B;
// Longest line of a listing: a header or a PDU line of at most 420 hex digits.
constexpr size_t kMaxListingLine = 1024;

// The status number of the list commands and replies for an SMType, or -1.
int32_t StatusOfType(int32_t type) {
    switch (type) {
        case SM_REC_UNREAD:
            return 0;
        case SM_REC_READ:
            return 1;
        case SM_STO_UNSENT:
            return 2;
        case SM_STO_SENT:
            return 3;
        case SM_ALL:
            return 4;
        // The -1 doubles as the validity test: ListSMS and ConvertIntoSMType refuse a type that
        // ends up here.
        default:
            return -1;
    }
}

// Reverses StatusOfType for 0 to 3. Any other status, such as 4 or a negative one, becomes SM_ALL,
// so an unknown status in a reply is not reported as an error.
int32_t TypeOfStatus(int32_t status) {
    switch (status) {
        case 0:
            return SM_REC_UNREAD;
        case 1:
            return SM_REC_READ;
        case 2:
            return SM_STO_UNSENT;
        case 3:
            return SM_STO_SENT;
        default:
            return SM_ALL;
    }
}

// Both storage bits together give "MT", and other bits are ignored. With neither bit set the
// result is nullptr, which the caller must test before formatting a command.
const char* MemoryName(int32_t storage) {
    const bool sm = storage & SM_SM, me = storage & SM_ME;
    return sm && me ? "MT" : sm ? "SM" : me ? "ME" : nullptr;
}

// Expects a line without its line end. "ERROR" must match exactly, while the other two forms carry
// a code and are matched by their start.
bool IsErrorLine(std::string_view line) {
    return line == "ERROR" || line.starts_with("+CMS ERROR:") || line.starts_with("+CME ERROR:");
}

}  // namespace

// Checks rather than converts: a valid value is copied unchanged, and on failure type keeps what
// it had.
bool CAtcConnection::ConvertIntoSMType(int32_t value, int32_t& type) {
    if (StatusOfType(value) < 0) return false;
    type = value;
    return true;
}

// The upper 16 bits carry the storage and the lower 16 the type: 0x00010004 splits into storage
// 0x00010000 and type 4. The storage is not shifted down, so it can be compared with SM_SM and
// SM_ME directly. It is set even when the type is refused.
bool CAtcConnection::ConvertIntoSMTypeAndSMStorage(int32_t value, int32_t& type, int32_t& storage) {
    storage = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFF0000u);
    return ConvertIntoSMType(value & 0xFFFF, type);
}

// --- memories -------------------------------------------------------------------------------

bool CAtcConnection::_SelectSMSMemory() {
    std::string reply;
    _Exchange("AT+CPMS=?\r\n", reply, 500);
    // Prefers the combined memory and falls back to the SIM. A query that fails or brings no
    // +CPMS: line also ends in "SM", so this overload always tries some memory.
    const bool mt = ContainsText(reply, "+CPMS:") && ContainsText(reply, "\"MT\"");
    return _SendCommand(mt ? "AT+CPMS=\"MT\",\"MT\"\r\n" : "AT+CPMS=\"SM\",\"SM\"\r\n") &&
           _WaitForOK(500);
}

// Unlike the overload without a parameter, this one never falls back: a memory the phone does not
// offer is an error. The reason is put into lastPhoneError_, where the callers pick it up through
// _MapPhoneError.
bool CAtcConnection::_SelectSMSMemory(int32_t storage) {
    const char* name = MemoryName(storage);
    if (!name) {
        lastPhoneError_ = ATC_E_INVALIDMEMORYTYPE;
        return false;
    }
    std::string reply;
    if (!_Exchange("AT+CPMS=?\r\n", reply, 500)) return false;
    // The first list holds the memories that can be read.
    const auto at = reply.find("+CPMS:");
    // For +CPMS: ("SM","ME"),("SM") the text examined ends at the first bracket, so only "SM" and
    // "ME" count. The name is compared with its quotes. If +CPMS: is absent, this search starts at
    // npos and finds nothing either.
    const auto close = reply.find(')', at);
    if (at == std::string::npos || close == std::string::npos ||
        !ContainsText(std::string_view(reply).substr(at, close - at),
                      fmt::format("\"{}\"", name))) {
        lastPhoneError_ = ATC_E_INVALIDMEMORYTYPE;
        return false;
    }
    // The same name goes in twice, so reading and deleting use the same memory as writing and
    // sending from store.
    return _SendCommand(fmt::format("AT+CPMS=\"{0}\",\"{0}\"\r\n", name)) && _WaitForOK(500);
}

// --- listing --------------------------------------------------------------------------------

HRESULT CAtcConnection::ListSMS(std::vector<ListedMessage>& messages, int32_t smType, bool change) {
    FX_ENTRY(MainTrace(), "CAtcConnection::ListSMS(lStatus:%d, bChange:%d)", smType, change);
    messages.clear();
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ListSMS", E_FAIL);
    const int32_t status = StatusOfType(smType);
    if (status < 0) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ListSMS", E_INVALIDARG);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ListSMS", ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    // Asking for both bits means "MT". A phone that does not offer it gets an error here instead
    // of a list of the SIM alone.
    if (!_SetPDUMode() || !_SelectSMSMemory(SM_SM | SM_ME))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ListSMS",
                              FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL);
    std::string reply;
    // The change flag picks the command: AT+CMGL marks the listed unread messages as read, AT^SMGL
    // does not.
    const std::string command = fmt::format("{}={}\r\n", change ? "AT+CMGL" : "AT^SMGL", status);
    if (!_Exchange(command, reply, 15000))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ListSMS",
                              lastPhoneError_ == kNoError ? E_FAIL : _MapPhoneError());
    // The maker's list lines read exactly like +CMGL lines.
    for (size_t at = 0; (at = reply.find("^SMGL:", at)) != std::string::npos;)
        reply.replace(at, 2, "+C");
    const CGsmConverter converter;
    for (size_t at = 0; (at = reply.find("+CMGL:", at)) != std::string::npos;) {
        // The header line and the PDU line after it.
        size_t end = reply.find("\r\n", at);
        // The first search found the end of the header line; this one starts two characters later,
        // past that CR LF, and finds the end of the PDU line.
        if (end != std::string::npos) end = reply.find("\r\n", end + 2);
        // A last message whose PDU line has no line end is left out, and the rows collected so far
        // are returned.
        if (end == std::string::npos) break;
        ShortMessage msg;
        msg.FromReply(std::string_view(reply).substr(at, end + 2 - at), converter);
        ListedMessage row;
        row.index = msg.GetIndex();
        row.smType = TypeOfStatus(msg.GetStatus());
        // Type of number 5 marks an alphanumeric sender in the GSM address format, so such a name
        // is converted as text from the codec; other numbers are taken as code page 1252.
        row.number = msg.Pdu().addressTypeOfNumber == 5 ? CodecTextToUtf16(msg.GetNumber())
                                                        : Bstr::From1252(msg.GetNumber()).View();
        row.date = msg.GetDate();
        row.text = msg.GetText();
        messages.push_back(std::move(row));
        // Continues behind the PDU line just handled, so every pass moves forward and the loop
        // ends.
        at = end;
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ListSMS", S_OK);
}

// The outer loop reads bytes into pending, and the inner one takes complete lines out of it. A
// non-empty headerLine is the state between the two lines of a message: it means that the next
// line is taken as the PDU. Once the command is out, the method ends on OK, on an error line, on
// an overlong line or when the phone falls silent.
HRESULT CAtcConnection::_ListByStepSMForSelectedMemory(
    int32_t status, int32_t storage, bool change,
    const std::function<void(const SteppedMessage&)>& onMessage) {
    // A helper can fail without recording a phone error. E_FAIL stands in then, so that a failure
    // is not returned as success.
    if (!_SelectSMSMemory(storage)) return FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL;
    const std::string command = fmt::format("{}={}\r\n", change ? "AT+CMGL" : "AT^SMGL", status);
    if (!_SendCommand(command)) return _WriteFailed();
    // Must match the command chosen above, since the reply lines carry the name of their command.
    const std::string_view header = change ? "+CMGL:" : "^SMGL:";

    // Messages are handed over line by line as they arrive.
    std::string pending;
    std::string headerLine;
    char buffer[4096];
    uint32_t timeOut = 7500;  // the phone may think before its first line
    while (true) {
        size_t eol;
        // One read may bring several lines or only part of one. An unfinished rest stays in
        // pending: "OK\r" is not acted on until the "\n" has come.
        while ((eol = pending.find("\r\n")) != std::string::npos) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            if (!headerLine.empty()) {
                SteppedMessage m;
                // For "+CMGL: 3,1,,24" the index 3 is read after the colon and the status 1 after
                // the first comma. The colon is certain to be there, because only lines that start
                // with the header text are stored in headerLine.
                const auto colon = headerLine.find(':');
                const auto c1 = headerLine.find(',', colon);
                const auto index = ReplyNumber(std::string_view(headerLine).substr(colon + 1));
                const auto stat = c1 == std::string::npos
                                      ? std::nullopt
                                      : ReplyNumber(std::string_view(headerLine).substr(c1 + 1));
                // Cleared before the checks, so that a pair that cannot be used is skipped and the
                // next header is recognised again.
                headerLine.clear();
                if (!index || !stat || !IsHexText(line) || line.empty()) continue;
                const std::string octets = HexToBytes(line);
                m.pdu.assign(octets.begin(), octets.end());
                m.index = *index;
                m.smType = TypeOfStatus(*stat);
                // The reply lines do not name the memory. It comes from the caller, and
                // ListByStepSM passes one memory at a time, so each message is tagged with exactly
                // one.
                m.storage = storage;
                onMessage(m);
            } else if (line.starts_with(header)) {
                headerLine = line;
            } else if (line == "OK") {
                return S_OK;
            } else if (IsErrorLine(line)) {
                // The line end was cut off when the line was taken out, so it is put back around
                // the line to give the parser the form of a whole reply.
                lastPhoneError_ = ParsePhoneErrorCode("\r\n" + line + "\r\n");
                return _MapPhoneError();
            }
            // Anything else (an unsolicited line, an empty line) is no message.
        }
        // All complete lines are gone by now, so pending holds one unfinished line. A PDU line of
        // 420 digits stays well below the limit; more than 1024 characters without a line end
        // cannot be part of a listing.
        if (pending.size() > kMaxListingLine) {
            needResync_ = true;
            return ATC_E_PHONEFAILURE;
        }
        const size_t n = _AtcReadIn(buffer, sizeof buffer, timeOut);
        if (n == 0) {
            // A phone that stops answering: an error, never a short list reported as complete.
            lastPhoneError_ = KLV_E_NOCONNECTION;
            needResync_ = true;
            return KLV_E_NOCONNECTION;
        }
        pending.append(buffer, n);
        // The long wait applies only until the first data arrives; after that a gap of 2.5 seconds
        // counts as silence.
        timeOut = 2500;
    }
}

// Errors are collected in hr instead of being returned at once, so that the last release() runs on
// every path, a missing port included. As release() also follows each message, a listing of three
// messages calls it four times.
HRESULT CAtcConnection::ListByStepSM(int32_t statusAndStorage, bool change,
                                     const std::function<void(const SteppedMessage&)>& onMessage,
                                     const std::function<void()>& release) {
    FX_ENTRY(MainTrace(), "CAtcConnection::ListByStepSM(lType:0x%x, bChange:%d)", statusAndStorage,
             change);
    HRESULT hr = S_OK;
    int32_t type = 0, storage = 0;
    if (!port_) {
        hr = E_FAIL;
    } else if (!ConvertIntoSMTypeAndSMStorage(statusAndStorage, type, storage)) {
        hr = E_INVALIDARG;
    } else if (!(storage & (SM_SM | SM_ME))) {
        hr = ATC_E_INVALIDMEMORYTYPE;
    } else if (_IsDECT(false)) {
        hr = ATC_E_OPERATION_NOT_ALLOWED;
    } else {
        _ClearPhoneError();
        if (!_SetPDUMode()) hr = FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL;
        // Wraps the caller's callback so that release() runs as soon as a message has been
        // handled, before the next one is read.
        auto each = [&](const SteppedMessage& m) {
            onMessage(m);
            release();
        };
        // The SIM first, then the phone memory; the input is purged after each.
        for (int32_t memory : {SM_SM, SM_ME}) {
            // After a failure the remaining memory is not listed, and hr keeps the first error.
            // Messages already handed over are not taken back.
            if (FAILED(hr) || !(storage & memory)) continue;
            hr = _ListByStepSMForSelectedMemory(StatusOfType(type), memory, change, each);
            port_->PurgeCommPort(kPurgeAll);
        }
    }
    release();
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ListByStepSM", hr);
}

// --- writing and sending ----------------------------------------------------------------------

HRESULT CAtcConnection::_SendPduWithPrompt(const std::string& command, const std::string& pdu,
                                           bool store, int32_t& index) {
    // index receives a value only when a message is stored and the phone reports where; after
    // sending or on an error it stays -1.
    index = -1;
    if (!_SendCommand(command)) return _WriteFailed();
    std::string reply;
    if (!_ReadUntilErrorOrTimeout(reply, "> ", 2000, 1024)) {
        // Without a prompt the phone may still sit in text entry: ESC takes it out.
        if (lastPhoneError_ == KLV_E_NOCONNECTION) {
            // Only silence leads here. A phone that answered with an error has ended the command
            // itself, so that error is simply mapped.
            port_->WriteCommBlock(&kEsc, 1);
            needResync_ = true;
        }
        return _MapPhoneError();
    }
    // Written as it is: the command's answer prefix ("+CMGW:") stays the one expected.
    const std::string body = pdu + kCtrlZ;
    // A short write leaves part of the PDU in the phone's text entry. ESC drops it, so that later
    // commands are not taken as more message text.
    if (port_->WriteCommBlock(body.data(), body.size()) != body.size()) {
        port_->WriteCommBlock(&kEsc, 1);
        return E_FAIL;
    }
    _ReadUntilErrorOrTimeout(reply, "OK\r", 5000);
    // In "+CMGW: 12" the number starts after the six characters of the prefix and gives index 12.
    // A message that was sent has no storage place, so nothing is looked up for it.
    if (store && lastPhoneError_ == kNoError) {
        const auto at = reply.find("+CMGW:");
        if (at != std::string::npos) {
            if (auto i = ReplyNumber(std::string_view(reply).substr(at + 6))) index = *i;
        }
    }
    return _MapPhoneError();
}

// Fills a ShortMessage from the arguments, adds a service centre and sends or stores the resulting
// PDU. index is set only for a stored message.
HRESULT CAtcConnection::WriteSM(const std::string& text, const std::string& destination, bool send,
                                int32_t& index, const std::string& serviceCentre,
                                const SmsValidity& validity) {
    FX_ENTRY(MainTrace(), "CAtcConnection::WriteSM(bSend:%d)", send);
    index = -1;
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteSM", E_FAIL);
    // Everything the caller gave is checked before the phone hears anything.
    ShortMessage msg;
    // The setters do the checking, so a bad number, text, centre or validity ends here with
    // E_INVALIDARG before any command goes out.
    if (text.empty() || FAILED(msg.SetDestination(destination)) || FAILED(msg.SetText(text)) ||
        FAILED(msg.SetServiceCentre(serviceCentre)) ||
        FAILED(msg.SetValidity(validity.units5, validity.units30, validity.days, validity.weeks)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteSM", E_INVALIDARG);
    if (_IsDECT(true))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteSM", ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    // A memory is selected only for storing, because AT+CMGS sends the PDU directly from the
    // prompt.
    if (!_SetPDUMode() || (!send && !_SelectSMSMemory()))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteSM",
                              FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL);
    if (serviceCentre.empty()) {
        std::string address, type;
        // The phone's own centre; one it does not know leaves the choice to the phone ("00").
        if (SUCCEEDED(GetServiceCenterAddress(address, type))) msg.SetServiceCentre(address);
        // The centre is optional here, so a failed query must not count against the message:
        // _SendPduWithPrompt returns whatever lastPhoneError_ holds at its end.
        _ClearPhoneError();
    }
    std::string pdu;
    if (FAILED(msg.BuildSubmit(pdu)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteSM", E_FAIL);
    // The command ends with CR alone, because the phone answers it with the prompt and what
    // follows is message data. The length counts the octets without the service centre, although
    // the PDU text includes it.
    const std::string command =
        fmt::format("{}={}\r", send ? "AT+CMGS" : "AT+CMGW", msg.GetTpduLength());
    HRESULT hr = _SendPduWithPrompt(command, pdu, !send, index);
    // A refusal is put down to the service centre only if the caller supplied one and the code is
    // 95, 500 or not a known one. Silence is left out and keeps its own error.
    if (send && !serviceCentre.empty() && lastPhoneError_ != kNoError &&
        lastPhoneError_ != KLV_E_NOCONNECTION &&
        (lastPhoneError_ == 95 || lastPhoneError_ == 500 || !_IsKnownATCError()))
        hr = ATC_E_SMSCUNKNOWN;
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteSM", hr);
}

// Takes a finished PDU whose first scaLength bytes are the service centre part. With storage 0 the
// memory is chosen automatically; otherwise the one named must be available.
HRESULT CAtcConnection::WriteMSG(const std::vector<uint8_t>& pdu, int32_t scaLength, bool send,
                                 int32_t storage, int32_t& index) {
    FX_ENTRY(MainTrace(), "CAtcConnection::WriteMSG(lSCALength:%d, bSend:%d)", scaLength, send);
    index = -1;
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteMSG", E_FAIL);
    // scaLength must be smaller than the whole, so that at least one byte of message remains. The
    // size is doubled because the limit applies to the hex text, which has two digits per byte.
    if (pdu.empty() || scaLength < 0 || static_cast<size_t>(scaLength) >= pdu.size() ||
        pdu.size() * 2 > kMaxPduText)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteMSG", ATC_E_INVALIDPDU);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteMSG", ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    // When sending, the test ends at once and no memory is selected.
    const bool memory = send || (storage ? _SelectSMSMemory(storage) : _SelectSMSMemory());
    if (!_SetPDUMode() || !memory)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteMSG",
                              FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL);
    const std::string hex = BytesToHex({reinterpret_cast<const char*>(pdu.data()), pdu.size()});
    // With 20 bytes and a scaLength of 8 the command announces 12, while all 20 bytes go out as 40
    // hex digits.
    const std::string command = fmt::format("{}={}\r", send ? "AT+CMGS" : "AT+CMGW",
                                            pdu.size() - static_cast<size_t>(scaLength));
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WriteMSG",
                          _SendPduWithPrompt(command, hex, !send, index));
}

// Sends a message that already lies in the phone. index counts within one memory, so that memory
// has to be selected before AT+CMSS names it.
HRESULT CAtcConnection::SendSM(int32_t index, int32_t storage) {
    FX_ENTRY(MainTrace(), "CAtcConnection::SendSM(lIndex:%d, lStorage:0x%x)", index, storage);
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SendSM", E_FAIL);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SendSM", ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    if (!(storage ? _SelectSMSMemory(storage) : _SelectSMSMemory()))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SendSM",
                              FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL);
    if (!_SendCommand(fmt::format("AT+CMSS={}\r\n", index)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SendSM", _WriteFailed());
    _WaitForOK(5000);
    // Copied first because three codes are tested: 38, 95 and 500 are all reported as an unknown
    // service centre, and any other result is mapped as usual.
    const int32_t e = lastPhoneError_;
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SendSM",
                          e == 38 || e == 95 || e == 500 ? ATC_E_SMSCUNKNOWN : _MapPhoneError());
}

HRESULT CAtcConnection::DeleteSM(int32_t index, int32_t storage) {
    FX_ENTRY(MainTrace(), "CAtcConnection::DeleteSM(lIndex:%d, lStorage:0x%x)", index, storage);
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteSM", E_FAIL);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteSM", ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    // A failed selection must stop the method: the same index in the memory selected before may
    // hold a different message, and AT+CMGD would delete that one.
    if (!(storage ? _SelectSMSMemory(storage) : _SelectSMSMemory()))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteSM",
                              FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL);
    if (!_SendCommand(fmt::format("AT+CMGD={}\r\n", index)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteSM", _WriteFailed());
    _WaitForOK(5000);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeleteSM", _MapPhoneError());
}

HRESULT CAtcConnection::SetSMRead(int32_t index) {
    FX_ENTRY(MainTrace(), "CAtcConnection::SetSMRead(lIndex:%d)", index);
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMRead", E_NOTIMPL);
    if (_IsDECT(true))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMRead",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    // There is no storage parameter, so index refers to the combined memory if the phone offers it
    // and to the SIM otherwise. SetSMStatus lets the caller name the memory.
    if (!_SelectSMSMemory())
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMRead",
                              FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL);
    // Reading a received message marks it read.
    if (!_SendCommand(fmt::format("AT+CMGR={}\r\n", index)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMRead", E_NOTIMPL);
    // The message text in the reply is of no interest; waiting for OK shows that the read, and
    // with it the change of status, went through.
    _WaitForOK(15000);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMRead", _MapPhoneError());
}

HRESULT CAtcConnection::SetSMStatus(int32_t index, int32_t storage, int32_t status) {
    FX_ENTRY(MainTrace(), "CAtcConnection::SetSMStatus(lIndex:%d, lStorage:0x%x, lStatus:%d)",
             index, storage, status);
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMStatus", E_FAIL);
    // Reading is the only way to change a status: any other request would be reported done
    // without having happened.
    if (status != SM_REC_READ)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMStatus", E_INVALIDARG);
    if (_IsDECT(true))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMStatus",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    // As in DeleteSM, index is meaningful only inside the chosen memory; storage 0 leaves that
    // choice to _SelectSMSMemory().
    if (!(storage ? _SelectSMSMemory(storage) : _SelectSMSMemory()))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMStatus",
                              FAILED(_MapPhoneError()) ? _MapPhoneError() : E_FAIL);
    if (!_SendCommand(fmt::format("AT+CMGR={}\r\n", index)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMStatus", _WriteFailed());
    _WaitForOK(15000);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::SetSMStatus", _MapPhoneError());
}

// Reads the centre set in the phone; both outputs keep their old values on failure. The call
// clears lastPhoneError_, so a caller in the middle of its own operation, as WriteSM is, must not
// rely on an earlier error surviving it.
HRESULT CAtcConnection::GetServiceCenterAddress(std::string& address, std::string& type) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetServiceCenterAddress()");
    if (!port_)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetServiceCenterAddress", E_FAIL);
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetServiceCenterAddress",
                              ATC_E_OPERATION_NOT_ALLOWED);
    _ClearPhoneError();
    std::string reply;
    if (!_Exchange("AT+CSCA?\r\n", reply, 500))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetServiceCenterAddress",
                              lastPhoneError_ == kNoError ? E_FAIL : _MapPhoneError());
    // A reply of +CSCA: "+123",145 gives the address +123 from between the quotes and the type 145
    // from between the comma and the CR.
    const auto q1 = reply.find('"');
    const auto q2 = q1 == std::string::npos ? q1 : reply.find('"', q1 + 1);
    if (q2 == std::string::npos)
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetServiceCenterAddress",
                              ATC_E_PHONEFAILURE);
    address = reply.substr(q1 + 1, q2 - q1 - 1);
    const auto comma = reply.find(',', q2);
    const auto cr = comma == std::string::npos ? comma : reply.find('\r', comma);
    // The type is optional: if the comma or the CR is missing, it becomes empty and the call still
    // succeeds.
    type = cr == std::string::npos ? std::string() : reply.substr(comma + 1, cr - comma - 1);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetServiceCenterAddress", S_OK);
}

}  // namespace fonexor
