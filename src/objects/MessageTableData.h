#pragma once

#include <cstddef>
#include <cstdint>

namespace fonexor::detail {

// One text of the compiled-in string tables (UTF-8). Language 0 is the language-neutral table.
struct MessageTableEntry {
    std::uint16_t language;
    std::uint16_t id;
    const char* text;
};

extern const MessageTableEntry kMessageTableEntries[];
extern const std::size_t kMessageTableEntryCount;

}  // namespace fonexor::detail
