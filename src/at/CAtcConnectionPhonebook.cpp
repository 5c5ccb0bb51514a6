// Phonebooks of mobile phones: store selection (AT^SPBS), index range, reading in slices,
// writing and deleting (AT+CPBR, AT+CPBW), names in the GSM alphabet or in UCS2.

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "at/AtArguments.h"
#include "at/AtText.h"
#include "at/CAtcConnection.h"
#include "at/CGsmConverter.h"
#include "at/DectCharset.h"
#include "automation/Bstr.h"
#include "core/Trace.h"
#include "platform/Clock.h"

namespace fonexor {

namespace {

// Phone error on which the write and delete loops hand over the PIN, once per operation.
constexpr int32_t kPin2Required = 17;
// Phone error that a read takes as an empty slice, not as a failure.
constexpr int32_t kNotFound = 22;

// Maps the caller's phonebook number to the name used in the commands. The null result for an
// unknown number, such as 8 to 16, also serves the public methods as their validity test, so a new
// store must be added here first.
const char* StorageName(int32_t type) {
    switch (type) {
        case 0:
            return "FD";
        case 1:
            return "SM";
        case 2:
            return "ME";
        case 3:
            return "DC";
        case 4:
            return "ON";
        case 5:
            return "LD";
        case 6:
            return "MC";
        case 7:
            return "RC";
        case 17:
            return "WW";
        case 18:
            return "NE";
        case 19:
            return "TB";
        case 20:
            return "EM";
        default:
            return nullptr;
    }
}

// Joins the decoded bytes in pairs, high byte first: "00410042" gives 00 41 00 42 and so "AB". A
// single byte left at the end is dropped.
std::u16string NameFromUcs2Hex(std::string_view hex) {
    const std::string bytes = HexToBytes(hex);
    std::u16string name;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        name += static_cast<char16_t>((static_cast<uint8_t>(bytes[i]) << 8) |
                                      static_cast<uint8_t>(bytes[i + 1]));
    return name;
}

// Reverse of NameFromUcs2Hex: four upper-case hex digits for each UTF-16 unit, so "AB" becomes
// "00410042". A character outside the basic plane is two units and takes eight digits.
std::string Ucs2Hex(std::u16string_view name) {
    std::string hex;
    for (char16_t c : name) hex += fmt::format("{:04X}", static_cast<unsigned>(c));
    return hex;
}

// One "+CPBR: index,"number",type,"name"" line (without its line end).
std::optional<PhonebookEntry> ParseEntryLine(std::string_view line, bool ucs2) {
    // For +CPBR: 3,"0301234",129,"Alice" this gives index 3, number 0301234 and name Alice; the
    // type field between the second and third quote is skipped. A search that starts at npos finds
    // nothing, so a missing colon also leaves comma at npos and one test covers both.
    const auto colon = line.find(':');
    const auto comma = line.find(',', colon);
    if (colon == std::string_view::npos || comma == std::string_view::npos) return std::nullopt;
    const auto index = ReplyNumber(line.substr(colon + 1, comma - colon - 1));
    const auto q1 = line.find('"', comma);
    const auto q2 = q1 == std::string_view::npos ? q1 : line.find('"', q1 + 1);
    if (!index || q2 == std::string_view::npos) return std::nullopt;
    const auto q3 = line.find('"', q2 + 1);
    if (q3 == std::string_view::npos) return std::nullopt;
    PhonebookEntry e;
    e.index = *index;
    e.number = std::string(line.substr(q1 + 1, q2 - q1 - 1));
    // The name runs to the closing quote at the end of the line: a quote inside it stays.
    std::string_view raw = line.substr(q3 + 1);
    if (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
    // In UCS2 mode the name arrives as hex digits, otherwise in the GSM alphabet, which is
    // converted by way of Windows-1252. The view is copied into a string within the same
    // expression, while the temporary Bstr still exists.
    e.name = ucs2 ? NameFromUcs2Hex(raw)
                  : std::u16string(Bstr::From1252(CGsmConverter{}.GsmToPc(raw)).View());
    return e;
}

// Run over entries before a command is built from them, since number and name are placed between
// quotes on the command line. Index -1 stands for "no fixed place"; anything lower is refused.
bool ValidEntry(const PhonebookEntry& e) {
    return IsDialString(e.number) && IsPhonebookName(e.name) && e.index >= -1;
}

}  // namespace

// --- character set ------------------------------------------------------------------------

bool CAtcConnection::_UsePhonebookUcs2() {
    // ucs2_ remembers what the phone was last switched to, so the command is not repeated. If the
    // phone refuses, the result is false and callers carry on in the GSM alphabet.
    if (!ucs2_ && _SendCommand("AT+CSCS=\"UCS2\"\r\n") && _WaitForOK(1000)) ucs2_ = true;
    return ucs2_;
}

void CAtcConnection::_RestoreGsmCharacterSet() {
    if (!ucs2_) return;
    // The operation's own error outlives the switch back.
    const int32_t error = lastPhoneError_;
    // ucs2_ is reset only when the phone confirms. If it does not, the flag stays set and the next
    // restore tries again.
    if (_SendCommand("AT+CSCS=\"GSM\"\r\n") && _WaitForOK(1000)) ucs2_ = false;
    lastPhoneError_ = error;
}

// --- selection and ranges ---------------------------------------------------------------

HRESULT CAtcConnection::_SelectPhoneBook(int32_t type) {
    // Makes a store the current one; the AT+CPBR and AT+CPBW commands that follow work on it, so
    // this must precede them.
    FX_ENTRY(MainTrace(), "CAtcConnection::_SelectPhoneBook(enuPB:%d)", type);
    const char* name = StorageName(type);
    if (!name) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SelectPhoneBook", E_INVALIDARG);
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SelectPhoneBook", E_FAIL);
    const std::string quoted = fmt::format("\"{}\"", name);
    std::string reply;
    // The name is searched together with its quotes, so it cannot match inside a longer one. The
    // store is refused only if the list was read and lacks it; a phone that does not answer the
    // list query still gets the selection attempt.
    if (_Exchange("AT^SPBS=?\r\n", reply, 500) && !ContainsText(reply, quoted))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SelectPhoneBook",
                              ATC_E_INVALIDPHONEBOOKTYPE);
    const std::string command = fmt::format("AT^SPBS={}\r\n", quoted);
    // Up to ten attempts with a pause before each one but the first, so nine pauses at most. A
    // failed send returns at once.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) clock::Sleep(1000);
        if (!_SendCommand(command))
            return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SelectPhoneBook", _WriteFailed());
        if (_WaitForOK(500)) break;
        // A busy phone is asked again; a silent one is not.
        if (lastPhoneError_ == KLV_E_NOCONNECTION) break;
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::_SelectPhoneBook", _MapPhoneError());
}

// Reads the index limits of the selected store: a reply with "(1-250)" gives 1 and 250. On failure
// both are 0. A reply that cannot be parsed may leave no phone error behind, which is why callers
// turn kNoError into E_FAIL.
bool CAtcConnection::_GetMaxIndexRange(int32_t& min, int32_t& max) {
    min = max = 0;
    std::string reply;
    if (!_Exchange("AT+CPBR=?\r\n", reply, 500)) return false;
    const auto open = reply.find('(');
    // Each search starts where the last one ended, so a missing bracket or dash carries npos
    // through to the test below.
    const auto dash = reply.find('-', open);
    const auto close = reply.find(')', dash);
    if (open == std::string::npos || dash == std::string::npos || close == std::string::npos)
        return false;
    const auto lo = ReplyNumber(std::string_view(reply).substr(open + 1, dash - open - 1));
    const auto hi = ReplyNumber(std::string_view(reply).substr(dash + 1, close - dash - 1));
    if (!lo || !hi) return false;
    min = *lo;
    max = *hi;
    _ClearPhoneError();
    return true;
}

// type is the GetIndexRange number here; the storage number is its distance from TYPE_PHONEBOOK.
HRESULT CAtcConnection::_GetPhonebookIndexRange(int32_t type, int32_t& min, int32_t& max) {
    _ClearPhoneError();
    if (_IsDECT(false)) {
        // A handset's list has no fixed size: its range is what it holds, counted from 0.
        std::vector<PhonebookEntry> entries;
        // The end index is inclusive, so reading stops after 501 entries at the latest. Blank
        // entries are not counted.
        const HRESULT hr = _ReadDectEntries(type - TYPE_PHONEBOOK, entries, 0, 500);
        if (FAILED(hr)) return hr;
        min = 0;
        max = static_cast<int32_t>(entries.size());
        return S_OK;
    }
    HRESULT hr = _SelectPhoneBook(type - TYPE_PHONEBOOK);
    if (FAILED(hr)) return hr;
    if (!_GetMaxIndexRange(min, max))
        return lastPhoneError_ == kNoError ? E_FAIL : _MapPhoneError();
    return S_OK;
}

// Finds the longest name and number a store accepts. The two phone kinds answer in opposite order:
// handsets give the name length first, mobiles the number length. The outputs are written only
// when both values were read.
HRESULT CAtcConnection::GetAllowedPBLength(int32_t type, int32_t& nameLength,
                                           int32_t& numberLength) {
    FX_ENTRY(MainTrace(), "CAtcConnection::GetAllowedPBLength(enuPB:%d)", type);
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetAllowedPBLength", E_FAIL);
    _ClearPhoneError();
    if (_IsDECT(false)) {
        HRESULT hr = _SelectDectList(type);
        std::string reply;
        if (SUCCEEDED(hr) && !_Exchange("AT^WSRE=?\r\n", reply, 500)) hr = _MapPhoneError();
        if (SUCCEEDED(hr)) {
            // "^WSRE: 16,24" on a Velmstead, "^WSRE: (16,24[0-1])" on the other families.
            const std::string_view r(reply);
            const auto colon = r.find(':');
            const auto open = r.find('(', colon);
            // For "^WSRE: (16,24[0-1])" reading starts after the bracket and gives name 16 and
            // number 24; without a bracket it starts after the colon. If the colon is missing, the
            // sum wraps to 0, but name is then nullopt and the reply is rejected.
            const size_t from = open != std::string_view::npos ? open + 1 : colon + 1;
            const auto comma = r.find(',', from);
            const auto name =
                colon == std::string_view::npos ? std::nullopt : ReplyNumber(r.substr(from));
            const auto number =
                comma == std::string_view::npos ? std::nullopt : ReplyNumber(r.substr(comma + 1));
            hr = ATC_E_PHONEFAILURE;
            if (name && number) {
                nameLength = *name;
                numberLength = *number;
                hr = S_OK;
            }
        }
        // Runs after success and failure alike, to leave the handset's list mode. Its own result
        // is dropped so that hr still describes the query.
        StopDataModus();
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetAllowedPBLength", hr);
    }
    HRESULT hr = _SelectPhoneBook(type);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetAllowedPBLength", hr);
    std::string reply;
    if (_Exchange("AT+CPBR=?\r\n", reply, 500)) {
        const auto at = reply.find("CPBR:");
        const auto close = reply.find(')', at);
        if (at != std::string::npos && close != std::string::npos) {
            // For "+CPBR: (1-250),20,14" the rest after the bracket is ",20,14": the commas are at
            // 0 and 3, the number length is 20 and the name length 14. Skipping to the bracket
            // keeps the index range out of the comma search.
            std::string_view rest = std::string_view(reply).substr(close + 1);
            const auto c1 = rest.find(',');
            const auto c2 = rest.find(',', c1 + 1);
            if (c1 != std::string_view::npos && c2 != std::string_view::npos) {
                const auto number = ReplyNumber(rest.substr(c1 + 1, c2 - c1 - 1));
                const auto name = ReplyNumber(rest.substr(c2 + 1));
                if (number && name) {
                    numberLength = *number;
                    nameLength = *name;
                    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetAllowedPBLength", S_OK);
                }
            }
        }
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetAllowedPBLength",
                              ATC_E_PHONEFAILURE);
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::GetAllowedPBLength", _MapPhoneError());
}

// --- reading ------------------------------------------------------------------------------

HRESULT CAtcConnection::_ReadPhonebookSlice(int32_t start, int32_t end, bool ucs2,
                                            std::map<int32_t, PhonebookEntry>& entries) {
    // Reads one span of indexes from the selected store and adds its entries to the map. Spans
    // wider than 100 get the longer time limit.
    std::string reply;
    const std::string command = fmt::format("AT+CPBR={},{}\r\n", start, end);
    if (!_Exchange(command, reply, end - start <= 100 ? 15000 : 20000)) {
        if (lastPhoneError_ == kNotFound) {
            // No entry in this slice.
            _ClearPhoneError();
            return S_OK;
        }
        return lastPhoneError_ == kNoError ? E_FAIL : _MapPhoneError();
    }
    size_t pos = 0;
    // An echoed command reads "+CPBR=" and does not match the colon. pos moves to the end of the
    // line each time, so the loop advances. A line that cannot be parsed is skipped without
    // failing the slice.
    while ((pos = reply.find("+CPBR:", pos)) != std::string::npos) {
        size_t eol = reply.find("\r\n", pos);
        if (eol == std::string::npos) eol = reply.size();
        if (auto e = ParseEntryLine(std::string_view(reply).substr(pos, eol - pos), ucs2)) {
            // Places with neither number nor name are left out. The map is keyed by index: a
            // repeated index keeps the later line, and the entries come out sorted.
            if (!e->number.empty() || !e->name.empty()) entries[e->index] = std::move(*e);
        }
        pos = eol;
    }
    return S_OK;
}

// Reads a store in slices and returns its entries in index order. start -1 means the whole store,
// whatever end says; end -1 means the single entry at start, so 5 and -1 read 5 to 5. The result
// is all or nothing: if a slice fails, entries stays empty.
HRESULT CAtcConnection::ReadPhoneBookEntries(int32_t type, std::vector<PhonebookEntry>& entries,
                                             int32_t start, int32_t end) {
    FX_ENTRY(MainTrace(), "CAtcConnection::ReadPhoneBookEntries(enuPB:%d, lStart:%d, lEnd:%d)",
             type, start, end);
    entries.clear();
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ReadPhoneBookEntries", E_FAIL);
    const bool whole = start == -1;
    if (!whole) {
        if (end == -1) end = start;
        if (start < 0 || end < start)
            return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ReadPhoneBookEntries",
                                  ATC_E_INVALIDINDEX);
    }
    if (!StorageName(type))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ReadPhoneBookEntries", E_INVALIDARG);
    _ClearPhoneError();
    if (_IsDECT(false))
        return FX_RETURN_CODE(
            MainTrace(), "CAtcConnection::ReadPhoneBookEntries",
            _ReadDectEntries(type, entries, whole ? 0 : start, whole ? 500 : end));
    HRESULT hr = _SelectPhoneBook(type);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ReadPhoneBookEntries", hr);
    int32_t min = 0, max = 0;
    if (!_GetMaxIndexRange(min, max))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ReadPhoneBookEntries",
                              lastPhoneError_ == kNoError ? E_FAIL : _MapPhoneError());
    if (whole) {
        start = min;
        end = max;
    }
    // Requests are cut to what the store offers. With a range of 1 to 250, a request for 240 to
    // 300 reads 240 to 250, while 300 to 310 becomes 300 to 250: the loop does not run and the
    // call succeeds with no entries.
    start = std::max(start, min);
    end = std::min(end, max);

    // Switched only after all checks that can return early, so that each path from here on passes
    // the switch back below. The flag also tells the parser how names are coded.
    const bool ucs2 = pbUnicode_ != 0 && _UsePhonebookUcs2();
    std::map<int32_t, PhonebookEntry> byIndex;
    hr = S_OK;
    for (int32_t from = start; from <= end && SUCCEEDED(hr); from += kPhonebookSlice)
        hr = _ReadPhonebookSlice(from, std::min(end, from + kPhonebookSlice - 1), ucs2, byIndex);
    // Must stay ahead of the error return, or a failed read would leave the phone in UCS2. The
    // read error is already held in hr.
    _RestoreGsmCharacterSet();
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ReadPhoneBookEntries", hr);
    for (auto& [index, e] : byIndex) entries.push_back(std::move(e));
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::ReadPhoneBookEntries", S_OK);
}

