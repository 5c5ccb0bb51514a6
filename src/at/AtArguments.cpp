/*
 * Decides whether caller text may go into an AT command line, and reads the number that opens a
 * reply field. The checks hold no state and do not alter the text; the caller has to ask before it
 * builds the command.
 */
#include "at/AtArguments.h"

#include <algorithm>
#include <charconv>

namespace fonexor {

namespace {

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsDialString(std::string_view number) {
    // The plus goes before the length test, so "+" alone fails and 40 characters may follow it.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty() || number.size() > 40) return false;
    return std::all_of(number.begin(), number.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == 'p' || c == 'P' || c == 'w' ||
               c == 'W' || c == ',';
    });
}

bool IsPin(std::string_view pin) {
    return pin.size() >= 4 && pin.size() <= 8 && AllDigits(pin);
}

bool IsPuk(std::string_view puk) {
    return puk.size() == 8 && AllDigits(puk);
}

bool IsPhonebookName(std::u16string_view name) {
    return std::none_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

std::optional<int32_t> ReplyNumber(std::string_view field) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    int32_t value = 0;
    // A minus sign is accepted, a plus is not: "12,5" gives 12.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end == field.data()) return std::nullopt;
    return value;
}

}  // namespace fonexor
