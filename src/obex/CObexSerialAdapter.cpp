/*
 * Runs OBEX over a serial port by first using AT commands and then raw packets. Connect opens the
 * port, synchronises the speed, raises it to 460800, leaves any earlier mode and enters the OBEX
 * one; ObexOp may then exchange packets through _Send and _Recv. Disconnect goes the other way:
 * escape, back to 19200, port released. The methods share port_, and most of the helpers expect it
 * to be set already, so the public methods check or create it first.
 */
#include "obex/CObexSerialAdapter.h"

#include <fmt/format.h>

#include <vector>

#include "automation/Bstr.h"
#include "connection/CSerialPort.h"
#include "core/Trace.h"
#include "platform/Clock.h"

namespace fonexor {

CObexSerialAdapter::CObexSerialAdapter(ISerialDevice* lent, ISerialOpener* opener)
    : lent_(lent), opener_(opener) {}

CObexSerialAdapter::~CObexSerialAdapter() = default;

HRESULT CObexSerialAdapter::WriteText(std::string_view text) {
    if (!port_) return E_UNEXPECTED;
    const std::size_t n = port_->WriteCommBlock(text.data(), text.size());
    return n == text.size() ? S_OK : KLV_E_NOCONNECTION;
}

// ReadCommBlock takes the capacity in `len` and leaves the received count there, so the string is
// sized first and cut afterwards. port_ must be set; unlike WriteText, this does not check it.
HRESULT CObexSerialAdapter::ReadAnswer(std::string& text, std::size_t capacity,
                                       std::uint32_t timeoutMs) {
    text.assign(capacity, '\0');
    std::size_t len = capacity;
    const HRESULT hr = port_->ReadCommBlock(text.data(), len, timeoutMs);
    text.resize(len);
    if (hr == KLV_E_TIMEOUT) return S_OK;  // nothing came: the callers look at the text
    return hr;
}

// The command goes out at the old speed, and the local side changes after the wait for its answer.
// Up to five "AT" probes then look for an "OK" at the new speed. The outcome is not reported; a
// caller learns of it from its next command.
void CObexSerialAdapter::SetLineSpeed(std::uint32_t baud) {
    std::string answer;
    WriteText(fmt::format("AT+IPR={}\r\n", baud));
    ReadAnswer(answer, 64, 1000);
    port_->SetBaudRate(baud);
    for (int i = 0; i < 5; ++i) {
        WriteText("AT\r\n");
        if (SUCCEEDED(ReadAnswer(answer, 64, 250)) && answer.find("OK") != std::string::npos) break;
    }
}

HRESULT CObexSerialAdapter::_SyncBaudrate() {
    if (!port_ || !port_->IsOpen()) return E_UNEXPECTED;
    return port_->SyncBaudrate(false);
}

HRESULT CObexSerialAdapter::Connect(const std::u16string& portName) {
    const std::string name = Utf16ToUtf8(portName);
    FX_ENTRY(MainTrace(), "CObexSerialAdapter::Connect(%s)", name.c_str());
    bool created = false;
    if (!port_) {
        try {
            port_ = std::make_unique<CSerialPort>(name, false, lent_, opener_);
        } catch (const std::bad_alloc&) {
            return FX_RETURN_CODE(MainTrace(), "CObexSerialAdapter::Connect", E_OUTOFMEMORY);
        }
        created = true;
    }
    // Drops the port only if this call created it; one that was there before Connect stays in
    // place.
    auto fail = [&](HRESULT hr) {
        if (created) port_.reset();
        return FX_RETURN_CODE(MainTrace(), "CObexSerialAdapter::Connect", hr);
    };
    const std::uint32_t err = port_->GetLastError();
    // ERROR_IO_PENDING merely says that an overlapped operation is still running, so it does not
    // count as a failed open.
    if (!port_->IsOpen() || (err != 0 && err != ERROR_IO_PENDING)) {
        return fail(err == ERROR_ACCESS_DENIED ? KLV_E_PORTUSED : KLV_E_INVALIDPORT);
    }
    HRESULT hr = _SyncBaudrate();
    if (FAILED(hr)) return fail(hr);
    MainTrace().Trace(9, "   CObexSerialAdapter::Connect; setting baud rate %d", 460800);
    IoTrace().Trace(9, "   CObexSerialAdapter::Connect; setting baud rate %d", 460800);
    SetLineSpeed(460800);

    std::string answer;
    // "ERROR" is retried up to three times, so the command is sent at most four times. Silence
    // ends as KLV_E_NOCONNECTION, and any other answer without "OK\r" as KLV_E_ABORT.
    for (int retries = 0;;) {
        if (FAILED(hr = WriteText("AT^SQWE=0\r\n"))) return fail(hr);
        if (FAILED(hr = ReadAnswer(answer, 256, 2000))) return fail(hr);
        if (answer.empty()) return fail(KLV_E_NOCONNECTION);
        if (answer.find("OK\r") != std::string::npos) break;
        if (answer.find("ERROR") != std::string::npos && retries < 3) {
            ++retries;
            continue;
        }
        return fail(KLV_E_ABORT);
    }
    if (FAILED(hr = WriteText("AT^SQWE=3\r\n"))) return fail(hr);
    clock::Sleep(1000);
    if (FAILED(hr = ReadAnswer(answer, 256, 1000))) return fail(hr);
    // ReadAnswer turns a time-out into success with an empty text, so this search is what catches
    // a phone that stayed silent.
    if (answer.find("OK\r") == std::string::npos) return fail(KLV_E_NOCONNECTION);
    return FX_RETURN_CODE(MainTrace(), "CObexSerialAdapter::Connect", S_OK);
}

HRESULT CObexSerialAdapter::MTDisconnect() {
    FX_ENTRY(MainTrace(), "CObexSerialAdapter::MTDisconnect()");
    if (!port_) return FX_RETURN_CODE(MainTrace(), "CObexSerialAdapter::MTDisconnect", S_OK);
    // The pauses before and after keep "+++" apart from other traffic, so that it is taken as the
    // escape and not as data.
    clock::Sleep(1000);
    const HRESULT hr = WriteText("+++");
    clock::Sleep(1000);
    return FX_RETURN_CODE(MainTrace(), "CObexSerialAdapter::MTDisconnect", hr);
}

HRESULT CObexSerialAdapter::Disconnect() {
    FX_ENTRY(MainTrace(), "CObexSerialAdapter::Disconnect()");
    if (port_) {
        // The escape comes first because the speed command in SetLineSpeed has to reach a phone
        // that listens for AT commands again. Failures on the way are ignored, and the port is
        // released in any case.
        MTDisconnect();
        std::string answer;
        ReadAnswer(answer, 64, 1000);
        MainTrace().Trace(9,
                          "   CObexSerialAdapter::Disconnect; phone responded to '+++' with <<%s>>",
                          answer.c_str());
        MainTrace().Trace(9, "   CObexSerialAdapter::Disconnect; setting baud rate %d", 19200);
        SetLineSpeed(19200);
        port_.reset();
    }
    return FX_RETURN_CODE(MainTrace(), "CObexSerialAdapter::Disconnect", S_OK);
}

HRESULT CObexSerialAdapter::_Send(const std::uint8_t* data, std::size_t count) {
    std::size_t sent = 0;
    int idle = 0;
    while (sent < count) {
        const std::size_t n = port_->WriteCommBlock(data + sent, count - sent);
        if (n == 0) {
            // A port that takes nothing is gone; give a stuck driver a few chances first.
            if (!port_->IsOpen() || port_->GetLastError() != 0 || ++idle > 3)
                return KLV_E_NOCONNECTION;
            continue;
        }
        idle = 0;
        sent += n;
    }
    return S_OK;
}

HRESULT CObexSerialAdapter::_Recv(std::uint8_t* to, std::size_t count, std::uint32_t timeoutMs) {
    std::size_t len = count;
    const HRESULT hr = port_->ReadCommBlock4Obex(to, len, timeoutMs);
    // S_FALSE passes SUCCEEDED, so it has to be caught before the FAILED test.
    if (hr == S_FALSE) return KLV_E_NOCONNECTION;  // the read failed part-way
    if (FAILED(hr)) return hr;
    // A short read is a failure too, because ObexOp relies on getting exactly the bytes it asked
    // for.
    return len == count ? S_OK : KLV_E_NOCONNECTION;
}

HRESULT CObexSerialAdapter::ObexOp(std::uint8_t* buffer, std::uint16_t& length,
                                   std::uint32_t timeoutMs, std::uint32_t capacity) {
    if (!port_) return KLV_E_NOCONNECTION;
    HRESULT hr = _Send(buffer, length);
    length = 0;
    if (SUCCEEDED(hr)) hr = capacity >= 3 ? _Recv(buffer, 3, timeoutMs) : KLV_E_NOCONNECTION;
    if (SUCCEEDED(hr)) {
        // Big-endian length, header included: 00 2A is 42, which leaves 39 bytes for the second
        // read. That read gets the full time-out again.
        const std::uint16_t total = static_cast<std::uint16_t>((buffer[1] << 8) | buffer[2]);
        if (total < 3 || total > capacity) {
            MainTrace().Trace(9, "   CObexSerialAdapter::ObexOp; response length %u outside 3..%u",
                              total, capacity);
            return KLV_E_NOCONNECTION;
        }
        if (total > 3) hr = _Recv(buffer + 3, total - 3u, timeoutMs);
        if (SUCCEEDED(hr)) length = total;
    }
    if (hr == KLV_E_TIMEOUT) return KLV_E_NOCONNECTION;
    // Errors other than a lost link, an abort or a time-out lead to a new speed synchronisation
    // for later exchanges. The caller still gets the original error.
    if (FAILED(hr) && hr != KLV_E_NOCONNECTION && hr != KLV_E_ABORT) port_->SyncBaudrate(false);
    return hr;
}

HRESULT CObexSerialAdapter::GetDeviceInfo(std::string& text) {
    // The text comes from SetDescription, not from the phone. Until one is set, `text` is left
    // unchanged.
    if (description_.empty()) return E_NOTIMPL;
    text = description_;
    return S_OK;
}

}  // namespace fonexor
