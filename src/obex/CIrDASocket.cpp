/*
 * Carries OBEX packets over an IrDA socket. A probe socket decides whether an instance is created
 * at all. Discover yields a device id text that Connect parses back into four bytes, checks with
 * an IAS query and uses to open IrCOMM; Connect then sends the mode switch and sets switched_,
 * without which ObexOp refuses to work. Send and Recv loop over partial transfers, and ObexOp
 * builds one request and one response from them. Disconnect sends the escape and clears switched_
 * again.
 */
#include "obex/CIrDASocket.h"

#include <cstring>

#include "core/Trace.h"
#include "platform/Clock.h"

namespace fonexor {

namespace {
const std::string kIrComm = "IrDA:IrCOMM";
const std::string kParameters = "Parameters";
// The trailing blank is part of the prefix, so the name that remains does not start with a space.
constexpr std::string_view kMakerPrefix = "TEVRANO ";
}  // namespace

// The probe lives in its own block, so it is destroyed before the real socket is created. On
// either failure `out` keeps what it held before.
HRESULT CreateIrDASocketInstance(std::unique_ptr<CIrDASocket>& out, ISocketApi& api) {
    FX_ENTRY(MainTrace(), "CreateIrDASocketInstance()");
    {
        CComlibSocket probe(CComlibSocket::kIrda | CComlibSocket::kBindOnly, api);
        if (!probe.IsSocketSupported(kAfIrda)) {
            return FX_RETURN_CODE(MainTrace(), "CreateIrDASocketInstance",
                                  KLV_E_IRDASOCKETNOTSUPPORTED);
        }
    }
    try {
        out = std::make_unique<CIrDASocket>(api);
    } catch (const std::bad_alloc&) {
        return FX_RETURN_CODE(MainTrace(), "CreateIrDASocketInstance", E_OUTOFMEMORY);
    }
    return FX_RETURN_CODE(MainTrace(), "CreateIrDASocketInstance", S_OK);
}

// A failed socket is not reported from here; Discover and Connect look at its Status() before they
// use it.
CIrDASocket::CIrDASocket(ISocketApi& api) : api_(api) {
    socket_ = std::make_unique<CComlibSocket>(CComlibSocket::kIrda, api_);
}

// Writes the bytes in stored order, high nibble first: {0x0A, 0x1B, 0x2C, 0x3D} becomes
// "0A1B2C3D". ParseDeviceId is the inverse and also takes lower-case digits.
std::string CIrDASocket::DeviceIdText(const std::uint8_t id[4]) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += kHex[id[i] >> 4];
        s += kHex[id[i] & 0xF];
    }
    return s;
}

// Needs exactly eight hex digits, without prefix or separators. On a bad digit `id` may already be
// partly written, so callers must not use it after false.
bool CIrDASocket::ParseDeviceId(std::u16string_view text, std::uint8_t id[4]) {
    if (text.size() != 8) return false;
    for (int i = 0; i < 8; ++i) {
        const char16_t c = text[i];
        int v;
        if (c >= u'0' && c <= u'9')
            v = c - u'0';
        else if (c >= u'A' && c <= u'F')
            v = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            v = c - u'a' + 10;
        else
            return false;
        // The even digit assigns, which also clears whatever the byte held before, and the odd one
        // is merged in: "3F" gives 0x30, then 0x30 | 0x0F = 0x3F.
        if (i % 2 == 0)
            id[i / 2] = static_cast<std::uint8_t>(v << 4);
        else
            id[i / 2] |= static_cast<std::uint8_t>(v);
    }
    return true;
}

// Walks records of id, length and value until the first non-empty one with id 0x00, whose first
// value byte decides. For 01 01 01 00 01 04 the first record is skipped (i goes from 0 to 3), then
// octet 5 is 0x04 and the result is true.
bool CIrDASocket::OffersNineWire(const std::vector<std::uint8_t>& octets) {
    if (octets.size() <= 2) return false;
    for (std::size_t i = 0; i + 2 <= octets.size();) {
        const std::uint8_t id = octets[i];
        const std::size_t len = octets[i + 1];
        // A length that runs past the end makes the whole list invalid; this test also keeps the
        // read of octets[i + 2] inside the vector.
        if (i + 2 + len > octets.size()) return false;
        if (id == 0x00 && len >= 1) return (octets[i + 2] & 0x04) != 0;
        i += 2 + len;
    }
    return false;
}

