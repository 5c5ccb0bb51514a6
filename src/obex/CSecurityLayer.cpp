/*
 * Carries OBEX packets over a serial line in BFB frames, with sequence numbers, acknowledgements
 * and repeats. Connect finds the phone with AT probes, switches it to BFB, negotiates the speed
 * and learns whether blocks carry a CRC. ObexOp sends on the caller's thread; the receive thread
 * collects fragments, checks the block and puts its data into delivered_. The two sides meet
 * through dataEvent_, ackEvent_ and state_, while lock_ guards the reply text, the collector and
 * the flags. disconnectEvent_ ends an exchange from outside.
 */
#include "obex/CSecurityLayer.h"

#include <algorithm>
#include <cstring>

#include "automation/Bstr.h"
#include "core/ConfigKeys.h"
#include "core/Trace.h"
#include "obex/Crc16X25.h"
#include "platform/Clock.h"
#include "platform/NamedEvent.h"
#include "platform/SettingsStore.h"

namespace fonexor {

namespace {

// Bounds the reply text for both collectors; ATCollector keeps the last characters and
// GeneralBFBReceiver the first.
constexpr std::size_t kResponseChars = 31;
constexpr std::uint32_t kProbeSpeeds[] = {115200, 19200, 57600, 38400};

std::span<const std::uint8_t> Text(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

CSecurityLayer::CSecurityLayer(ISerialDevice* lent, ISerialOpener* opener)
    : serial_(*this, opener),
      lent_(lent),
      disconnectEvent_(named_events::Create(kDisconnectEventName, true, false)) {}

// Closes the connection before any member is destroyed, because serial_ was given a reference to
// this object and reports received data to it.
CSecurityLayer::~CSecurityLayer() {
    serial_.CloseConnection();
}

// The user setting wins, then the machine setting, then the built-in default. Reading stops at the
// first non-digit, so "57600 baud" gives 57600; text without leading digits gives 0 and therefore
// 115200.
std::uint32_t CSecurityLayer::ConfiguredSpeed() const {
    const SettingsStore store = SettingsStore::FromEnvironment();
    std::string text;
    SettingsStatus s = store.ReadText(SettingsBranch::User, config::kServerKey,
                                      config::kBfbBaudrate, text, config::kBfbBaudrateMaxBytes);
    if (IsMissing(s)) {
        s = store.ReadText(SettingsBranch::Machine, config::kServerKey, config::kBfbBaudrate, text,
                           config::kBfbBaudrateMaxBytes);
    }
    if (IsMissing(s)) text = config::kBfbBaudrateDefault;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v ? v : 115200;
}

// Searches under the lock because the receive thread changes response_ at the same time.
bool CSecurityLayer::strstrCS(std::string_view text) {
    std::lock_guard lock(lock_);
    return response_.find(text) != std::string::npos;
}

void CSecurityLayer::ClearResponse() {
    std::lock_guard lock(lock_);
    response_.clear();
}

int CSecurityLayer::WaitData(std::uint32_t ms) {
    // The result is the index in this list: 0 for data, 1 for a disconnect, negative when the time
    // is up. Callers compare with these numbers, so the order must stay.
    const int r = Waitable::WaitAny({&dataEvent_, disconnectEvent_.get()}, ms);
    return r;
}

// The receiver is stopped while the line settings change and started again afterwards, so it does
// not read across the change.
void CSecurityLayer::SetSpeed(std::uint32_t baud) {
    serial_.StopReceiver();
    serial_.SerialSettings(baud);
    serial_.RunReceiver();
}

HRESULT CSecurityLayer::Connect(const std::u16string& port) {
    const std::string name = Utf16ToUtf8(port);
    FX_ENTRY(MainTrace(), "CSecurityLayer::Connect(%s)", name.c_str());
    sendSeq_ = 0;
    expectedSeq_ = 0;
    // A new link has no phone-side disconnect pending from the last one.
    disconnectEvent_->Reset();
    {
        std::lock_guard lock(lock_);
        collector_.Reset();
        haveBlock_ = false;
        lost_ = false;
        receiveTimeout_ = false;
    }
    HRESULT hr = serial_.OpenConnection(name, lent_);
    if (FAILED(hr)) return FX_RETURN_CODE(MainTrace(), "CSecurityLayer::Connect", hr);

    // AT probe at the usual speeds.
    bool answered = false;
    // Three passes over four speeds with up to a second for each probe: a silent port takes about
    // 12 seconds to fail.
    for (int pass = 0; pass < 3 && !answered; ++pass) {
        for (std::uint32_t speed : kProbeSpeeds) {
            SetSpeed(speed);
            serial_.SendBlock(Text("at\r"));
            const int w = WaitData(1000);
            if (w == 1)
                return FX_RETURN_CODE(MainTrace(), "CSecurityLayer::Connect", KLV_E_CANCELLED);
            if (strstrCS("OK")) {
                answered = true;
                break;
            }
        }
    }
    if (!answered)
        return FX_RETURN_CODE(MainTrace(), "CSecurityLayer::Connect", KLV_E_NOCONNECTION);

    // Model name.
    ClearResponse();
    // Text and event are both cleared before the command goes out, so that neither an old "OK" nor
    // an old signal passes for its answer.
    dataEvent_.Reset();
    serial_.SendBlock(Text("AT+CGMM\r"));
    const std::uint32_t start = clock::GetTickCount();
    // The reply may come in pieces that each wake WaitData, so the loop goes on with the remaining
    // time until "OK" shows up or 500 ms are over.
    while (clock::TicksSince(start) < 500 && !strstrCS("OK"))
        WaitData(500 - clock::TicksSince(start));
    {
        std::lock_guard lock(lock_);
        const auto ok = response_.find("OK");
        if (ok == std::string::npos) {
            model_.clear();
        } else {
            const std::string text = response_.substr(0, ok);
            const auto echo = text.find("AT+CGMM");
            if (echo != std::string::npos) {
                // Skips the seven characters of the echo and the line ends after it, then takes
                // the text up to the next line end. In "AT+CGMM\r\r\nM1\r\n\r\nOK" p moves from 7
                // to 10, end is 12 and the model is "M1".
                std::size_t p = echo + 7;
                while (p < text.size() && (text[p] == '\r' || text[p] == '\n')) ++p;
                const std::size_t end = std::min(text.find_first_of("\r\n", p), text.size());
                model_ = text.substr(p, end - p);
            }
        }
    }

    // Switch to BFB.
    ClearResponse();
    dataEvent_.Reset();
    // Running out of attempts is not an error here; the link check below decides whether the phone
    // really speaks BFB.
    for (int attempt = 0; attempt < 15; ++attempt) {
        serial_.SendBlock(Text("at^sbfb=1\r"));
        WaitData(500);
        if (strstrCS("OK")) break;
    }
    // The receiver rests while both framing and speed change, so incoming bytes are not read under
    // a half-changed setup.
    serial_.StopReceiver();
    serial_.BFBOn();
    serial_.SerialSettings(57600);
    serial_.RunReceiver();
    ClearResponse();

    // Link check.
    std::uint32_t current = 57600;
    bool linked = false;
    for (int attempt = 0; attempt < 7 && !linked; ++attempt) {
        // Attempts 0 to 2 run at 57600 and 3 to 6 at 115200. `current` follows, because it is the
        // speed that stays in force if the change below is not accepted.
        if (attempt == 3) {
            SetSpeed(115200);
            current = 115200;
        }
        dataEvent_.Reset();
        const std::uint8_t check = 0x14;
        serial_.SendBFB(bfb::kFrameLinkCheck, std::span(&check, 1));
        const int w = WaitData(500);
        linked = w == 0 || strstrCS("\x14\xAA");
    }
    if (!linked) {
        // Undoes the framing and closes the port, since connected_ is not set yet and Disconnect
        // would return without doing anything.
        serial_.BFBOff();
        serial_.CloseConnection();
        dataEvent_.Reset();
        return FX_RETURN_CODE(MainTrace(), "CSecurityLayer::Connect", KLV_E_NOCONNECTION);
    }

    // Speed.
    const std::uint32_t wanted = ConfiguredSpeed();
    ClearResponse();
    dataEvent_.Reset();
    serial_.SendBFB(bfb::kFrameSpeed, bfb::SpeedChangePayload(wanted));
    negotiatedSpeed_ = current;
    if (WaitData(260) == 0) {
        bool accepted;
        {
            std::lock_guard lock(lock_);
            // The cast is needed where char is signed: the byte 0xCC would then be -52 and never
            // equal 0xCC.
            accepted = !response_.empty() && static_cast<std::uint8_t>(response_[0]) == 0xCC;
        }
        if (accepted) {
            // The local side changes speed only after the phone has accepted; changing earlier
            // would lose the link if it declined.
            SetSpeed(wanted);
            negotiatedSpeed_ = wanted;
        }
    }
    MainTrace().Trace(9, "   CSecurityLayer::Connect; line speed %u bit/s", negotiatedSpeed_);

    // Interface query.
    ClearResponse();
    dataEvent_.Reset();
    serial_.SendBFB(bfb::kFrameAt, Text("at^sifs\r"));
    // A reply naming IRDA turns off the CRC, and with it the acknowledgements and repeats in both
    // directions.
    noCrc_ = WaitData(260) == 0 && strstrCS("IRDA");
    WaitData(100);
    connected_ = true;
    state_ = kIdle;
    MainTrace().Trace(9, "   CSecurityLayer::Connect; model <%s>, %s", model_.c_str(),
                      noCrc_ ? "no CRC" : "CRC");
    return FX_RETURN_CODE(MainTrace(), "CSecurityLayer::Connect", S_OK);
}

HRESULT CSecurityLayer::Disconnect() {
    FX_ENTRY(MainTrace(), "CSecurityLayer::Disconnect()");
    std::uint32_t breakMs = 0;
    SettingsStore::FromEnvironment().ReadDword(SettingsBranch::User, config::kServerKey,
                                               config::kToCommBreak, breakMs);
    // Nothing is sent unless a link is up, so a repeated call, or one after MTDisconnect, simply
    // succeeds.
    if (!connected_) return FX_RETURN_CODE(MainTrace(), "CSecurityLayer::Disconnect", S_OK);
    ClearResponse();
    dataEvent_.Reset();
    serial_.SendBFB(bfb::kFrameAt, Text("at^sqwe=2\r"));
    const std::uint32_t start = clock::GetTickCount();
    while (clock::TicksSince(start) < 500 && !strstrCS("OK"))
        WaitData(500 - clock::TicksSince(start));
    // Without an "OK" to the first command, the phone is told to leave BFB explicitly. Both
    // commands are sent as BFB frames, so BFBOff has to come after them.
    if (!strstrCS("OK")) {
        serial_.SendBFB(bfb::kFrameAt, Text("at^sbfb=0\r"));
        WaitData(500);
    }
    serial_.BFBOff();
    // A break length of 0 means that no break is sent.
    if (breakMs) {
        serial_.SetBreak(true);
        clock::Sleep(breakMs);
        serial_.SetBreak(false);
    }
    serial_.CloseConnection();
    dataEvent_.Reset();
    disconnectEvent_->Reset();
    connected_ = false;
    noCrc_ = false;
    state_ = kIdle;
    ClearResponse();
    return FX_RETURN_CODE(MainTrace(), "CSecurityLayer::Disconnect", S_OK);
}

HRESULT CSecurityLayer::MTDisconnect() {
    FX_ENTRY(MainTrace(), "CSecurityLayer::MTDisconnect()");
    if (connected_) {
        serial_.SendBFB(bfb::kFrameAt, Text("at^sbfb=0\r"));
        serial_.BFBOff();
        serial_.CloseConnection();
        dataEvent_.Reset();
        // Cleared before the event is set, so a woken caller that tries another exchange is turned
        // away. The event stays set until the next Connect resets it.
        connected_ = false;
        disconnectEvent_->Set();  // wakes an exchange that waits: it returns KLV_E_CANCELLED
        noCrc_ = false;
    }
    return FX_RETURN_CODE(MainTrace(), "CSecurityLayer::MTDisconnect", S_OK);
}

// Returns what the last Connect read. Disconnect does not clear model_, so the name is still
// available afterwards.
HRESULT CSecurityLayer::GetDeviceInfo(std::string& text) {
    text = model_;
    return model_.empty() ? E_FAIL : S_OK;
}

HRESULT CSecurityLayer::SendSLBlock(std::span<const std::uint8_t> block) {
    return serial_.SendBlock(bfb::FrameBlock(block));
}

void CSecurityLayer::SendAck() {
    serial_.SendBlock(bfb::kAckFrame);
}

// Sends one request, waits for its acknowledgement if the link uses CRCs, then waits for one block
// of answer. With `length` 0 it skips the sending and just receives. The reply overwrites
// `buffer`, and `length` changes only on success.
HRESULT CSecurityLayer::ObexOp(std::uint8_t* buffer, std::uint16_t& length, std::uint32_t timeoutMs,
                               std::uint32_t capacity) {
    if (!connected_) return KLV_E_NOCONNECTION;
    {
        std::lock_guard lock(lock_);
        if (lost_) return KLV_E_NOCONNECTION;
    }
    if (length > 0) {
        {
            // Whatever arrived before this request is not its answer.
            std::lock_guard lock(lock_);
            haveBlock_ = false;
        }
        // Built once, outside the retry loop, so a repeat has the same sequence number and the
        // phone can recognise it as a duplicate.
        const auto block = bfb::BuildDataBlock(sendSeq_, std::span(buffer, length), !noCrc_);
        if (noCrc_) {
            SendSLBlock(block);
            ++sendSeq_;
        } else {
            // Reset before the first sending but not before a repeat: an old acknowledgement must
            // not count, while a late one for the first copy is still welcome.
            ackEvent_.Reset();
            int timeouts = 0;
            for (;;) {
                // Set before the block goes out, because in kIdle an acknowledgement would go to
                // IdleStateHandler, which ignores it.
                state_ = kSending;
                SendSLBlock(block);
                const int w =
                    Waitable::WaitAny({&ackEvent_, disconnectEvent_.get()}, kAckTimeoutMs);
                if (w == 0) {
                    ++sendSeq_;
                    break;
                }
                if (w == 1) {
                    state_ = kIdle;
                    return KLV_E_CANCELLED;
                }
                // The block is sent three times at most; the third wait that runs out ends the
                // link.
                if (++timeouts == 3) {
                    state_ = kIdle;
                    MainTrace().Trace(
                        9, "   CSecurityLayer::ObexOp; no acknowledgement, link dropped");
                    Disconnect();
                    return KLV_E_NOCONNECTION;
                }
                MainTrace().Trace(
                    9, "   CSecurityLayer::ObexOp; no acknowledgement, block %u again", block[2]);
            }
        }
    }
    state_ = kReceiving;
    int receiveTimeouts = 0;
    const std::uint32_t start = clock::GetTickCount();
    for (;;) {
        const std::uint32_t spent = clock::TicksSince(start);
        // Once the time is used up the wait is skipped, since the subtraction would wrap to a very
        // long one. The limit covers the whole wait for the answer and does not restart with each
        // wake-up.
        const int w = spent >= timeoutMs ? -1 : WaitData(timeoutMs - spent);
        if (w == 1) {
            state_ = kIdle;
            return KLV_E_CANCELLED;
        }
        if (w < 0) {
            state_ = kIdle;
            Disconnect();
            return KLV_E_NOCONNECTION;
        }
        std::unique_lock lock(lock_);
        if (lost_) {
            state_ = kIdle;
            return KLV_E_NOCONNECTION;
        }
        // An incomplete block that timed out is forgiven twice, which leaves time for it to be
        // sent again; the third one drops the link.
        if (receiveTimeout_) {
            receiveTimeout_ = false;
            if (++receiveTimeouts == 3) {
                // Disconnect takes lock_ itself through ClearResponse, so it must be released
                // first.
                lock.unlock();
                state_ = kIdle;
                Disconnect();
                return KLV_E_NOCONNECTION;
            }
            continue;
        }
        if (!haveBlock_) continue;  // a control frame woke us
        haveBlock_ = false;
        // The second limit comes from `length`, which has 16 bits and could not hold a larger
        // size.
        if (delivered_.size() > capacity || delivered_.size() > 0xFFFF) {
            MainTrace().Trace(9, "   CSecurityLayer::ObexOp; %zu bytes do not fit %u",
                              delivered_.size(), capacity);
            return KLV_E_NOCONNECTION;
        }
        std::memcpy(buffer, delivered_.data(), delivered_.size());
        length = static_cast<std::uint16_t>(delivered_.size());
        return S_OK;
    }
}

// ---- receive thread ----------------------------------------------------------------------

void CSecurityLayer::ATCollector(std::span<const std::uint8_t> text) {
    {
        // Keep the tail of what came since the buffer was cleared: a reply split over two
        // reads still shows its echo, its text and its final "OK".
        std::lock_guard lock(lock_);
        response_.append(reinterpret_cast<const char*>(text.data()), text.size());
        // With 30 characters held and 10 new ones there are 40, so the oldest 9 are removed and 31
        // remain.
        if (response_.size() > kResponseChars)
            response_.erase(0, response_.size() - kResponseChars);
    }
    dataEvent_.Set();
}

// Handles the replies to the control frames that Connect and Disconnect send; other types are
// dropped without waking anyone. Each frame replaces the text instead of adding to it, and its
// beginning is kept because Connect tests the first byte of the speed reply.
void CSecurityLayer::GeneralBFBReceiver(const bfb::Frame& frame) {
    if (frame.type != bfb::kFrameSpeed && frame.type != bfb::kFrameLinkCheck &&
        frame.type != bfb::kFrameAt) {
        return;
    }
    {
        std::lock_guard lock(lock_);
        response_.assign(reinterpret_cast<const char*>(frame.payload.data()),
                         std::min(frame.payload.size(), kResponseChars));
    }
    dataEvent_.Set();
}

void CSecurityLayer::TempCollector(std::span<const std::uint8_t> fragment) {
    Collector(fragment);
}

// Gathers fragments under the lock until a block is complete. The block is copied out and handled
// after the lock is released, because ReceiveStateHandler takes lock_ again.
void CSecurityLayer::Collector(std::span<const std::uint8_t> fragment) {
    std::vector<std::uint8_t> block;
    {
        std::lock_guard lock(lock_);
        const bool wasIdle = !collector_.InProgress();
        const auto r = collector_.Feed(fragment);
        if (r == bfb::BlockCollector::Result::Dropped) return;
        // The deadline is set by the fragment that starts a block and not moved by later ones, so
        // it limits the time for the whole block. It is at least 1 ms, and OnIdle watches it.
        if (wasIdle && collector_.ExpectedTotal() > 2) {
            fragmentDeadline_ =
                clock::GetTickCount() +
                std::max(1u, bfb::BlockCollector::FragmentTimeoutMs(collector_.ExpectedTotal()));
            fragmentTimerRunning_ = true;
        }
        if (r != bfb::BlockCollector::Result::Complete) return;
        fragmentTimerRunning_ = false;
        block = collector_.Block();
    }
    if (state_ == kReceiving || state_ == kSending)
        ReceiveStateHandler(block);
    else
        IdleStateHandler(block);
}

// Runs on the receive thread and sorts a block in fixed order: acknowledgement, sequence, CRC,
// delivery. Nothing is acknowledged as new before its CRC has been checked, so a damaged block
// stays unanswered.
void CSecurityLayer::ReceiveStateHandler(const std::vector<std::uint8_t>& block) {
    const auto view = bfb::ParseBlock(block);
    if (!view) return;
    if (view->type == bfb::kBlockAck) {
        state_ = kReceiving;
        ackEvent_.Set();
        return;
    }
    // A first block restarts the numbering and is not compared with the expected number, so both
    // sides can get back in step.
    if (view->type == bfb::kBlockFirst) expectedSeq_ = 0;
    if (view->type == bfb::kBlockData && view->seq != expectedSeq_) {
        // With 3 expected, a block numbered 2 is one already delivered: it is acknowledged again
        // but not delivered twice. Other unexpected numbers are dropped in silence.
        if (expectedSeq_ != 0 && view->seq == static_cast<std::uint8_t>(expectedSeq_.load() - 1) &&
            !noCrc_) {
            SendAck();  // the phone missed our acknowledgement
        }
        return;
    }
    if (!noCrc_ && !CheckCRC(std::span(block).subspan(2))) {
        IoTrace().Trace(9, "CSecurityLayer; block %u with bad CRC ignored", view->seq);
        return;
    }
    if (!noCrc_) SendAck();
    {
        std::lock_guard lock(lock_);
        // The data is stored before dataEvent_ is set below, so that ObexOp finds the block when
        // it wakes.
        delivered_.assign(view->data.begin(), view->data.end());
        haveBlock_ = true;
    }
    ++expectedSeq_;
    // The answer proves that our block arrived, also when its acknowledgement got lost.
    if (state_ == kSending) ackEvent_.Set();
    dataEvent_.Set();
}

// Outside an exchange a data block is acknowledged, but its content is dropped and expectedSeq_
// stays as it is.
void CSecurityLayer::IdleStateHandler(const std::vector<std::uint8_t>& block) {
    if (block[0] == bfb::kBlockData && !noCrc_) SendAck();
}

void CSecurityLayer::ReceiveTimeout() {
    {
        std::lock_guard lock(lock_);
        fragmentTimerRunning_ = false;
        // The partial block is discarded in every state, so the next fragment starts a new one.
        // ObexOp is told only while it is waiting for an answer.
        collector_.Expire();
        if (state_ != kReceiving) return;
        receiveTimeout_ = true;
    }
    dataEvent_.Set();
}

void CSecurityLayer::OnIdle() {
    bool expired;
    {
        std::lock_guard lock(lock_);
        // The signed difference keeps working when the tick counter wraps: with a deadline of 0x10
        // and a tick of 0xFFFFFFF0 it is -32, so not yet expired.
        expired = fragmentTimerRunning_ &&
                  static_cast<std::int32_t>(clock::GetTickCount() - fragmentDeadline_) >= 0;
    }
    // Called after the lock is released, because ReceiveTimeout takes it again.
    if (expired) ReceiveTimeout();
}

void CSecurityLayer::OnLost() {
    {
        std::lock_guard lock(lock_);
        // Stays set until the next Connect, so later exchanges fail at once; the event wakes one
        // that is already waiting for its answer.
        lost_ = true;
    }
    dataEvent_.Set();
}

}  // namespace fonexor
