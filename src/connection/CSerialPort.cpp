/*
 * Drives a phone over a serial device, either opened here or lent by the caller, and finds the
 * speed at which the phone answers. The constructor puts the line into a known state; reads and
 * writes then go through the device and record a lost line, a completed read and the last error
 * for later calls. Probes are built on these: ResetPort sets a speed and waits for an answer, and
 * the speed search repeats that down a ladder of rates. SyncBaudrate ties it together, using the
 * process-wide last IMEI to find the speed stored for that phone.
 */
#include "connection/CSerialPort.h"

#include <algorithm>
#include <atomic>

#include "at/AtFinalResult.h"
#include "at/AtText.h"
#include "core/ConfigKeys.h"
#include "core/Trace.h"
#include "obex/TransportLayer.h"
#include "platform/Clock.h"
#include "platform/NamedEvent.h"
#include "platform/PortMap.h"
#include "platform/SettingsStore.h"

namespace fonexor {
namespace {

constexpr uint32_t kWriteTimeoutMs = 1000;
// The probe reads with 700 ms, which the port doubles.
constexpr uint32_t kProbeTimeoutMs = 700;
// Probe gives up once this many reply bytes have arrived without a final result.
constexpr size_t kProbeCapacity = 127;

// Guards the last IMEI, which all ports of the process share and which outlives the port that read
// it.
std::mutex gImeiLock;
std::string gLastImei;
// Ten seconds unless changed; the destructor waits this long after closing a Bluetooth port.
std::atomic<uint32_t> gBluetoothCloseDelay{10000};

// Walks the same rates the speed search tries, so a rate above the PC's maximum is refused as well
// as an odd one such as 12345.
bool OnLadder(uint32_t rate) {
    for (uint32_t r = CSerialPort::GetMaxBaudrate4PC(); r != 0;
         r = CSerialPort::GetSlowerBaudrate(r))
        if (r == rate) return true;
    return false;
}

}  // namespace

std::string CSerialPort::LastImei() {
    std::lock_guard lock(gImeiLock);
    return gLastImei;
}

void CSerialPort::ClearLastImei() {
    std::lock_guard lock(gImeiLock);
    gLastImei.clear();
}

void CSerialPort::SetBluetoothCloseDelayForTesting(uint32_t ms) {
    gBluetoothCloseDelay = ms;
}

// Reads the digits after an optional "COM" or "com" and stops at the first other character:
// "COM12" gives 12, "COM" and "TCPIP" give 0.
int32_t CSerialPort::PortNumberOf(const std::string& portName) {
    std::string_view digits = portName;
    if (digits.size() >= 3 && (digits.substr(0, 3) == "COM" || digits.substr(0, 3) == "com"))
        digits.remove_prefix(3);
    int32_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        // Keeps the number inside 32 bits: at most 100000 is multiplied once more, so the largest
        // result is 1000009.
        if (number > 100000) break;
        number = number * 10 + (c - '0');
    }
    return number;
}