std::string CIrDASocket::StripMakerPrefix(std::string name) {
    if (name.starts_with(kMakerPrefix)) name.erase(0, kMakerPrefix.size());
    return name;
}

HRESULT CIrDASocket::DiscoveryError(std::uint32_t wsaError) {
    switch (wsaError) {
        case kWsaEFault:
            // 0x271E is 10014, the Winsock code WSAEFAULT, in the form that HRESULT_FROM_WIN32
            // gives.
            return MakeHResult(0x8007271E);
        case kWsaENetDown:
            return KLV_E_WRONGDRIVER;
        case kWsaEConnReset:
            return KLV_E_PORTUSED;
        // This also covers 0, which Discover passes when its last query worked but listed no
        // device.
        default:
            return KLV_E_NOCONNECTION;
    }
}

HRESULT CIrDASocket::Discover(std::vector<std::uint8_t>& deviceList, std::string& deviceId) {
    FX_ENTRY(MainTrace(), "CIrDASocket::Discover()");
    if (!socket_ || FAILED(socket_->Status())) {
        return FX_RETURN_CODE(MainTrace(), "CIrDASocket::Discover", KLV_E_NOCONNECTION);
    }
    std::vector<IrdaDeviceRecord> devices;
    std::uint32_t lastWsa = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The pause comes before a repeat, not before the first try, so three tries add at most
        // 600 ms of sleeping.
        if (attempt) clock::Sleep(300);
        std::vector<std::uint8_t> list;
        if (socket_->getDeviceList(list) == 0) {
            devices = UnpackDeviceList(list);
            if (!devices.empty()) {
                deviceList = std::move(list);
                break;
            }
            // An empty list is not a socket error. Clearing the code lets the last attempt alone
            // determine what DiscoveryError returns.
            lastWsa = 0;
        } else {
            lastWsa = WsaErrorFromErrno(socket_->LastError());
        }
    }
    if (devices.empty())
        return FX_RETURN_CODE(MainTrace(), "CIrDASocket::Discover", DiscoveryError(lastWsa));
    const auto& first = devices.front();
    // The name may fill its field without a terminating zero, hence the bounded strnlen.
    phoneName_ = StripMakerPrefix(std::string(first.name, strnlen(first.name, sizeof first.name)));
    deviceId = DeviceIdText(first.deviceId);
    MainTrace().Trace(9, "   CIrDASocket::Discover; %s <%s>", deviceId.c_str(), phoneName_.c_str());
    return FX_RETURN_CODE(MainTrace(), "CIrDASocket::Discover", S_OK);
}

// The service is queried before any connection is made, and a phone that does not offer 9-wire
// mode is turned down here with "connection refused". The 9-wire option is set before connectIrda,
// so the connection is opened in that mode.
HRESULT CIrDASocket::IrCOMMConnect(const std::uint8_t id[4]) {
    std::vector<std::uint8_t> octets;
    if (socket_->iasQuery(id, kIrComm, kParameters, octets) != 0) {
        return HRESULT_FROM_WIN32(WsaErrorFromErrno(socket_->LastError()));
    }
    if (!OffersNineWire(octets)) return HRESULT_FROM_WIN32(kWsaEConnRefused);
    if (socket_->setNineWire(true) != 0 || socket_->connectIrda(id, kIrComm) != 0) {
        return HRESULT_FROM_WIN32(WsaErrorFromErrno(socket_->LastError()));
    }
    return S_OK;
}

HRESULT CIrDASocket::Connect(const std::u16string& device) {
    FX_ENTRY(MainTrace(), "CIrDASocket::Connect()");
    // A missing or failed socket is replaced by a new one, so a failure in the constructor does
    // not rule out a later Connect.
    if (!socket_ || FAILED(socket_->Status())) {
        socket_ = std::make_unique<CComlibSocket>(CComlibSocket::kIrda, api_);
        if (FAILED(socket_->Status()))
            return FX_RETURN_CODE(MainTrace(), "CIrDASocket::Connect", KLV_E_NOCONNECTION);
    }
    std::uint8_t id[4];
    // The short circuit matters: IrCOMMConnect sees `id` only after all four bytes have been
    // parsed.
    if (!ParseDeviceId(device, id) || FAILED(IrCOMMConnect(id))) {
        return FX_RETURN_CODE(MainTrace(), "CIrDASocket::Connect", KLV_E_NOCONNECTION);
    }
    ++connections_;
    static constexpr char kSwitch[] = "AT^SQWE=3\r\n";
    // The - 1 leaves out the string's terminating zero, so 11 bytes go out.
    SendAndDiscardAnswer(reinterpret_cast<const std::uint8_t*>(kSwitch), sizeof kSwitch - 1);
    switched_ = true;
    return FX_RETURN_CODE(MainTrace(), "CIrDASocket::Connect", S_OK);
}

