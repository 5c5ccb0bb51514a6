/*
 * Ties an automation object to a physical connection and keeps its port name, message language and
 * short-message options. A method traces its entry, checks its arguments, does its work and leaves
 * through a common exit that traces the result and publishes an error record for a failure. The
 * binding is checked against the connection source whenever it is needed, so a changed port is
 * picked up without creating a new object. The binding, port name and options are shared between
 * calls under lock_, while listings have a lock of their own.
 */
#include "objects/CATC.h"

#include <cstring>

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "connection/CPhysicalConnection.h"
#include "core/Trace.h"
#include "objects/CATCCommon.h"
#include "objects/ErrorMessages.h"
#include "objects/ErrorReporting.h"
#include "objects/MessageLanguage.h"

namespace fonexor {

ConnectionSource ConnectionSource::Pool() {
    ConnectionSource s;
    s.current = [] { return CPhysicalConnection::GetConnection(); };
    s.holds = [](const std::shared_ptr<CPhysicalConnection>& c) {
        for (size_t i = 0, n = CPhysicalConnection::PoolSize(); i < n; ++i) {
            if (CPhysicalConnection::GetConnectionByPos(i) == c) return true;
        }
        return false;
    };
    s.selectPort = [](const std::string& port) {
        return CPhysicalConnection::SelectConnectionPort(port);
    };
    return s;
}

ComPtr<CATC> CATC::Create(ConnectionSource source) {
    return ComPtr<CATC>::Attach(new CATC(std::move(source)));
}

// The loader starts out neutral and then takes the language derived from the user's locale. The
// default validity is 63 in the weeks component, the same value ATCSetSMSOptions falls back to.
CATC::CATC(ConnectionSource source) : source_(std::move(source)), loader_(kNeutralLanguage) {
    sms_.validity = {0, 0, 0, 63};
    loader_.SetLanguage(ObjectLanguageFromLocale(UserLocaleName()));
}

CATC::~CATC() {
    // A listing still open would go on filling this object's queue from the worker.
    {
        std::lock_guard guard(listingLock_);
        EndListingLocked();
    }
    // Registrations the client left behind would keep the server alive for ever.
    std::map<uint32_t, std::unique_ptr<Registration>> left;
    {
        std::lock_guard guard(lock_);
        // Swapping the map out lets DropRegistration run below without lock_ being held.
        left.swap(registrations_);
    }
    for (auto& [token, registration] : left) DropRegistration(token, *registration);
}

HRESULT CATC::InterfaceSupportsErrorInfo(const Guid& iid) {
    return iid == IATC::IID() ? S_OK : S_FALSE;
}

// Returns a copy made under lock_, so the caller can go on using it while another thread changes
// the options.
CATC::SmsOptions CATC::GetSmsOptions() const {
    std::lock_guard guard(lock_);
    return sms_;
}

// Takes lock_ itself, and the mutex is not recursive, so no caller may hold it. The source's
// callbacks run under the lock as well and must not call back into methods that take it. The
// result is null when the source has no current connection, and the binding is then cleared too.
std::shared_ptr<CPhysicalConnection> CATC::Bind() {
    std::lock_guard guard(lock_);
    // A binding whose connection left the pool (port reset, another port selected) would
    // only refuse requests; the current connection takes its place.
    if (connection_ && source_.holds && source_.holds(connection_)) return connection_;
    connection_ = source_.current ? source_.current() : nullptr;
    return connection_;
}

HRESULT CATC::ReportError(HRESULT hr) const {
    if (SUCCEEDED(hr)) return hr;
    return ReportAtcError(IATC::IID(), hr, loader_);
}

HRESULT CATC::Finish(const char* exitText, HRESULT hr, const char* file, int line,
                     bool passSFalse) const {
    // Both traces get the original code, before a success such as S_FALSE may be folded to S_OK.
    MainTrace().TraceReturnCode(exitText, hr, file, line, true);
    InterfaceTrace().TraceReturnCode(exitText, hr, file, line, true);
    if (FAILED(hr)) return ReportError(hr);
    return passSFalse ? hr : S_OK;
}

// ---- Port, language, message texts ----

HRESULT CATC::ATCSelectPort(const Bstr& bstrPort) {
    std::string port = bstrPort.To1252();
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSelectPort(Port:%s)", port.c_str());
    if (bstrPort.IsNull()) return ATC_EXIT("ATCSelectPort", E_POINTER);
    if (bstrPort.IsEmpty()) return ATC_EXIT("ATCSelectPort", E_INVALIDARG);
    {
        std::lock_guard guard(lock_);
        // The name is stored before the selection is tried, so it stays even if the selection
        // fails.
        port_ = port;
    }
    // Runs without lock_, so other calls on this object are not held up while the port is being
    // selected.
    HRESULT hr = source_.selectPort ? source_.selectPort(port) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        std::lock_guard guard(lock_);
        // Rebinds at once instead of waiting for the next Bind. After a failed selection the old
        // binding stays, and Bind decides whether it is still usable.
        connection_ = source_.current ? source_.current() : nullptr;
    }
    return ATC_EXIT_PASS("ATCSelectPort", hr);
}

