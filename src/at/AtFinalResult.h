#pragma once
// Recognition of AT final result codes in a reply that is still arriving.
//
// Only whole lines count: "OK", "ERROR", "+CME ERROR: n" and "+CMS ERROR: n" end a reply when they
// stand alone on a line (terminated by CR or LF), so the word ERROR inside a phonebook name or a
// message never ends a read, however the serial chunks happen to break.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fonexor {

enum class AtFinalState {
    NotYet,    // no final line yet; keep reading
    Response,  // the expected final text (or, when none was expected, any data) arrived
    Error,     // an error final line arrived; see AtFinal::phoneError
};

struct AtFinal {
    AtFinalState state = AtFinalState::NotYet;
    // Phone error number of an Error: the +CME/+CMS code (message-service 1 and 21 renumbered to
    // 769 and 770), 0 for a bare "ERROR" or a code that is not a number.
    int32_t phoneError = 0;
    // Offset just past the final line (or the whole data for a Response without expected text).
    size_t end = 0;
    // Start of the first line that was not complete; pass it as `from` when more data arrived, so
    // a reply that trickles in is not scanned again from its start.
    size_t resume = 0;
};

// Decides whether `data` (everything received for one command so far) is complete.
//
// `expected` is the caller's final text in the channel's convention: "OK\r" means a line that is
// exactly "OK"; a text without a trailing CR ("> ", "CONNECT") must start a line and is complete as
// soon as it has arrived (a prompt has no line end). A null `expected` accepts any non-empty data.
// The first line that is either the expected text or an error final line decides.
AtFinal RecogniseFinal(std::string_view data, const char* expected, size_t from = 0);

// The phone error number of the first error final line in `data`; -1 when there is none.
int32_t ParseFinalErrorCode(std::string_view data);

// True when `line` (without its line end) is one of the final result lines "OK", "ERROR",
// "+CME ERROR: ..." or "+CMS ERROR: ...".
bool IsFinalResultLine(std::string_view line);

}  // namespace fonexor