HRESULT CIrDASocket::Disconnect() {
    FX_ENTRY(MainTrace(), "CIrDASocket::Disconnect()");
    if (switched_ && socket_) {
        // The escape needs silence on the line around it: one second here, and another one after
        // sending inside SendAndDiscardAnswer.
        clock::Sleep(1000);
        SendAndDiscardAnswer(reinterpret_cast<const std::uint8_t*>("+++"), 3);
        switched_ = false;
    }
    if (connections_ > 0) --connections_;
    return FX_RETURN_CODE(MainTrace(), "CIrDASocket::Disconnect", S_OK);
}

// The socket may take less than it is offered, so the loop continues from the first unsent byte. A
// result of 0 counts as a broken link, which keeps the loop from spinning.
HRESULT CIrDASocket::Send(const std::uint8_t* data, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count) {
        const long n = socket_->send(data + sent, count - sent);
        if (n <= 0) return KLV_E_NOCONNECTION;
        sent += static_cast<std::size_t>(n);
    }
    return S_OK;
}

// The phone's answer to a mode switch carries nothing the link needs; it is read only so it does
// not reach the first OBEX response.
void CIrDASocket::SendAndDiscardAnswer(const std::uint8_t* data, std::size_t count) {
    Send(data, count);
    clock::Sleep(1000);
    std::uint8_t answer[256];
    const long avail = socket_->available();
    if (avail > 0)
        socket_->recv(answer,
                      std::min<std::size_t>(sizeof answer, static_cast<std::size_t>(avail)));
}

// One time budget covers all `count` bytes. It is checked when nothing is waiting, and since polls
// are 300 ms apart a time-out may be noticed up to about that much late.
HRESULT CIrDASocket::Recv(std::uint8_t* to, std::size_t count, std::uint32_t timeoutMs) {
    const std::uint32_t start = clock::GetTickCount();
    std::size_t got = 0;
    while (got < count) {
        long avail = socket_->available();
        while (avail == 0) {
            if (clock::TicksSince(start) >= timeoutMs) return KLV_E_SOCKETTIMEOUT;
            clock::Sleep(300);
            avail = socket_->available();
        }
        if (avail < 0) return KLV_E_NOCONNECTION;
        const long n = socket_->recv(
            to + got, std::min<std::size_t>(count - got, static_cast<std::size_t>(avail)));
        if (n <= 0) return KLV_E_NOCONNECTION;
        got += static_cast<std::size_t>(n);
    }
    return S_OK;
}

HRESULT CIrDASocket::ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t timeoutMs,
                            std::uint32_t capacity) {
    if (!socket_ || !switched_) return KLV_E_NOCONNECTION;
    HRESULT hr = Send(buffer, length);
    // The request length has been used by now; from here on a failure leaves 0, and a real length
    // is stored only after the whole response has arrived.
    length = 0;
    if (FAILED(hr)) return hr;
    // Doubles the caller's time-out unless that would overflow 32 bits: 5000 becomes 10000,
    // 0x7FFFFFFF becomes 0xFFFFFFFE, and larger values are used as they are.
    const std::uint32_t wait = timeoutMs > 0x7FFFFFFF ? timeoutMs : 2 * timeoutMs;
    if (capacity < 3) return KLV_E_NOCONNECTION;
    hr = Recv(buffer, 3, wait);
    if (SUCCEEDED(hr)) {
        // An OBEX response starts with a code and a big-endian length that counts these three
        // bytes too: A0 00 05 means 5 in total, so 2 more are read. A total below 3 would make the
        // subtraction wrap.
        const std::uint16_t total = static_cast<std::uint16_t>((buffer[1] << 8) | buffer[2]);
        if (total < 3 || total > capacity) return KLV_E_NOCONNECTION;
        if (total > 3) hr = Recv(buffer + 3, total - 3u, wait);
        if (SUCCEEDED(hr)) length = total;
    }
    return hr == KLV_E_SOCKETTIMEOUT ? KLV_E_NOCONNECTION : hr;
}

}  // namespace fonexor