HRESULT CATC::ATCSetLanguage(uint16_t wLanguageID) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetLanguage(LanguageID:%u)",
              unsigned{wLanguageID});
    if (!IsSelectableLanguage(wLanguageID)) return ATC_EXIT("ATCSetLanguage", E_INVALIDARG);
    loader_.SetLanguage(wLanguageID);
    // The process-wide texts follow, so every object reports in the chosen language.
    GlobalMessageLoader().SetLanguage(wLanguageID);
    return ATC_EXIT("ATCSetLanguage", S_OK);
}

HRESULT CATC::ATCGetErrorMessage(HRESULT hr, Bstr* bstrErrorMessage) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetErrorMessage(hr:0x%08x)",
              static_cast<unsigned>(hr));
    if (!bstrErrorMessage) return ATC_EXIT("ATCGetErrorMessage", E_POINTER);
    // The connection is only tested for presence here; no request is sent to the phone.
    if (!Bind()) return ATC_EXIT("ATCGetErrorMessage", ATC_E_NOCONNECTION);
    // The text is the one the record for hr carries, read back from the thread's record.
    ClearThreadError();
    // For a success code ReportError returns without writing a record, so the text stays empty and
    // the call ends in ATC_E_NOTFOUND. Without the clearing before it, the text of an earlier
    // failure could be returned instead.
    ReportError(hr);
    std::string text = ThreadErrorDescription();
    if (text.empty()) return ATC_EXIT("ATCGetErrorMessage", ATC_E_NOTFOUND);
    *bstrErrorMessage = Bstr::FromUtf8(text);
    return ATC_EXIT("ATCGetErrorMessage", S_OK);
}

// ---- SMS options ----