// --- writing and deleting -----------------------------------------------------------------

HRESULT CAtcConnection::_WritePBEntry(const PhonebookEntry& entry, const std::string* pin) {
    // Writes one entry into the selected store. The character set is switched and restored for
    // each entry, so the name must be coded according to what the phone accepted this time, not
    // according to the setting alone.
    const bool ucs2 = pbUnicode_ != 0 && _UsePhonebookUcs2();
    std::string name;
    if (ucs2) {
        name = Ucs2Hex(entry.name);
    } else {
        const std::string pc = Bstr(std::u16string(entry.name)).To1252();
        name = CGsmConverter{}.PcToGsm(pc, pc.size() * 4 + 8, false);
    }
    // Type of number as used in AT commands: 145 for the international form, 129 otherwise.
    // "+49301234" is sent with 145, "0301234" with 129.
    const int32_t type = entry.number.find('+') != std::string::npos ? 145 : 129;
    // A negative index becomes an empty field, which leaves the choice of a free place to the
    // phone: AT+CPBW=,"0301234",129,"Alice".
    const std::string index = entry.index >= 0 ? std::to_string(entry.index) : std::string();
    const std::string command =
        fmt::format("AT+CPBW={},\"{}\",{},\"{}\"\r\n", index, entry.number, type, name);
    HRESULT hr = S_OK;
    bool pinSent = false;
    while (true) {
        // The loop is left with break, not return, so that the character set is restored after a
        // failed send too.
        if (!_SendCommand(command)) {
            hr = _WriteFailed();
            break;
        }
        std::string reply;
        // The return value is not needed: lastPhoneError_ tells below whether the write succeeded,
        // failed or wants the PIN.
        _ReadUntilErrorOrTimeout(reply, "OK\r", 1000, 512);
        // The phone asks for PIN2: give it once, then write again; a second request ends it.
        if (lastPhoneError_ == kPin2Required && pin && !pin->empty() && !pinSent) {
            pinSent = true;
            // If the PIN is not accepted, control falls through and the loop ends with the mapped
            // error. The command is therefore sent twice at most.
            if (_SetPIN(*pin)) continue;
        }
        hr = _MapPhoneError();
        break;
    }
    _RestoreGsmCharacterSet();
    return hr;
}

