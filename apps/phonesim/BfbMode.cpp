/*
 * Plays the phone's end of the BFB link. Raw bytes are cut into checked frames, and the frame type
 * decides whether the payload is a link check, a speed change, AT text or a fragment of a secured
 * block. Fragments are gathered into a block, its data goes to the OBEX server, and the answer is
 * built in pending_, cut into frames and resent on a timer until it is acknowledged or the retry
 * limit is reached. Both directions share the acknowledgement and timer state, and BfbFaults
 * disturbs chosen steps on the way.
 */
#include "BfbMode.h"
#include "FaultList.h"

#include <fmt/format.h>

#include <algorithm>

namespace fonexor::phonesim {

std::uint16_t simCrc16X25(std::span<const std::uint8_t> bytes) {
    // Bits are taken lowest first, so 0x8408 is the polynomial in mirrored form; the start value
    // is all ones and the result is inverted. The ASCII digits 123456789 give 0x906E.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return static_cast<std::uint16_t>(~crc);
}

std::string BfbFaults::configure(const std::string& list) {
    return ForEachFaultItem(
        list,
        [this](const std::string& key, const std::optional<std::string>& value) -> std::string {
            // Without a value the number is 0, which turns a counting fault off. std::stoi throws
            // on text that is no number, and ForEachFaultItem turns that into its bad value
            // message.
            const int v = value ? std::stoi(*value) : 0;
            if (key == "crc")
                crc = v;
            else if (key == "lose")
                lose = v;
            else if (key == "dup")
                dup = v;
            else if (key == "noack")
                noAck = v;
            else if (key == "truncate")
                truncate = v;
            else if (key == "slow")
                slowMs = v;
            else if (key == "retry")
                retryMs = std::max(v, 10);
            else if (key == "irda")
                irda = true;
            else if (key == "refusespeed")
                refuseSpeed = true;
            else if (key == "deaf")
                deaf = true;
            else if (!key.empty())
                return "unknown BFB fault " + key;
            return {};
        });
}

BfbMode::~BfbMode() {
    stopRetry();
}

void BfbMode::onHangup() {
    stopRetry();
    server_.reset();
    // Pieces of a slow block may still wait in the event loop; they test link_ before writing, so
    // clearing it drops them.
    link_ = nullptr;
}

void BfbMode::onBytes(std::span<const std::uint8_t> bytes, ModeLink& link) {
    link_ = &link;
    for (std::uint8_t b : bytes) {
        if (!inFrame_) {
            header_.push_back(b);
            if (header_.size() < 3) continue;
            // The third byte is the XOR of type and length: a two-byte frame of type 0x16 starts
            // 16 02 14. A length above 32 or a wrong XOR means these three bytes are no header.
            if (header_[1] > 32 || (header_[0] ^ header_[1]) != header_[2]) {
                header_.erase(header_.begin());  // resynchronise one byte at a time
                continue;
            }
            want_ = header_[1];
            payload_.clear();
            inFrame_ = true;
            // A frame of length 0 has no payload to wait for and is delivered at once.
            if (want_ > 0) continue;
        } else {
            payload_.push_back(b);
            if (payload_.size() < want_) continue;
        }
        inFrame_ = false;
        const std::uint8_t type = header_[0];
        header_.clear();
        onFrame(type, payload_);
        // onAtText only sets the flag, so the switch happens after the frame handler has returned.
        // Bytes behind the leaving command in the same call are dropped.
        if (leaving_) {
            leaving_ = false;
            link.returnToAt();  // may destroy this object: nothing may follow
            return;
        }
    }
}

// Nothing is split here, so the payload must fit the 32 bytes of one frame. Literals convert to a
// string_view up to their first zero byte; a payload holding a zero needs an explicit length.
void BfbMode::sendFrame(std::uint8_t type, std::string_view payload) {
    std::string f;
    f += static_cast<char>(type);
    f += static_cast<char>(payload.size());
    f += static_cast<char>(type ^ payload.size());
    f += payload;
    if (link_) link_->write(f);
}

void BfbMode::onFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    switch (type) {
        case 0x02:
            if (payload.size() == 1 && payload[0] == 0x14) sendFrame(0x02, "\x14\xAA");
            break;
        case 0x01:
            if (payload.size() == 4 && payload[0] == 0xC0) {
                log_.write(fmt::format("BFB speed change {:02X} {:02X} {:02X}", payload[1],
                                       payload[2], payload[3]));
                if (!faults_.refuseSpeed) sendFrame(0x01, "\xCC");
            }
            break;
        case 0x06:
            onAtText(payload);
            break;
        case 0x16:
            onFragment(payload);
            break;
        default:
            break;
    }
}