namespace {

// The raw little-endian bytes of a one-dimensional array of scalars, as its data block holds
// them; empty optional for arrays without a plain data block (strings, variants, 2-D).
std::optional<std::vector<uint8_t>> RawArrayBytes(const SafeArray& array) {
    if (array.Dimensions() != 1) return std::nullopt;
    if (array.ElementType() == VT_UI1) return array.Bytes();
    std::vector<uint8_t> out;
    // Appends the low byte first, whatever the byte order of the machine: 0x0102 with size 2
    // becomes 02 01.
    auto put = [&out](uint64_t v, size_t size) {
        for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (const Variant& e : array.Elements()) {
        switch (array.ElementType()) {
            case VT_I2:
                put(static_cast<uint16_t>(e.i2()), 2);
                break;
            case VT_BOOL:
                put(static_cast<uint16_t>(e.boolVal()), 2);
                break;
            case VT_I4:
                put(static_cast<uint32_t>(e.i4()), 4);
                break;
            case VT_R8:
            case VT_DATE: {
                uint64_t bits = 0;
                double d = e.r8();
                // Copies the bit pattern of the double; a cast would convert its value to an
                // integer instead.
                std::memcpy(&bits, &d, sizeof bits);
                put(bits, 8);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Components are five-minute units, half hours, days and weeks, and each range starts above the
// end of the one before: 144 x 5 minutes is 12 hours, 25 half hours are 12.5 hours, 48 are one
// day, then 2 to 30 days and 5 to 63 weeks.
bool ValidityInRange(size_t component, int32_t value) {
    static constexpr int32_t kMin[4] = {0, 25, 2, 5};
    static constexpr int32_t kMax[4] = {144, 48, 30, 63};
    return value >= kMin[component] && value <= kMax[component];
}

}  // namespace

HRESULT CATC::ATCSetSMSOptions(const Variant& vVP, const Bstr& bstrSMSCenter) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetSMSOptions(SMSCenter:%s)",
              bstrSMSCenter.To1252().c_str());
    if (bstrSMSCenter.IsNull()) return ATC_EXIT("ATCSetSMSOptions", E_POINTER);
    if (BreaksAtArgument(bstrSMSCenter)) return ATC_EXIT("ATCSetSMSOptions", E_INVALIDARG);
    {
        std::lock_guard guard(lock_);
        // The centre is stored before the validity is looked at, so it is kept even when the array
        // is rejected further down.
        sms_.center = bstrSMSCenter.To1252();
    }
    const SafeArray* array = vVP.array();
    if (!array) return ATC_EXIT("ATCSetSMSOptions", E_INVALIDARG);
    std::optional<std::vector<uint8_t>> bytes = RawArrayBytes(*array);
    if (!bytes) return ATC_EXIT("ATCSetSMSOptions", E_INVALIDARG);

    // The array's data lies over the four 32-bit components; never more than their 16 bytes.
    uint8_t block[16] = {};
    // Preset weeks for arrays too short to reach this component. An empty array therefore ends up
    // as {0, 0, 0, 63}, while an array of 16 or more bytes overwrites the preset.
    block[12] = 63;
    std::memcpy(block, bytes->data(), std::min<size_t>(bytes->size(), sizeof block));
    std::array<int32_t, 4> validity{};
    for (size_t i = 0; i < 4; ++i) {
        // Puts each component together from four bytes, low byte first, so the element width
        // matters. Four VT_I4 elements {0, 30, 0, 0} give 30 half hours, but the same numbers as
        // VT_UI1 fill only the first component, with 0x1E00, and are rejected.
        validity[i] = static_cast<int32_t>(
            uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 |
            uint32_t{block[4 * i + 2]} << 16 | uint32_t{block[4 * i + 3]} << 24);
    }
    size_t nonZero = 0, which = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (validity[i] != 0) {
            ++nonZero;
            which = i;
        }
    }
    // At most one component may be set, and which then holds its index. A negative value counts as
    // set here and fails the range check that follows.
    if (nonZero > 1) return ATC_EXIT("ATCSetSMSOptions", E_INVALIDARG);
    if (nonZero == 0) {
        // Four explicit zeros mean the default and are not stored as a validity of zero.
        validity = {0, 0, 0, 63};
    } else if (!ValidityInRange(which, validity[which])) {
        return ATC_EXIT("ATCSetSMSOptions", E_INVALIDARG);
    }
    {
        std::lock_guard guard(lock_);
        sms_.validity = validity;
    }
    return ATC_EXIT("ATCSetSMSOptions", S_OK);
}

HRESULT CATC::ATCSetServiceCenterAddress(const Bstr& bstrSca, const Bstr& bstrToSca) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetServiceCenterAddress(Sca:%s ToSca:%s)",
              bstrSca.To1252().c_str(), bstrToSca.To1252().c_str());
    if (bstrSca.IsNull()) return ATC_EXIT("ATCSetServiceCenterAddress", E_POINTER);
    if (BreaksAtArgument(bstrSca)) return ATC_EXIT("ATCSetServiceCenterAddress", E_INVALIDARG);
    std::lock_guard guard(lock_);
    // Replaces the same centre that ATCSetSMSOptions sets and leaves the validity as it is.
    sms_.center = bstrSca.To1252();
    return ATC_EXIT("ATCSetServiceCenterAddress", S_OK);
}

// ---- Not offered by this server ----

HRESULT CATC::ATCGetOperators(Variant*) {
    // This method and the three after it leave their arguments untouched and do not bind to a
    // connection. They still trace the call and go through the usual failure exit with E_NOTIMPL.
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetOperators");
    return ATC_EXIT("ATCGetOperators", E_NOTIMPL);
}

HRESULT CATC::ATCSelectOperator(const Bstr&) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSelectOperator");
    return ATC_EXIT("ATCSelectOperator", E_NOTIMPL);
}

HRESULT CATC::ATCQueryLock(Bstr*) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCQueryLock");
    return ATC_EXIT("ATCQueryLock", E_NOTIMPL);
}

HRESULT CATC::ATCGetOutdoorData(int32_t, Variant*, int32_t*) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetOutdoorData");
    return ATC_EXIT("ATCGetOutdoorData", E_NOTIMPL);
}

}  // namespace fonexor