HRESULT CAtcConnection::WritePhoneBookEntry(int32_t type, const PhonebookEntry& entry,
                                            int32_t& index, const std::string& pin) {
    FX_ENTRY(MainTrace(), "CAtcConnection::WritePhoneBookEntry(enuPB:%d, lIndex:%d)", type,
             entry.index);
    index = -1;
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WritePhoneBookEntry", E_FAIL);
    // Type, entry and PIN are all checked before the first command, so bad input causes no
    // traffic. An empty PIN is allowed and means that none is offered.
    if (!StorageName(type) || !ValidEntry(entry) || (!pin.empty() && !IsPin(pin)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WritePhoneBookEntry", E_INVALIDARG);
    _ClearPhoneError();
    // A single entry goes to a handset in the short form, without anniversary, VIP mark and
    // melody. The PIN is not used on this path.
    if (_IsDECT(false))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WritePhoneBookEntry",
                              _WriteDectEntries(type, {entry}, false));
    HRESULT hr = _SelectPhoneBook(type);
    if (SUCCEEDED(hr)) hr = _WritePBEntry(entry, &pin);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WritePhoneBookEntry", hr);
}

// Writes a list of entries. All of them are checked first, so one bad entry prevents every write.
// A failure from the phone later on stops the loop, but entries written up to then remain in the
// store.
HRESULT CAtcConnection::WritePhoneBookEntries(int32_t type, std::vector<PhonebookEntry> entries,
                                              const std::string& pin) {
    FX_ENTRY(MainTrace(), "CAtcConnection::WritePhoneBookEntries(enuPB:%d, count:%d)", type,
             static_cast<int>(entries.size()));
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WritePhoneBookEntries", E_FAIL);
    if (!StorageName(type) || (!pin.empty() && !IsPin(pin)) ||
        !std::all_of(entries.begin(), entries.end(), ValidEntry))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WritePhoneBookEntries", E_INVALIDARG);
    if (entries.empty())
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WritePhoneBookEntries", S_OK);
    if (_IsDECT(false)) {
        // The Velmstead family writes the short form; the others all seven fields.
        const bool fullForm = _IsVelmy(false) || _IsOrvante(false) || _IsTessaroBrunwald(false);
        // The family checks above can connect or query the phone, so an error they left is cleared
        // before the write begins.
        _ClearPhoneError();
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WritePhoneBookEntries",
                              _WriteDectEntries(type, std::move(entries), fullForm));
    }
    // Ascending order of places; entries with -1 come first and keep the caller's order among
    // themselves. Indexes 7, -1, 3 are written as -1, 3, 7.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const PhonebookEntry& a, const PhonebookEntry& b) { return a.index < b.index; });
    _ClearPhoneError();
    HRESULT hr = _SelectPhoneBook(type);
    // The selection holds for all entries. The PIN is passed to each one, as each write counts its
    // own attempt.
    for (size_t i = 0; i < entries.size() && SUCCEEDED(hr); ++i)
        hr = _WritePBEntry(entries[i], &pin);
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::WritePhoneBookEntries", hr);
}

