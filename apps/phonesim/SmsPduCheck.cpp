/*
 * Checks the hex text of a short message by walking over its fields and making sure they end
 * exactly where the text does. checkPdu decodes the hex, skips the service-centre part and moves a
 * position through the rest, with userDataOctets giving the size of the final text. Nothing is
 * kept between calls.
 */
#include "SmsPduCheck.h"

#include <vector>

namespace fonexor::phonesim {

namespace {

std::optional<std::vector<unsigned char>> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

// Octets the user data takes for `udl` under the data coding scheme `dcs` (23.038).
std::size_t userDataOctets(unsigned dcs, unsigned udl) {
    // Coding groups not named below count as 7-bit.
    bool sevenBit = true;
    if ((dcs & 0xC0) == 0x00)
        sevenBit = ((dcs >> 2) & 3) == 0;
    else if ((dcs & 0xF0) == 0xF0)
        sevenBit = (dcs & 0x04) == 0;
    else if ((dcs & 0xF0) == 0xE0)
        sevenBit = false;
    // Packed septets are rounded up to whole octets: 160 characters take (1120 + 7) / 8 = 140.
    return sevenBit ? (udl * 7 + 7) / 8 : udl;
}

}  // namespace

std::optional<PduInfo> checkPdu(std::string_view hex) {
    auto bytes = fromHex(hex);
    if (!bytes || bytes->empty()) return std::nullopt;
    const auto& b = *bytes;
    PduInfo info;
    info.smscOctets = 1 + b[0];
    if (b[0] > 11 || info.smscOctets >= b.size()) return std::nullopt;
    std::size_t p = info.smscOctets;
    info.tpduOctets = b.size() - info.smscOctets;
    auto need = [&](std::size_t n) { return p + n <= b.size(); };

    unsigned first = b[p++];
    info.messageType = static_cast<int>(first & 3);
    if (info.messageType == 1) {
        if (!need(1)) return std::nullopt;
        ++p;  // TP-MR
    } else if (info.messageType != 0) {
        return std::nullopt;
    }
    if (!need(2)) return std::nullopt;
    unsigned digits = b[p];
    if (digits > 20) return std::nullopt;
    // Length and type octets, then two digits to an octet: 11 digits take 2 + 6 = 8.
    p += 2 + (digits + 1) / 2;
    if (!need(2)) return std::nullopt;
    unsigned dcs = b[p + 1];
    p += 2;  // TP-PID, TP-DCS
    if (info.messageType == 0) {
        p += 7;  // TP-SCTS
    } else {
        unsigned vpf = (first >> 3) & 3;
        // Format 2 has a one-octet validity period, 0 has none, the others take seven. Running
        // past the end is caught by the next need().
        p += vpf == 2 ? 1 : vpf == 0 ? 0 : 7;
    }
    if (!need(1)) return std::nullopt;
    unsigned udl = b[p++];
    std::size_t octets = userDataOctets(dcs, udl);
    if (octets > 140 || p + octets != b.size()) return std::nullopt;
    return info;
}

}  // namespace fonexor::phonesim
