/*
 * Moves bytes between the serial device and the layer above. OpenConnection sets the device up
 * before it starts the receive thread, and CloseConnection joins that thread before it lets the
 * device go, so the thread works with one unchanging pointer. Incoming bytes reach the owner
 * directly as text or, with bfbMode_ set, through a deframer, and the owner's callbacks run on the
 * receive thread. Writers share writeLock_, while parkLock_ guards the handshake by which
 * StopReceiver and RunReceiver hold and release the thread.
 */
#include "obex/CSerialInterface.h"

#include <vector>

#include "core/Trace.h"
#include "platform/Clock.h"
#include "platform/PortMap.h"

namespace fonexor {

CSerialInterface::~CSerialInterface() {
    CloseConnection();
}

HRESULT CSerialInterface::OpenConnection(const std::string& portName, ISerialDevice* lent) {
    FX_ENTRY(MainTrace(), "CSerialInterface::OpenConnection(%s)", portName.c_str());
    if (open_ && device_)
        return FX_RETURN_CODE(MainTrace(), "CSerialInterface::OpenConnection", S_OK);
    if (lent) {
        // owned_ stays empty for a lent device, so resetting it on close does not destroy what the
        // caller owns.
        device_ = lent;
    } else {
        // The whole name is used: a cut name would open a different port.
        std::uint32_t lastError = 0;
        ISerialOpener& opener = opener_ ? *opener_ : DefaultSerialOpener();
        owned_ = opener.Open(portName, lastError);
        if (!owned_) {
            const HRESULT hr =
                lastError == ERROR_ACCESS_DENIED ? KLV_E_PORTUSED : KLV_E_INVALIDPORT;
            return FX_RETURN_CODE(MainTrace(), "CSerialInterface::OpenConnection", hr);
        }
        device_ = owned_.get();
    }
    SerialSettings(19200);
    // Purging after the line change also drops bytes that came in under the earlier settings.
    device_->Purge(kPurgeAll);
    // Must be set before the thread starts, because its loop ends as soon as it sees open_ false.
    open_ = true;
    {
        std::lock_guard lock(parkLock_);
        // StopReceiver clears runRequested_ even on a closed port; without this reset the new
        // thread could park at once.
        runRequested_ = true;
        parked_ = false;
    }
    try {
        thread_ = std::thread([this] { ReceiveThread(); });
    } catch (const std::system_error&) {
        // Without a thread the port counts as closed again, so a later call can retry from the
        // start.
        open_ = false;
        device_ = nullptr;
        owned_.reset();
        return FX_RETURN_CODE(MainTrace(), "CSerialInterface::OpenConnection", STG_E_MEDIUMFULL);
    }
    return FX_RETURN_CODE(MainTrace(), "CSerialInterface::OpenConnection", S_OK);
}

void CSerialInterface::CloseConnection() {
    if (!device_) return;
    FX_ENTRY(MainTrace(), "CSerialInterface::CloseConnection()");
    // The order matters: clear the flag, wake the thread, join it, and only then release the
    // device it reads from.
    open_ = false;
    RunReceiver();  // a parked thread must see the close
    if (thread_.joinable()) thread_.join();
    {
        // No write of another thread may still use the device.
        std::lock_guard lock(writeLock_);
        device_->Purge(kPurgeAll);
        device_ = nullptr;
        owned_.reset();
    }
    // The next connection starts in text mode again.
    bfbMode_ = false;
    FX_EXIT(MainTrace(), "CSerialInterface::CloseConnection");
}

bool CSerialInterface::SerialSettings(std::uint32_t baudRate) {
    if (!device_) return false;
    SerialLineSettings line;
    // Starting from the current settings keeps the fields that are not assigned below.
    device_->GetLine(line);
    line.baudRate = baudRate;
    line.dataBits = 8;
    line.parity = SerialParity::None;
    line.stopBits = SerialStopBits::One;
    line.parityCheck = false;
    line.ctsOutputFlow = false;
    line.dsrOutputFlow = false;
    line.xonXoff = false;
    line.dtr = SerialLineControl::Off;
    line.rts = SerialLineControl::On;
    const bool ok = device_->SetLine(line);
    MainTrace().Trace(9, "   CSerialInterface::SerialSettings; %u bit/s -> %s", baudRate,
                      ok ? "ok" : "failed");
    return ok;
}

HRESULT CSerialInterface::SendBlock(std::span<const std::uint8_t> bytes) {
    IoTrace().Trace(9, "CSerialInterface::SendBlock %zu bytes", bytes.size());
    IoTrace().TraceHex(9, bytes.data(), std::min<std::size_t>(bytes.size(), 64));
    std::lock_guard lock(writeLock_);
    // Tested under the lock, since CloseConnection clears device_ under the same lock; the pointer
    // therefore stays valid during the write.
    if (!device_ || !open_) return KLV_E_NOCONNECTION;
    const auto r = device_->Write(bytes.data(), bytes.size(),
                                  static_cast<std::uint32_t>(2 * bytes.size() + 100));
    if (r.status != SerialIoStatus::Ok) {
        IoTrace().Trace(9, "CSerialInterface::SendBlock; write failed (errno %d)", r.error);
    }
    return S_OK;
}

HRESULT CSerialInterface::SendBFB(std::uint8_t type, std::span<const std::uint8_t> payload) {
    return SendBlock(bfb::EncodeFrame(type, payload));
}

void CSerialInterface::StopReceiver() {
    std::unique_lock lock(parkLock_);
    runRequested_ = false;
    // A callback on the receive thread cannot wait for its own thread to park; the request stays
    // set and takes effect on the next loop pass.
    if (!open_ || std::this_thread::get_id() == thread_.get_id()) return;
    // The thread parks within one read time-out.
    parkCv_.wait_for(lock, std::chrono::seconds(2), [this] { return parked_ || !open_; });
}

void CSerialInterface::RunReceiver() {
    std::lock_guard lock(parkLock_);
    runRequested_ = true;
    parkCv_.notify_all();
}

void CSerialInterface::ReceiveThread() {
    std::vector<std::uint8_t> buf(4096);
    bfb::Deframer deframer([this](const bfb::Frame& f) {
        if (f.type == bfb::kFrameBlock)
            owner_.TempCollector(f.payload);
        else
            owner_.BFBReceiver(f);
    });
    bool lost = false;
    int quiet = 0;  // read time-outs in a row
    while (open_) {
        {
            std::unique_lock lock(parkLock_);
            if (!runRequested_) {
                parked_ = true;
                parkCv_.notify_all();
                parkCv_.wait(lock, [this] { return runRequested_ || !open_; });
                parked_ = false;
                // Bytes before and after a pause need not belong together, so a half-built frame
                // is dropped.
                deframer.Reset();
                continue;
            }
        }
        // Runs on each unparked pass, also while data keeps arriving and after a loss, so the
        // owner's timer goes on.
        owner_.OnIdle();
        if (lost || !device_->WaitReadable(100)) {
            // A line quiet for a second ends a partial frame; shorter pauses are a slow line.
            if (++quiet >= 10 && !deframer.Idle()) deframer.Reset();
            if (lost) clock::Sleep(50);
            continue;
        }
        quiet = 0;
        const auto r = device_->Read(buf.data(), buf.size());
        if (r.status == SerialIoStatus::Lost) {
            // From here on the device is not touched again, and the loop just idles until the port
            // is closed, so the loss is reported once.
            lost = true;
            owner_.OnLost();
            continue;
        }
        if (r.status != SerialIoStatus::Ok || r.count == 0) continue;
        IoTrace().Trace(9, "CSerialInterface::ReceiveThread %zu bytes", r.count);
        IoTrace().TraceHex(9, buf.data(), std::min<std::size_t>(r.count, 64));
        const std::span<const std::uint8_t> got(buf.data(), r.count);
        // The mode is tested once per read, so one chunk goes wholly to the deframer or wholly to
        // the text collector.
        if (bfbMode_)
            deframer.Feed(got);
        else
            owner_.ATCollector(got);
    }
}

}  // namespace fonexor