CSerialPort::CSerialPort(const std::string& portName, bool irComPort, ISerialDevice* lent,
                         ISerialOpener* opener)
    : portName_(portName), portNumber_(PortNumberOf(portName)), irComPort_(irComPort) {
    FX_ENTRY(MainTrace(), "CSerialPort::CSerialPort(PortName:%s IrComPort:%d lent:%d)",
             portName.c_str(), irComPort ? 1 : 0, lent ? 1 : 0);
    ISerialOpener& op = opener ? *opener : DefaultSerialOpener();
    // A lent device stays the caller's and must outlive this port; owned_ stays empty, so the
    // destructor neither closes it nor waits.
    if (lent) {
        device_ = lent;
    } else {
        bluetooth_ = op.Flags(portName).bluetooth;
        uint32_t error = ERROR_SUCCESS;
        owned_ = op.Open(portName, error);
        device_ = owned_.get();
        // An opener that fails without naming an error still leaves a non-zero code, so lastError_
        // shows that the port did not open.
        lastError_ = device_ ? ERROR_SUCCESS : (error ? error : ERROR_GEN_FAILURE);
    }
    if (device_) {
        SetBaudRate(19200);
        SetParityDataStop(SerialParity::None, 8, SerialStopBits::One);
        // Mode 3 sets the DSR/DTR and CTS/RTS bits; bit 0x10 is clear, so the XON/XOFF characters
        // 17 and 19 are stored but not used.
        SetFlowControl(3, 100, 100, 17, 19);
        SetBufferSizes(65536, 4096);
        // Reads return at once with what is queued; waiting is done by the read operations.
        SetReadTimeouts(0xFFFFFFFF, 0, 0);
        SetWriteTimeouts(0, kWriteTimeoutMs);
        PurgeCommPort(kPurgeAll);
        disconnectEvent_ = named_events::Create(kDisconnectEventName, true, false);
        cancelDiscoverEvent_ = named_events::Create(kCancelDiscoverEventName, true, false);
        // Clears what a refused setting above may have recorded, so after construction lastError_
        // tells only whether there is a device.
        lastError_ = ERROR_SUCCESS;
    }
    MainTrace().TraceReturnInt("<- CSerialPort::CSerialPort LastError",
                               static_cast<int32_t>(lastError_), FX_HERE, false);
}

CSerialPort::~CSerialPort() {
    FX_ENTRY(MainTrace(), "CSerialPort::~CSerialPort(%s)", portName_.c_str());
    if (device_) {
        if (!irComPort_) device_->Purge(kPurgeAll);
        // The raw pointer is dropped before the owner frees the device, so it never dangles.
        device_ = nullptr;
        if (owned_) {
            owned_.reset();
            // The Bluetooth stack needs time to drop the link before the port opens again.
            if (bluetooth_) clock::Sleep(gBluetoothCloseDelay);
        }
    }
    FX_EXIT(MainTrace(), "CSerialPort::~CSerialPort");
}

// Passes the result through and notes a general error on the way, which lets the wrappers return a
// device call directly. Without a device the error from opening is kept.
bool CSerialPort::Fail(bool result) {
    if (!result && device_) lastError_ = ERROR_GEN_FAILURE;
    return result;
}

// The header line gives the real byte count, while the dumps show the masked text.
void CSerialPort::TraceBytes(const char* what, const void* bytes, size_t count) {
    if (count == 0) return;
    // PINs and PUKs go to the phone in command lines; the traces only ever see them masked.
    const std::string shown = MaskSecrets(std::string_view(static_cast<const char*>(bytes), count));
    for (CHLXTrace* t : {&MainTrace(), &IoTrace()}) {
        t->Trace(9, "%s %s (%zu bytes)", portName_.c_str(), what, count);
        t->TraceHex(9, shown.data(), shown.size());
        t->TraceText(9, shown.data(), shown.size());
    }
}

// --- wrappers -------------------------------------------------------------------------------

bool CSerialPort::SetBaudRate(uint32_t rate) {
    // An IrDA port has no line speed to set, so the call succeeds without touching the device or
    // baudRate_.
    if (irComPort_) return true;
    if (!device_) return false;
    SerialLineSettings s;
    // The current settings are read first so that only the speed changes; writing a fresh
    // structure would undo parity and flow control.
    if (!device_->GetLine(s)) return Fail(false);
    s.baudRate = rate;
    if (!device_->SetLine(s)) return Fail(false);
    // Updated only after the device took the rate, so a refused one leaves the old value.
    baudRate_ = rate;
    return true;
}

bool CSerialPort::SetParityDataStop(SerialParity parity, uint8_t dataBits,
                                    SerialStopBits stopBits) {
    if (irComPort_) return true;
    if (!device_) return false;
    SerialLineSettings s;
    if (!device_->GetLine(s)) return Fail(false);
    s.parity = parity;
    s.dataBits = dataBits;
    s.stopBits = stopBits;
    s.parityCheck = true;
    return Fail(device_->SetLine(s));
}