// Clears one place on a mobile phone, where AT+CPBW with nothing but an index deletes the entry.
// On a handset it empties a complete list.
HRESULT CAtcConnection::DeletePhoneBookEntry(int32_t type, int32_t index, const std::string& pin) {
    FX_ENTRY(MainTrace(), "CAtcConnection::DeletePhoneBookEntry(enuPB:%d, lIndex:%d)", type, index);
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeletePhoneBookEntry", E_FAIL);
    if (!StorageName(type) || (!pin.empty() && !IsPin(pin)))
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeletePhoneBookEntry", E_INVALIDARG);
    _ClearPhoneError();
    if (_IsDECT(false)) {
        // Handsets clear whole lists only.
        if (index != -1 || type < 17)
            return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeletePhoneBookEntry",
                                  E_INVALIDARG);
        HRESULT hr = _SelectDectList(type);
        if (SUCCEEDED(hr)) {
            if (!_SendCommand(fmt::format("AT^WSEL=\"{}\"\r\n", StorageName(type)))) {
                hr = _WriteFailed();
            } else {
                std::string reply;
                // Clearing a list gets 15000 where the deletion of a single entry below gets 1000.
                _ReadUntilErrorOrTimeout(reply, "OK\r", 15000, 512);
                // No PIN is offered to a handset, so its request for one is reported as a plain
                // failure.
                hr = lastPhoneError_ == kPin2Required ? E_FAIL : _MapPhoneError();
            }
        }
        StopDataModus();
        return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeletePhoneBookEntry", hr);
    }
    HRESULT hr = _SelectPhoneBook(type);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeletePhoneBookEntry", hr);
    const std::string command = fmt::format("AT+CPBW={}\r\n", index);
    bool pinSent = false;
    // Same retry rule as in _WritePBEntry: the command is repeated once after an accepted PIN.
    // There is no character set to restore, so a failed send may return directly.
    while (true) {
        if (!_SendCommand(command))
            return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeletePhoneBookEntry",
                                  _WriteFailed());
        std::string reply;
        _ReadUntilErrorOrTimeout(reply, "OK\r", 1000, 512);
        if (lastPhoneError_ == kPin2Required && !pin.empty() && !pinSent) {
            pinSent = true;
            if (_SetPIN(pin)) continue;
        }
        break;
    }
    return FX_RETURN_CODE(MainTrace(), "CAtcConnection::DeletePhoneBookEntry", _MapPhoneError());
}

}  // namespace fonexor

