#pragma once
// Parsers of the identification and status answers. Naming: parse<Command><Form>, Form being
// the AT form answered: Exec (AT+X), Read (AT+X?), Test (AT+X=?). Each takes the information
// line (or the whole reply where noted) and returns nullopt when the value is not there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fonexor {

// "+CBC: 0,75" -> 75 (the charge is the number after the first comma).
std::optional<int32_t> parseCbcExec(std::string_view line);

struct SignalQuality {
    int32_t level = 0;  // rssi x 3, 0 for "no value" (99)
    int32_t ber = 0;    // as sent; 99 is "no value"
};
// "+CSQ: 20,0" -> {60, 0}. A missing field leaves its 0.
SignalQuality parseCsqExec(std::string_view line);

// "+COPS: 0,2,\"26201\"" -> "26201"; nullopt when no operator is named.
std::optional<std::string> parseCopsRead(std::string_view line);

// "+CCLK: \"24/05/17,14:03:00\"" -> "24/05/17,14:03:00".
std::optional<std::string> parseCclkRead(std::string_view line);

// A clock text the phone takes: "yy/MM/dd,hh:mm:ss" with an optional "+zz"/"-zz" zone.
bool IsValidClockText(std::string_view text);

struct IndexRange {
    int32_t min = 0;
    int32_t max = 0;
};
// "^SRTC: (0-41),(0-4)": the first range for ringing tones, the second for volumes.
std::optional<IndexRange> parseSrtcTest(std::string_view reply, bool volume);
// "^SBNR: (\"bmp\",(0-1)),...,(\"vcs\",(0-99))": the appointment range; a minimum 0 is 1.
std::optional<IndexRange> parseSbnrTestVcs(std::string_view reply);
// "+CPMS: \"MT\",5,20,...": the first memory's total (the third comma-separated token).
std::optional<int32_t> parseCpmsReadTotal(std::string_view reply);

}  // namespace fonexor