// Bit 0 of mode turns on DSR/DTR handshake, bit 1 CTS/RTS and bit 4 XON/XOFF. Without handshake,
// DTR and RTS are held on rather than dropped.
bool CSerialPort::SetFlowControl(uint32_t mode, uint16_t xonLimit, uint16_t xoffLimit,
                                 uint8_t xonChar, uint8_t xoffChar) {
    if (irComPort_) return true;
    if (!device_) return false;
    SerialLineSettings s;
    if (!device_->GetLine(s)) return Fail(false);
    s.dsrOutputFlow = mode & 1;
    s.dtr = (mode & 1) ? SerialLineControl::Handshake : SerialLineControl::On;
    s.ctsOutputFlow = mode & 2;
    s.rts = (mode & 2) ? SerialLineControl::Handshake : SerialLineControl::On;
    s.xonXoff = mode & 0x10;
    s.xonLimit = xonLimit;
    s.xoffLimit = xoffLimit;
    s.xonChar = xonChar;
    s.xoffChar = xoffChar;
    return Fail(device_->SetLine(s));
}

// The driver queues and the read/write time-outs have no counterpart on a tty: reads never
// block and writes are bounded by the device's Write time-out.
bool CSerialPort::SetBufferSizes(uint32_t, uint32_t) {
    return device_ != nullptr;
}
bool CSerialPort::SetReadTimeouts(uint32_t, uint32_t, uint32_t) {
    return device_ != nullptr;
}
bool CSerialPort::SetWriteTimeouts(uint32_t, uint32_t) {
    return device_ != nullptr;
}

bool CSerialPort::PurgeCommPort(uint32_t flags) {
    if (!device_) return false;
    return Fail(device_->Purge(flags));
}

// A status of 0 with a false result means that nothing could be read, not that all lines are low.
bool CSerialPort::GetCommPortModemStatus(uint32_t& status) {
    status = 0;
    if (!device_) return false;
    auto s = device_->ModemStatus();
    if (!s) return false;
    status = *s;
    return true;
}

bool CSerialPort::ClearPort() {
    if (!device_) return false;
    return device_->Purge(kPurgeAll);
}

bool CSerialPort::SetBreak(bool on) {
    if (!device_) return false;
    return Fail(device_->SetBreak(on));
}

// --- reads and writes ----------------------------------------------------------------------

HRESULT CSerialPort::ReadCommBlock(void* buffer, size_t& length, uint32_t timeOut) {
    // On entry length is the size of the buffer, on return the bytes read. It is cleared first, so
    // each early return reports none.
    const size_t capacity = length;
    length = 0;
    // The time-out is doubled, so 700 waits up to 1400 ms. From 0x7FFFFFFF upwards doubling would
    // leave too little room in 32 bits, so a fixed near-maximum is used instead.
    const uint32_t limit = timeOut >= 0x7FFFFFFF ? 0xFFFFFFFE : timeOut * 2;
    if (!device_) return E_ABORT;
    if (capacity == 0) return S_OK;
    readCompleted_ = false;
    const uint32_t start = clock::GetTickCount();
    long queued;
    for (;;) {
        // The queue is looked at before the clock, so bytes already waiting are returned even with
        // a time-out of 0.
        queued = device_->QueuedBytes();
        if (queued < 0) {
            lost_ = true;
            return KLV_E_NOCONNECTION;
        }
        if (queued > 0) break;
        const uint32_t elapsed = clock::TicksSince(start);
        if (elapsed >= limit) return KLV_E_TIMEOUT;
        // The result is not needed: the loop looks at the queue again and checks the time itself.
        device_->WaitReadable(limit - elapsed);
    }
    // Takes what is queued now and does not wait to fill the buffer: with 5 bytes queued and room
    // for 127, the caller gets 5.
    SerialIoResult r = device_->Read(buffer, std::min(capacity, static_cast<size_t>(queued)));
    if (r.status == SerialIoStatus::Lost) {
        lost_ = true;
        return KLV_E_NOCONNECTION;
    }
    if (r.status == SerialIoStatus::Failed) return E_FAIL;
    length = r.count;
    readCompleted_ = true;
    TraceBytes("read", buffer, length);
    return S_OK;
}

