#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace fonexor::phonesim {

// How the phone misbehaves, set from the command line (--fault "...") or the control socket.
// The text commands (one per line):
//   silence on|off            answer nothing at all
//   ring <offset>[,<offset>]  insert "\r\nRING\r\n" at these byte offsets of every reply; ring off
//   split <bytes> <ms>        write replies in chunks of <bytes>, <ms> apart; split off
//   split at <off>[,<off>] <ms>  cut replies at these byte offsets, <ms> between the pieces
//   delay <ms> [<pattern>]    wait before each reply (or only before replies to matching
//                             commands); delay off
//   error <pattern> cme <n>|cms <n>|error [times]
//                             forced final result for commands matching the glob pattern
//                             (matched against the command without "AT", e.g. "+CPBR=*"); error
//                             clear
//   urc <line>                one unsolicited line before the next reply
//   urc every <line>          an unsolicited line before every reply; urc off
//   stall <bytes>             after <bytes> more reply bytes the phone goes silent
//   speeds <baud>,<baud>...   the speeds the phone answers at; speeds any
//   wrongspeed silent|garbage what a command at another speed gets: nothing, or the noise a
//                             UART sends when the rates differ
//   log replies|commands      also log what the phone sends ("TX ..."), or only what it gets
//   clear                     every fault off (speeds and logging stay)
struct ForcedError {
    std::string pattern;
    enum class Kind { Error, Cme, Cms } kind = Kind::Error;
    int code = 0;
    int remaining = -1;  // -1: for ever
};

struct Faults {
    bool silent = false;
    std::vector<std::size_t> ringOffsets;
    std::size_t splitBytes = 0;
    std::vector<std::size_t> splitOffsets;
    std::chrono::milliseconds splitDelay{0};
    std::chrono::milliseconds replyDelay{0};
    std::vector<std::pair<std::string, std::chrono::milliseconds>> commandDelays;
    std::vector<ForcedError> errors;
    std::deque<std::string> urcOnce;
    std::vector<std::string> urcEvery;
    long long stallAfter = -1;  // consumed by the simulator when set
    std::vector<int> speeds;    // empty: any speed
    bool logReplies = false;
    bool garbageAtWrongSpeed = false;

    // Applies one text command; returns an empty string or the reason it was refused.
    std::string configure(const std::string& command);
    bool acceptsSpeed(int baud) const;
};

std::vector<int> parseSpeedList(const std::string& text, bool* ok);

}  // namespace fonexor::phonesim