// --- DECT handsets ---------------------------------------------------------------------------

namespace fonexor {

namespace {

// One length-prefixed text ("5,Alice") at `at`; the length is bounded by what arrived.
bool TakeCountedText(std::string_view line, size_t& at, std::string& text) {
    // For "5,Alice,7,0301234" with at 0 the comma is at 1, the text is the five characters from 2,
    // and at moves to 7 and then past the comma to 8. Because the length decides, a text may
    // itself contain commas.
    const auto comma = line.find(',', at);
    if (comma == std::string_view::npos) return false;
    const auto n = ReplyNumber(line.substr(at, comma - at));
    // Without this bound a length larger than the line would push at beyond its end, and the next
    // substr would throw. On failure at and text are unchanged.
    if (!n || *n < 0 || static_cast<size_t>(*n) > line.size() - comma - 1) return false;
    text = std::string(line.substr(comma + 1, *n));
    at = comma + 1 + *n;
    if (at < line.size() && line[at] == ',') ++at;
    return true;
}

// Reads a plain number up to the next comma. The last field needs no comma: at then moves to the
// end of the line, which is still a valid start for substr.
bool TakeNumber(std::string_view line, size_t& at, int32_t& value) {
    const auto comma = line.find(',', at);
    const auto n = ReplyNumber(
        line.substr(at, comma == std::string_view::npos ? line.size() - at : comma - at));
    if (!n) return false;
    value = *n;
    at = comma == std::string_view::npos ? line.size() : comma + 1;
    return true;
}

// "^WSRE: 5,Alice,7,0301234,1,0,0,3,0," -> an entry; nullopt when a field breaks its bounds.
std::optional<PhonebookEntry> ParseDectEntry(std::string_view line, int32_t charset) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    size_t at = blank + 1;
    std::string name, number, anniversary, extra;
    PhonebookEntry e;
    // The fields are taken strictly in this order, as each call moves at to the next one. The
    // sample line above gives name Alice, number 0301234, anniversary "0" (length 1), VIP 0,
    // melody 3 and an empty extra text. The index is not part of the line; the caller sets it.
    if (!TakeCountedText(line, at, name) || !TakeCountedText(line, at, number) ||
        !TakeCountedText(line, at, anniversary) || !TakeNumber(line, at, e.vip) ||
        !TakeNumber(line, at, e.melody) || !TakeCountedText(line, at, extra))
        return std::nullopt;
    // Only the name uses the handset's own character set. Anniversary and extra text are read as
    // Windows-1252.
    auto wide = FromHandsetText(charset, name);
    if (!wide) return std::nullopt;
    e.name = std::move(*wide);
    e.number = number;
    e.anniversary = Bstr::From1252(anniversary).View();
    e.extra = Bstr::From1252(extra).View();
    return e;
}

// A handset keeps the fixed-dialling list and the lists from 17 on, under the same names.
const char* DectListName(int32_t type) {
    // Types 1 to 16 have no handset list. From 17 on StorageName decides, so an unknown number
    // such as 21 gives null as well.
    return type == 0 || type >= 17 ? StorageName(type) : nullptr;
}

bool SafeText(std::u16string_view text) {
    return IsPhonebookName(text);
}

}  // namespace

