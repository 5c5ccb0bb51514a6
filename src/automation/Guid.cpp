/*
 * Formats identifiers as text and generates random ones from a generator seeded once per thread,
 * so no lock is needed.
 */
#include "automation/Guid.h"

#include <fmt/format.h>

#include <random>

namespace fonexor {

std::string Guid::ToString() const {
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                       data1, data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4],
                       data4[5], data4[6], data4[7]);
}

Guid Guid::Generate() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t a = rng(), b = rng();
    Guid g;
    g.data1 = static_cast<uint32_t>(a >> 32);
    g.data2 = static_cast<uint16_t>(a >> 16);
    // Keeps 12 random bits under version nibble 4: 0x0ABC becomes 0x4ABC.
    g.data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
    // Sets the top two bits to 10, the standard variant, giving 0x80..0xBF.
    g.data4[0] = static_cast<uint8_t>((g.data4[0] & 0x3F) | 0x80);
    return g;
}

}  // namespace fonexor
