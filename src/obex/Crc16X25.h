#pragma once
// CRC-16/X.25, the frame check sequence of RFC 1662, as used by the BFB secured blocks.

#include <cstddef>
#include <cstdint>
#include <span>

namespace fonexor {

inline constexpr std::uint16_t kCrc16X25Init = 0xFFFF;
// Register value after running over data followed by its own (low byte first) CRC.
inline constexpr std::uint16_t kCrc16X25GoodResidue = 0xF0B8;

// Runs the reflected register (polynomial 0x8408) over the bytes, without final complement.
std::uint16_t Crc16X25Update(std::uint16_t reg, std::span<const std::uint8_t> bytes);

// The transmitted CRC: register from 0xFFFF over the bytes, complemented.
inline std::uint16_t CalcCRC(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>(~Crc16X25Update(kCrc16X25Init, bytes));
}

// True when bytes (data plus its CRC, low byte first) check out.
inline bool CheckCRC(std::span<const std::uint8_t> bytesWithCrc) {
    return Crc16X25Update(kCrc16X25Init, bytesWithCrc) == kCrc16X25GoodResidue;
}

}  // namespace fonexor