// Despite its name this serves all DECT families. It reads the number after the first blank of the
// reply, and charset is written only on success. Reading and writing a list need the value before
// any name can be converted.
HRESULT CAtcConnection::GetCharacterSettingVelmy(int32_t& charset) {
    if (!port_) return E_FAIL;
    if (!_IsDECT(false)) return ATC_E_OPERATION_NOT_ALLOWED;
    std::string reply;
    if (!_Exchange("AT^WPCS?\r\n", reply, 500)) return _MapPhoneError();
    const auto blank = reply.find(' ');
    const auto value = blank == std::string::npos
                           ? std::nullopt
                           : ReplyNumber(std::string_view(reply).substr(blank + 1));
    if (!value) return ATC_E_PHONEFAILURE;
    charset = *value;
    return S_OK;
}

// Ends work on a handset list. A plain AT goes to every phone; Orvante, Tessaro and Brunwald
// models also get AT^WSSL without a list name. When both are sent, the result is that of the
// second. The family checks here connect first if the connection is not open.
HRESULT CAtcConnection::StopDataModus() {
    if (!port_) return E_FAIL;
    HRESULT hr = S_OK;
    if (_SendCommand("AT\r\n")) {
        _WaitForOK(500);
        hr = _MapPhoneError();
    }
    if (_IsOrvante(false) || _IsTessaroBrunwald(false)) {
        if (_SendCommand("AT^WSSL\r\n")) {
            _WaitForOK(500);
            hr = _MapPhoneError();
        }
    }
    return hr;
}

