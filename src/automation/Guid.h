#pragma once
// 128-bit identifiers of interfaces, classes and error sources, in the registry text form
// "{6B29FC40-CA47-1067-B31D-00DD010662DA}".

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fonexor {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    constexpr auto operator<=>(const Guid&) const = default;
    constexpr bool IsNull() const { return *this == Guid{}; }

    // Upper-case hex with braces.
    std::string ToString() const;
    // With or without braces, any case. Empty on a malformed text.
    static constexpr std::optional<Guid> Parse(std::string_view text);
    // For constants: a malformed literal fails to compile in a constexpr context.
    static constexpr Guid FromString(std::string_view text) {
        auto g = Parse(text);
        if (!g) throw std::invalid_argument("malformed GUID");
        return *g;
    }
    // A new random (version 4) identifier.
    static Guid Generate();
};

constexpr std::optional<Guid> Guid::Parse(std::string_view s) {
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
        return std::nullopt;
    }
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    uint8_t bytes[16] = {};
    size_t n = 0;
    int pending = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        int d = hex(s[i]);
        if (d < 0) return std::nullopt;
        if (pending < 0) {
            pending = d;
        } else {
            bytes[n++] = static_cast<uint8_t>(pending * 16 + d);
            pending = -1;
        }
    }
    if (n != 16) return std::nullopt;
    Guid g;
    g.data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
              static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    g.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (size_t i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
    return g;
}

constexpr Guid GUID_NULL{};

}  // namespace fonexor
