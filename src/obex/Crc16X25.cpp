/*
 * Computes the reflected CRC-16 bytewise, using a 256-entry table built at compile time.
 */
#include "obex/Crc16X25.h"

#include <array>

namespace fonexor {
namespace {

// Each entry is its index after eight shift steps; index 1 gives 0x1189.
constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t v = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            v = (v & 1) ? static_cast<std::uint16_t>((v >> 1) ^ 0x8408)
                        : static_cast<std::uint16_t>(v >> 1);
        }
        table[i] = v;
    }
    return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

// Passing the returned register back in continues the sum over further bytes.
std::uint16_t Crc16X25Update(std::uint16_t reg, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        reg = static_cast<std::uint16_t>((reg >> 8) ^ kTable[(reg ^ b) & 0xFF]);
    }
    return reg;
}

}  // namespace fonexor