// Handset counterpart of _SelectPhoneBook, with the same rule for the list query but up to fifteen
// attempts. An unknown type is refused before anything is sent.
HRESULT CAtcConnection::_SelectDectList(int32_t type) {
    const char* name = DectListName(type);
    if (!name) return E_INVALIDARG;
    const std::string quoted = fmt::format("\"{}\"", name);
    std::string reply;
    if (_Exchange("AT^WSSL=?\r\n", reply, 500) && !ContainsText(reply, quoted))
        return ATC_E_INVALIDPHONEBOOKTYPE;
    const std::string command = fmt::format("AT^WSSL={}\r\n", quoted);
    for (int attempt = 0; attempt < 15; ++attempt) {
        if (attempt > 0) clock::Sleep(1000);
        if (!_SendCommand(command)) return _WriteFailed();
        // Only an answer other than OK leads to another attempt; a phone that has gone silent ends
        // the loop at once.
        if (_WaitForOK(500) || lastPhoneError_ == KLV_E_NOCONNECTION) break;
    }
    return _MapPhoneError();
}

// Reads a handset list from its beginning, because AT^WSRE takes no index. Entries before start
// have to be fetched and dropped: start 2 and end 4 read positions 0 to 4 and keep 2, 3 and 4. If
// an error occurs on the way, entries may already hold the ones read before it.
HRESULT CAtcConnection::_ReadDectEntries(int32_t type, std::vector<PhonebookEntry>& entries,
                                         int32_t start, int32_t end) {
    int32_t charset = 0;
    // Without the character set nothing can be read as text.
    if (FAILED(GetCharacterSettingVelmy(charset))) return S_OK;
    HRESULT hr = _SelectDectList(type);
    if (FAILED(hr)) return hr;
    // The handset hands out its entries one after the other.
    for (int32_t i = 0; i <= end && SUCCEEDED(hr); ++i) {
        std::string reply;
        bool read = false;
        // Three attempts for each entry. The error is cleared before a repeat, so a success on the
        // second try does not carry the first failure along, while the last failure remains for
        // the mapping below.
        for (int attempt = 0; attempt < 3 && !read; ++attempt) {
            if (attempt > 0) {
                clock::Sleep(500);
                _ClearPhoneError();
            }
            read = _Exchange("AT^WSRE\r\n", reply, 15000);
        }
        if (!read) {
            hr = _MapPhoneError();
            break;
        }
        const auto at = reply.find("^WSRE:");
        if (at == std::string::npos) break;  // no more entries
        const auto eol = reply.find('\r', at);
        auto e = ParseDectEntry(std::string_view(reply).substr(
                                    at, eol == std::string::npos ? reply.size() - at : eol - at),
                                charset);
        // A malformed entry ends the read with an error, even when it lies before start and would
        // have been dropped.
        if (!e) {
            hr = ATC_E_PHONEFAILURE;
            break;
        }
        if (i < start) continue;
        // The index is the position in the list, counted from 0. A blank entry is not returned but
        // still uses up its number, so the indexes can have gaps.
        e->index = i;
        if (!e->number.empty() || !e->name.empty()) entries.push_back(std::move(*e));
    }
    // Called after a failed loop too, so the list is not left open. The read error takes
    // precedence; an error from stopping shows only if reading went well.
    const HRESULT stop = StopDataModus();
    return FAILED(hr) ? hr : (FAILED(stop) ? stop : S_OK);
}

