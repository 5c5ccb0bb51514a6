/*
 * Exchanges OBEX packets with a TCP peer whose address comes from the user settings. Connect
 * stores a socket only after the connection stands, so a non-null socket_ is what ObexOp takes as
 * connected. ObexOp sends the whole request, reads the three header bytes and then the rest
 * through ReadExact. When the response cannot be read completely it closes the socket, and a new
 * Connect is needed.
 */
#include "obex/CSLSimTCP.h"

#include "core/ConfigKeys.h"
#include "core/Trace.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

namespace fonexor {

CSLSimTCP::~CSLSimTCP() {
    Disconnect();
}

// Folds four numbers into one value, eight bits at a time: "127,0.0.1" gives 0x7F000001. Blanks,
// missing numbers and values above 255 yield nullopt.
std::optional<std::uint32_t> CSLSimTCP::ParseHost(std::string_view text) {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::uint32_t v = 0;
        std::size_t digits = 0;
        // The limit of three digits keeps `v` at 999 or less, so it cannot overflow. "1234" stops
        // before the 4, which then fails the separator or the end test.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || v > 255) return std::nullopt;
        address = (address << 8) | v;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || (text[i] != '.' && text[i] != ',')) return std::nullopt;
            ++i;
        }
    }
    // Text left over after the fourth number makes the whole address invalid.
    if (i != text.size()) return std::nullopt;
    return address;
}

// Both outputs get their defaults first and are replaced only by usable settings, each
// independently: a bad "Host" still leaves a configured "Service" in force.
void CSLSimTCP::ReadEndpoint(std::uint32_t& address, std::uint16_t& port) {
    const SettingsStore store = SettingsStore::FromEnvironment();
    port = config::kServiceDefault;
    std::vector<std::uint8_t> service;
    if (store.ReadBytes(SettingsBranch::User, config::kServerKey, config::kService, service) ==
            SettingsStatus::Ok &&
        service.size() >= 2) {
        // The port is stored low byte first: 8A 02 gives 0x028A, which is 650.
        port = static_cast<std::uint16_t>(service[0] | (service[1] << 8));
    }
    // Dereferenced without a check, so kHostDefault must stay an address that ParseHost accepts.
    address = *ParseHost(config::kHostDefault);
    std::string host;
    if (store.ReadText(SettingsBranch::User, config::kServerKey, config::kHost, host, 64) ==
        SettingsStatus::Ok) {
        if (auto parsed = ParseHost(host)) address = *parsed;
    }
}

HRESULT CSLSimTCP::Connect(const std::u16string&) {
    FX_ENTRY(MainTrace(), "CSLSimTCP::Connect()");
    // The port argument is unused. An existing connection is dropped first, so a failed Connect
    // leaves no connection behind.
    socket_.reset();
    auto sock = std::make_unique<CComlibSocket>(CComlibSocket::kTcp, api_);
    if (FAILED(sock->Status()))
        return FX_RETURN_CODE(MainTrace(), "CSLSimTCP::Connect", sock->Status());
    std::uint32_t address;
    std::uint16_t port;
    ReadEndpoint(address, port);
    if (sock->connect(address, port) != 0) {
        const HRESULT hr = HRESULT_FROM_WIN32(WsaErrorFromErrno(sock->LastError()));
        return FX_RETURN_CODE(MainTrace(), "CSLSimTCP::Connect", hr);
    }
    socket_ = std::move(sock);
    return FX_RETURN_CODE(MainTrace(), "CSLSimTCP::Connect", S_OK);
}

HRESULT CSLSimTCP::Disconnect() {
    if (socket_) {
        FX_ENTRY(MainTrace(), "CSLSimTCP::Disconnect()");
        socket_.reset();
        return FX_RETURN_CODE(MainTrace(), "CSLSimTCP::Disconnect", S_OK);
    }
    return S_OK;
}

HRESULT CSLSimTCP::ReadExact(std::uint8_t* to, std::size_t count, std::uint32_t timeoutMs) {
    const std::uint32_t start = clock::GetTickCount();
    std::size_t got = 0;
    while (got < count) {
        const std::uint32_t spent = clock::TicksSince(start);
        // Tested before the subtraction below, which would otherwise wrap to a huge wait. With a
        // limit of 1000 ms and 400 spent, waitReadable gets 600.
        if (spent >= timeoutMs) return KLV_E_NOCONNECTION;
        const int ready = socket_->waitReadable(timeoutMs - spent);
        if (ready <= 0) return KLV_E_NOCONNECTION;
        const long n = socket_->recv(to + got, count - got);
        if (n <= 0) return KLV_E_NOCONNECTION;  // the peer closed or the link broke
        got += static_cast<std::size_t>(n);
    }
    return S_OK;
}

HRESULT CSLSimTCP::ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t timeoutMs,
                          std::uint32_t capacity) {
    if (!socket_) return KLV_E_NOCONNECTION;
    std::size_t sent = 0;
    while (sent < length) {
        const long n = socket_->send(buffer + sent, length - sent);
        if (n <= 0) {
            MainTrace().Trace(9, "   CSLSimTCP::ObexOp; %s",
                              "Nicht alle Bytes im Puffer konnten geschrieben werden! ");
            length = 0;
            return KLV_E_NOCONNECTION;
        }
        sent += static_cast<std::size_t>(n);
    }
    // From here on a failure reports length 0; the real length is set after the last byte has
    // arrived.
    length = 0;
    if (capacity < 3) return KLV_E_NOCONNECTION;
    // A read that fails part-way leaves the stream out of step: the link is gone either way.
    HRESULT hr = ReadExact(buffer, 3, timeoutMs);
    if (FAILED(hr)) {
        Disconnect();
        return hr;
    }
    const std::uint16_t total = static_cast<std::uint16_t>((buffer[1] << 8) | buffer[2]);
    // `total` includes the three header bytes already read. A smaller value would make total - 3
    // wrap, and a larger one than `capacity` would overrun the caller's buffer.
    if (total < 3 || total > capacity) {
        MainTrace().Trace(9, "   CSLSimTCP::ObexOp; response length %u outside 3..%u", total,
                          capacity);
        Disconnect();
        return KLV_E_NOCONNECTION;
    }
    if (total > 3) {
        // The body gets the full time-out again, so a response may take up to about twice
        // `timeoutMs`.
        hr = ReadExact(buffer + 3, total - 3u, timeoutMs);
        if (FAILED(hr)) {
            Disconnect();
            return hr;
        }
    }
    length = total;
    return S_OK;
}

}  // namespace fonexor
