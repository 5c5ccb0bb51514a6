/*
 * Splits a fault list at its commas and hands each item to a visitor, stopping at the first
 * refusal.
 */
#include "FaultList.h"

#include <algorithm>
#include <exception>

namespace fonexor::phonesim {

std::string ForEachFaultItem(const std::string& list, const FaultItemVisitor& visit) {
    std::size_t pos = 0;
    while (pos < list.size()) {
        // For "crc=3,irda" the first item ends at 5 and the next starts at 6. With no further
        // comma, the size of the list ends the item.
        const std::size_t end = std::min(list.find(',', pos), list.size());
        const std::string item = list.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = item.find('=');
        std::optional<std::string> value;
        if (eq != std::string::npos) value = item.substr(eq + 1);
        try {
            std::string why = visit(item.substr(0, eq), value);
            if (!why.empty()) return why;
        } catch (const std::exception&) {
            return "bad value in " + item;
        }
    }
    return {};
}

}  // namespace fonexor::phonesim