// A line may span several frames, so text is kept until a carriage return. One call runs one
// command; text behind the return waits in atLine_ for the next frame.
void BfbMode::onAtText(std::span<const std::uint8_t> text) {
    atLine_.append(text.begin(), text.end());
    const auto cr = atLine_.find('\r');
    if (cr == std::string::npos) return;
    std::string cmd = atLine_.substr(0, cr);
    atLine_.erase(0, cr + 1);
    std::transform(cmd.begin(), cmd.end(), cmd.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    log_.write("BFB AT " + cmd);
    if (cmd == "at^sifs") {
        sendFrame(0x06,
                  faults_.irda ? "\r\n^SIFS: IRDA\r\n\r\nOK\r\n" : "\r\n^SIFS: USB\r\n\r\nOK\r\n");
    } else if (cmd == "at^sqwe=2" || cmd == "at^sbfb=0") {
        // The OK must go out as a frame, before onBytes sees leaving_ and gives the link back.
        sendFrame(0x06, "\r\nOK\r\n");
        stopRetry();
        server_.reset();
        leaving_ = true;
        log_.write("BFB mode left");
    } else {
        sendFrame(0x06, "\r\nOK\r\n");
    }
}

void BfbMode::onFragment(std::span<const std::uint8_t> f) {
    if (!collecting_) {
        // A type byte and its complement together set all eight bits, as in 0x02 | 0xFD. Fragments
        // that do not open a block this way are ignored while none is being collected.
        if (f.size() < 2 || (f[0] | f[1]) != 0xFF) return;
        if (f[0] == 0x01) {
            blockTotal_ = 2;
        } else if ((f[0] == 0x02 || f[0] == 0x03) && f.size() >= 5) {
            // Five header bytes and, outside IrDA mode, two CRC bytes surround the data. A header
            // 02 FD 00 01 00 announces 256 data bytes, so 263 bytes in all or 261 with IrDA.
            blockTotal_ = ((std::size_t{f[3]} << 8) | f[4]) + (faults_.irda ? 5 : 7);
        } else {
            return;
        }
        block_.clear();
        collecting_ = true;
    }
    block_.insert(block_.end(), f.begin(),
                  f.begin() + std::min(f.size(), blockTotal_ - block_.size()));
    if (block_.size() < blockTotal_) return;
    collecting_ = false;
    onBlock();
}

void BfbMode::onBlock() {
    // An acknowledgement is taken without a sequence number: it counts for whatever block is in
    // pending_.
    if (block_[0] == 0x01) {
        if (awaitingAck_) {
            awaitingAck_ = false;
            stopRetry();
        }
        return;
    }
    const std::uint8_t seq = block_[2];
    if (faults_.deaf) {
        log_.write(fmt::format("BFB fault: block {} ignored", seq));
        return;
    }
    // The CRC covers sequence, length and data, but not the two type bytes or itself: 259 bytes of
    // a 263-byte block. It arrives low byte first. A bad block gets no answer.
    if (!faults_.irda && simCrc16X25(std::span(block_).subspan(2, block_.size() - 4)) !=
                             static_cast<std::uint16_t>(block_[block_.size() - 2] |
                                                        (block_[block_.size() - 1] << 8))) {
        log_.write(fmt::format("BFB block {} with bad CRC ignored", seq));
        return;
    }
    // A new request also tells that our last response arrived.
    awaitingAck_ = false;
    stopRetry();
    // Type 0x02 restarts the numbering, so its block is never taken for a repeat below.
    if (block_[0] == 0x02) expectedSeq_ = 0;
    // With 4 expected, a block 3 is one already handled: it is acknowledged but kept from the
    // server, so the request does not run twice.
    if (block_[0] == 0x03 && expectedSeq_ != 0 &&
        seq == static_cast<std::uint8_t>(expectedSeq_ - 1)) {
        log_.write(fmt::format("BFB repeated block {} acknowledged again", seq));
        if (!faults_.irda) sendFrame(0x16, "\x01\xFE");
        return;
    }
    if (seq != expectedSeq_) {
        log_.write(fmt::format("BFB block {} out of sequence (expected {})", seq, expectedSeq_));
    }
    if (!faults_.irda) {
        // With noack=3 the third request is dropped before it is counted or expectedSeq_ moves.
        // The repeat therefore meets the same count, and skippedAck_ is what lets it through.
        if (faults_.noAck && !skippedAck_ && (requestBlocks_ + 1) % faults_.noAck == 0) {
            log_.write(fmt::format("BFB fault: block {} not acknowledged", seq));
            skippedAck_ = true;  // the repeat of this block is taken
            return;
        }
        skippedAck_ = false;
        sendFrame(0x16, "\x01\xFE");
    }
    ++requestBlocks_;
    expectedSeq_ = static_cast<std::uint8_t>(seq + 1);
    const std::size_t len = (std::size_t{block_[3]} << 8) | block_[4];
    const Bytes response = server_.handle(std::span(block_).subspan(5, len));
    pending_.clear();
    // Sequence 0 goes out as type 0x02, the others as 0x03.
    const std::uint8_t type = sendSeq_ == 0 ? 0x02 : 0x03;
    pending_ = {type, static_cast<std::uint8_t>(~type), sendSeq_,
                static_cast<std::uint8_t>(response.size() >> 8),
                static_cast<std::uint8_t>(response.size())};
    pending_.insert(pending_.end(), response.begin(), response.end());
    // The PC always collects two CRC bytes, also when it does not check them.
    const std::uint16_t crc = simCrc16X25(std::span(pending_).subspan(2));
    pending_.push_back(static_cast<std::uint8_t>(crc));
    pending_.push_back(static_cast<std::uint8_t>(crc >> 8));
    sendSeq_ = static_cast<std::uint8_t>(sendSeq_ + 1);
    ++responseBlocks_;
    retries_ = 0;
    sendBlock(true);
}

void BfbMode::writeBlockBytes(const Bytes& block) {
    std::string wire;
    // Each 32 bytes gain a 3-byte header: a 263-byte block becomes 9 frames and 290 bytes, within
    // the 292 reserved.
    wire.reserve(block.size() + block.size() / 10 + 3);
    for (std::size_t i = 0; i < block.size(); i += 32) {
        const std::size_t n = std::min<std::size_t>(32, block.size() - i);
        wire += '\x16';
        wire += static_cast<char>(n);
        wire += static_cast<char>(0x16 ^ n);
        wire.append(reinterpret_cast<const char*>(block.data()) + i, n);
    }
    if (!link_) return;
    if (faults_.slowMs > 0) {
        // A slow line: the block arrives in pieces, each a while after the previous one.
        auto self = weak_from_this();
        const std::size_t pieces = 4;
        // Rounded up so that four pieces cover everything: 290 bytes go out as 73, 73, 73 and 71.
        // With slow=200 they leave after 50, 100, 150 and 200 ms.
        const std::size_t step = (wire.size() + pieces - 1) / pieces;
        for (std::size_t k = 0; k < pieces && k * step < wire.size(); ++k) {
            std::string part = wire.substr(k * step, step);
            loop_.after(std::chrono::milliseconds(faults_.slowMs * static_cast<int>(k + 1) /
                                                  static_cast<int>(pieces)),
                        [self, part] {
                            if (auto me = self.lock(); me && me->link_) me->link_->write(part);
                        });
        }
        return;
    }
    link_->write(wire);
}

void BfbMode::sendBlock(bool first) {
    const long n = responseBlocks_;
    // Faults strike only the first sending, so a repeat goes out intact. When several fall on the
    // same block, loss wins over corruption, and corruption over truncation.
    auto every = [&](int k) { return first && k > 0 && n % k == 0; };
    if (every(faults_.lose)) {
        log_.write(fmt::format("BFB fault: response block {} lost", pending_[2]));
    } else if (every(faults_.crc)) {
        Bytes bad = pending_;
        // Flips bits in the middle of the data, in a copy, so pending_ stays good for the repeat.
        bad[5 + (bad.size() - 7) / 2] ^= 0x5A;
        log_.write(fmt::format("BFB fault: response block {} corrupted", pending_[2]));
        writeBlockBytes(bad);
    } else if (every(faults_.truncate)) {
        log_.write(fmt::format("BFB fault: response block {} truncated", pending_[2]));
        writeBlockBytes(Bytes(pending_.begin(),
                              pending_.begin() + static_cast<std::ptrdiff_t>(pending_.size() / 2)));
    } else {
        writeBlockBytes(pending_);
        if (every(faults_.dup)) {
            log_.write(fmt::format("BFB fault: response block {} duplicated", pending_[2]));
            writeBlockBytes(pending_);
        }
    }
    if (faults_.irda) return;  // nothing is acknowledged
    awaitingAck_ = true;
    armRetry();
}

void BfbMode::armRetry() {
    stopRetry();
    auto self = weak_from_this();
    // The last piece of a slow block leaves slowMs after the call, so that time is added to the
    // wait. The weak pointer lets the timer find the object gone.
    retryTimer_ = loop_.after(std::chrono::milliseconds(faults_.retryMs + faults_.slowMs), [self] {
        auto me = self.lock();
        if (!me) return;
        me->retryTimer_ = 0;
        // Eight repeats at most; sendBlock arms the timer for the next one.
        if (!me->awaitingAck_ || ++me->retries_ > 8) return;
        me->log_.write(fmt::format("BFB response block {} sent again", me->pending_[2]));
        me->sendBlock(false);
    });
}

void BfbMode::stopRetry() {
    // Timer ids start at 1, so 0 can stand for no timer.
    if (retryTimer_) loop_.cancel(retryTimer_);
    retryTimer_ = 0;
}

}  // namespace fonexor::phonesim