// Returns a count instead of an error: 0 stands for no port, silence or a lost line alike. With an
// empty queue it waits at most three times 200 ms, thus 600 ms.
size_t CSerialPort::ReadCommBlock(void* buffer, size_t toRead, ReadMore readMore) {
    if (!device_ || toRead == 0) return 0;
    readCompleted_ = false;
    // Up to four looks at the queue, 200 ms apart.
    long queued = device_->QueuedBytes();
    for (int look = 1; queued == 0 && look < 4; ++look) {
        device_->WaitReadable(200);
        queued = device_->QueuedBytes();
    }
    if (queued <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    SerialIoResult r = device_->Read(out, std::min(toRead, static_cast<size_t>(queued)));
    size_t total = r.status == SerialIoStatus::Ok ? r.count : 0;
    if (total > 0) readCompleted_ = true;
    // One more read picks up the rest of a reply that arrives in two pieces, if it follows within
    // 50 ms.
    if (readMore == ReadMore::Yes && total < toRead && device_->WaitReadable(50)) {
        SerialIoResult more = device_->Read(out + total, toRead - total);
        if (more.status == SerialIoStatus::Ok) total += more.count;
    }
    TraceBytes("read", buffer, total);
    return total;
}

// Unlike the other reads, this one tries to fill the whole buffer, and its time-out is not
// doubled. After a time-out, length still tells how many bytes did arrive.
HRESULT CSerialPort::ReadCommBlock4Obex(void* buffer, size_t& length, uint32_t timeOut) {
    const size_t wanted = length;
    length = 0;
    if (!device_) return E_ABORT;
    auto* out = static_cast<uint8_t*>(buffer);
    HRESULT result = S_OK;
    const uint32_t start = clock::GetTickCount();
    readCompleted_ = false;
    while (length < wanted) {
        const uint32_t elapsed = clock::TicksSince(start);
        if (elapsed >= timeOut) {
            result = KLV_E_TIMEOUT;
            break;
        }
        if (!device_->WaitReadable(timeOut - elapsed)) continue;
        SerialIoResult r = device_->Read(out + length, wanted - length);
        // Counted before the status is checked, so bytes delivered along with an error are kept.
        length += r.count;
        if (r.status == SerialIoStatus::Lost) {
            // Nothing more will come; hand back what did.
            result = S_FALSE;
            break;
        }
        if (r.status == SerialIoStatus::Failed) {
            // A failed read is tried again after a short pause until the time is up; S_FALSE stays
            // as the result even if the buffer fills later.
            result = S_FALSE;
            clock::Sleep(25);
        }
    }
    if (length > 0) readCompleted_ = true;
    TraceBytes("read", buffer, length);
    return result;
}

// The count can be smaller than toWrite when the write times out or the line is lost, so callers
// must compare it, as Probe does.
size_t CSerialPort::WriteCommBlock(const void* buffer, size_t toWrite) {
    TraceBytes("write", buffer, toWrite);
    if (!device_) return 0;
    SerialIoResult r = device_->Write(buffer, toWrite, kWriteTimeoutMs);
    if (r.status != SerialIoStatus::Ok) lastError_ = ERROR_GEN_FAILURE;
    if (r.status == SerialIoStatus::Lost) lost_ = true;
    return r.count;
}

size_t CSerialPort::DrainInput() {
    if (!device_) return 0;
    size_t dropped = 0;
    uint8_t scratch[512];
    while (device_->QueuedBytes() > 0) {
        SerialIoResult r = device_->Read(scratch, sizeof(scratch));
        // A read that fails or brings nothing ends the loop, which could otherwise spin on a queue
        // that still reports bytes.
        if (r.status != SerialIoStatus::Ok || r.count == 0) break;
        dropped += r.count;
    }
    if (dropped) MainTrace().Trace(9, "%s dropped %zu stale bytes", portName_.c_str(), dropped);
    return dropped;
}

// --- line events --------------------------------------------------------------------------

bool CSerialPort::WaitCommEvent() {
    if (!device_) return false;
    std::lock_guard lock(eventLock_);
    eventMask_ = 0;
    eventArmed_ = true;
    eventBase_ = device_->ModemStatus().value_or(0);
    return true;
}

bool CSerialPort::WaitForCommEvent(uint32_t ms) {
    if (!device_) return false;
    // A completed read counts as the event until the next read starts, as callers expect.
    if (readCompleted_) return true;
    return device_->WaitReadable(ms);
}

// Returns the lines that changed, not their new state: a base of 0x30 and a status of 0x10 give
// 0x20. Without a change it returns 0 and stays armed.
uint32_t CSerialPort::CheckForCommEvent(bool wait) {
    if (!device_) return 0;
    {
        std::lock_guard lock(eventLock_);
        if (!eventArmed_) return 0;
    }
    // The lock is not held during this wait of up to a second, so another thread can arm the event
    // meanwhile.
    if (wait) device_->WaitModemChange(1000);
    const uint32_t now = device_->ModemStatus().value_or(0);
    std::lock_guard lock(eventLock_);
    eventMask_ = now ^ eventBase_;
    if (eventMask_ == 0) return 0;
    // Disarmed after one report, so the same change is not reported twice.
    eventArmed_ = false;
    return eventMask_;
}

// --- probes and speed search -----------------------------------------------------------------

bool CSerialPort::Probe(const char* command, std::string& reply) {
    reply.clear();
    const std::string_view cmd(command);
    if (WriteCommBlock(cmd.data(), cmd.size()) != cmd.size()) return false;
    const uint32_t limit = 2 * kProbeTimeoutMs;
    const uint32_t start = clock::GetTickCount();
    char buffer[kProbeCapacity];
    size_t from = 0;
    while (reply.size() < kProbeCapacity) {
        const uint32_t elapsed = clock::TicksSince(start);
        if (elapsed >= limit) break;
        // The reply may come in pieces, so each read is limited to the room left under the cap.
        // With 400 of 1400 ms gone, the read below is given 500 and waits up to 1000; the minimum
        // of 1 keeps the last millisecond from becoming 0.
        size_t length = std::min(sizeof(buffer), kProbeCapacity - reply.size());
        // ReadCommBlock doubles its time-out.
        HRESULT hr = ReadCommBlock(buffer, length, std::max<uint32_t>(1, (limit - elapsed) / 2));
        if (FAILED(hr)) break;
        reply.append(buffer, length);
        from = StripUnsolicited(reply, from, {});
        // Neither state means the reply is still incomplete, and the loop reads on.
        AtFinal f = RecogniseFinal(reply, "OK\r", 0);
        if (f.state == AtFinalState::Response) return true;
        if (f.state == AtFinalState::Error) return false;
    }
    return false;
}

bool CSerialPort::GetMobilePhoneName() {
    FX_ENTRY(MainTrace(), "CSerialPort::GetMobilePhoneName(%s at %u)", portName_.c_str(),
             baudRate_);
    std::string reply;
    if (!Probe("AT+CGMM\r", reply))
        return FX_RETURN_BOOL(MainTrace(), "CSerialPort::GetMobilePhoneName", false);
    // A phone that answers OK without a model line has answered all the same.
    std::string model(FirstInformationLine(reply).value_or(""));
    // Both variants report the same model text, so a second command tells them apart; if it fails
    // or lacks the word, the name stays QV9TE.
    if (model.find("QV9T") != std::string::npos) {
        model = "QV9TE";
        std::string more;
        if (Probe("AT^SGDI=VAVODI\r", more) && more.find("PROSUMER") != std::string::npos)
            model = "QV9TP";
    }
    modelName_ = model;
    MainTrace().Trace(9, "model: %s", modelName_.c_str());
    return FX_RETURN_BOOL(MainTrace(), "CSerialPort::GetMobilePhoneName", true);
}

bool CSerialPort::GetMobileIMEI() {
    FX_ENTRY(MainTrace(), "CSerialPort::GetMobileIMEI(%s)", portName_.c_str());
    // The result is not checked, as the probe that follows decides whether the phone answers.
    ResetPort(19200, 8, SerialParity::None, SerialStopBits::One);
    std::string reply;
    if (!Probe("AT+CGSN\r", reply))
        return FX_RETURN_BOOL(MainTrace(), "CSerialPort::GetMobileIMEI", false);
    auto line = FirstInformationLine(reply);
    if (!line) return FX_RETURN_BOOL(MainTrace(), "CSerialPort::GetMobileIMEI", false);
    imei_ = std::string(*line);
    {
        std::lock_guard lock(gImeiLock);
        // Kept for the whole process, so a later SyncBaudrate, even on another port object, can
        // look up the stored speed without asking the phone.
        gLastImei = imei_;
    }
    return FX_RETURN_BOOL(MainTrace(), "CSerialPort::GetMobileIMEI", true);
}

// Sets speed and framing and then waits for the phone to answer, so true means that a phone talks
// at this speed, not just that the device took the settings.
bool CSerialPort::ResetPort(uint32_t baudRate, uint8_t byteSize, SerialParity parity,
                            SerialStopBits stopBits) {
    FX_ENTRY(MainTrace(), "CSerialPort::ResetPort(BaudRate:%u ByteSize:%d Parity:%d StopBits:%d)",
             baudRate, byteSize, static_cast<int>(parity), static_cast<int>(stopBits));
    lastError_ = ERROR_SUCCESS;
    if (!device_) {
        lastError_ = ERROR_INVALID_HANDLE;
        return FX_RETURN_BOOL(MainTrace(), "CSerialPort::ResetPort", false);
    }
    // Bytes received at the old speed would be garbage at the new one, so they are dropped before
    // the change.
    if (!irComPort_) {
        ClearPort();
        PurgeCommPort(kPurgeAll);
    }
    SerialLineSettings s;
    if (!device_->GetLine(s)) {
        lastError_ = ERROR_GEN_FAILURE;
        return FX_RETURN_BOOL(MainTrace(), "CSerialPort::ResetPort", false);
    }
    SetPlainLine(s, baudRate, byteSize, parity, stopBits);
    if (!device_->SetLine(s)) {
        lastError_ = ERROR_GEN_FAILURE;
        return FX_RETURN_BOOL(MainTrace(), "CSerialPort::ResetPort", false);
    }
    // Set even if no answer follows, because the device now runs at this rate.
    baudRate_ = baudRate;
    bool answered = false;
    for (int attempt = 0; attempt < kProbeAttempts && !answered; ++attempt) answered = WaitForOK();
    return FX_RETURN_BOOL(MainTrace(), "CSerialPort::ResetPort", answered);
}

// Gives the next lower step of the ladder. 0 ends the loops over it, both after 9600 and for a
// rate that is not on it.
uint32_t CSerialPort::GetSlowerBaudrate(uint32_t rate) {
    switch (rate) {
        case 921600:
            return 460800;
        case 460800:
            return 230400;
        case 230400:
            return 115200;
        case 115200:
            return 57600;
        case 57600:
            return 38400;
        case 38400:
            return 19200;
        case 19200:
            return 9600;
        default:
            return 0;
    }
}

bool CSerialPort::CheckHigherBaudratePossible(uint32_t& usedBaudrate) {
    FX_ENTRY(MainTrace(), "CSerialPort::CheckHigherBaudratePossible(usedBaudrate:%u)",
             usedBaudrate);
    // Starts at the fastest rate, so the first answer is the best speed. With a maximum of 115200
    // and a phone at 57600, the first try fails and the second sets usedBaudrate to 57600.
    for (uint32_t rate = GetMaxBaudrate4PC(); rate != 0; rate = GetSlowerBaudrate(rate)) {
        if (ResetPort(rate, 8, SerialParity::None, SerialStopBits::One)) {
            usedBaudrate = rate;
            return FX_RETURN_BOOL(MainTrace(), "CSerialPort::CheckHigherBaudratePossible", true);
        }
    }
    usedBaudrate = 0;
    return FX_RETURN_BOOL(MainTrace(), "CSerialPort::CheckHigherBaudratePossible", false);
}

HRESULT CSerialPort::SyncBaudrateForDiscover() {
    FX_ENTRY(MainTrace(), "CSerialPort::SyncBaudrateForDiscover(%s)", portName_.c_str());
    const bool ok = ResetPort(19200, 8, SerialParity::None, SerialStopBits::One);
    return FX_RETURN_CODE(MainTrace(), "CSerialPort::SyncBaudrateForDiscover",
                          ok ? S_OK : KLV_E_NOCONNECTION);
}

// Tries the speed stored for the phone first and searches the ladder if that fails. The first call
// normally identifies the phone, searches and stores, say, 115200; the next one goes straight to
// it.
HRESULT CSerialPort::SyncBaudrate(bool skipStored) {
    FX_ENTRY(MainTrace(), "CSerialPort::SyncBaudrate(skipStored:%d quickSync:%d)",
             skipStored ? 1 : 0, quickSync_ ? 1 : 0);
    if (!device_) {
        // ResetPort fails without a device, so the call ends here with KLV_E_NOCONNECTION.
        HRESULT hr = SyncBaudrateForDiscover();
        if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CSerialPort::SyncBaudrate", hr);
    }
    std::string imei = LastImei();
    if (imei.empty()) {
        // Identified at 19200 first; the stored speed belongs to the phone found now.
        skipStored = true;
        imei = GetMobileIMEI() ? imei_ : "Unknown";
    }
    const std::string keyPart = SanitiseImeiKeyPart(imei);
    // A phone that gave no IMEI gets no settings key, so unidentified phones never share a stored
    // speed.
    const bool known = keyPart != "Unknown";
    SettingsStore settings = SettingsStore::FromEnvironment();
    const std::string key = std::string(config::kImeiKeyPrefix) + "\\" + keyPart;
    if (known) {
        settings.CreateKey(SettingsBranch::User, key);
        uint32_t stored = 0;
        // Only ladder speeds: the value is user-editable, and a tty takes no arbitrary rate.
        if (!skipStored &&
            settings.ReadDword(SettingsBranch::User, key, config::kPhoneBaudrate, stored) ==
                SettingsStatus::Ok &&
            OnLadder(stored)) {
            if (ResetPort(stored, 8, SerialParity::None, SerialStopBits::One))
                return FX_RETURN_CODE(MainTrace(), "CSerialPort::SyncBaudrate", S_OK);
            // Quick sync accepts failure at the stored speed rather than spend time on every rate.
            if (quickSync_) return FX_RETURN_CODE(MainTrace(), "CSerialPort::SyncBaudrate", E_FAIL);
        }
    }
    uint32_t rate = 0;
    // S_FALSE means no rate got an answer. It passes SUCCEEDED, so callers have to compare with
    // S_OK.
    if (!CheckHigherBaudratePossible(rate))
        return FX_RETURN_CODE(MainTrace(), "CSerialPort::SyncBaudrate", S_FALSE);
    // Written only after a search; a stored speed that worked returned above and needs no update.
    if (known)
        settings.Write(SettingsBranch::User, key, config::kPhoneBaudrate,
                       SettingValue::Dword(rate));
    return FX_RETURN_CODE(MainTrace(), "CSerialPort::SyncBaudrate", S_OK);
}

}  // namespace fonexor