// Builds and sends one AT^WSWE command. Each text is preceded by its length, counted after
// conversion to the handset's coding, since that is what goes over the line. A name that cannot be
// converted fails before anything is sent.
HRESULT CAtcConnection::_WriteDectEntry(int32_t type, const PhonebookEntry& e, int32_t charset,
                                        bool fullForm) {
    const auto name = ToHandsetText(charset, e.name);
    if (!name) return E_FAIL;
    std::string command;
    if (fullForm) {
        const std::string anniversary =
            e.anniversary.empty() ? "0" : Bstr(std::u16string(e.anniversary)).To1252();
        const std::string extra = Bstr(std::u16string(e.extra)).To1252();
        // With VIP 0, melody 3 and no other texts this gives AT^WSWE=5,Alice,7,0301234,1,0,0,3,0,
        // which is the layout ParseDectEntry reads. An empty anniversary is sent as the text "0"
        // with length 1.
        command = fmt::format("AT^WSWE={},{},{},{},{},{},{},{},{},{}\r\n", name->size(), *name,
                              e.number.size(), e.number, anniversary.size(), anniversary, e.vip,
                              e.melody, extra.size(), extra);
    } else {
        const std::string extra = Bstr(std::u16string(e.extra)).To1252();
        command =
            fmt::format("AT^WSWE={},{},{},{}", name->size(), *name, e.number.size(), e.number);
        // The short form ends after the number unless there is an extra text. For type 19 the
        // extra field is sent even when empty, as length 0 followed by a comma.
        if (!extra.empty())
            command += fmt::format(",{},{}", extra.size(), extra);
        else if (type == 19)
            command += ",0,";
        command += "\r\n";
    }
    if (!_SendCommand(command)) return _WriteFailed();
    std::string reply;
    _ReadUntilErrorOrTimeout(reply, "OK\r", 15000, 512);
    // The PIN is not passed down to this level, so a request for it cannot be met and becomes
    // E_FAIL.
    return lastPhoneError_ == kPin2Required ? E_FAIL : _MapPhoneError();
}

HRESULT CAtcConnection::_WriteDectEntries(int32_t type, std::vector<PhonebookEntry> entries,
                                          bool fullForm) {
    // Anniversary and extra text go into the command as they are and are not covered by
    // ValidEntry, so they are checked here. The loop runs over all entries before the first one is
    // written.
    for (const auto& e : entries)
        if (!IsDialString(e.number) || !SafeText(e.name) || !SafeText(e.anniversary) ||
            !SafeText(e.extra))
            return E_INVALIDARG;
    if (!DectListName(type)) return E_INVALIDARG;
    int32_t charset = 0;
    HRESULT hr = GetCharacterSettingVelmy(charset);
    if (FAILED(hr)) return hr;
    // The index is not sent to the handset; it only settles the order in which the entries are
    // written.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const PhonebookEntry& a, const PhonebookEntry& b) { return a.index < b.index; });
    hr = _SelectDectList(type);
    for (size_t i = 0; i < entries.size() && SUCCEEDED(hr); ++i)
        hr = _WriteDectEntry(type, entries[i], charset, fullForm);
    // The list is closed whether or not the writes succeeded, and a write error is reported ahead
    // of an error from closing.
    const HRESULT stop = StopDataModus();
    return FAILED(hr) ? hr : (FAILED(stop) ? stop : S_OK);
}

}  // namespace fonexor
