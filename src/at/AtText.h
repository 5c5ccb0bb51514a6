#pragma once
// Text primitives the AT feature operations parse replies with. They work on explicit lengths
// (string_view), never past the bytes that arrived.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fonexor {

// True when `text` occurs anywhere in `data`.
bool ContainsText(std::string_view data, std::string_view text);

// The phone error number of the reply's final error line ("+CME ERROR: n", "+CMS ERROR: n" with
// message-service 1/21 as 769/770, bare "ERROR" as 0); -1 (no error) when there is none. Lines
// before it (data, unsolicited results, an echo) do not disturb the parse.
int32_t ParsePhoneErrorCode(std::string_view reply);

// Removes unsolicited result lines ("RING", "+CMTI: ...", "+CREG: ...", and the two-line
// "+CMT:"/"+CDS:"/"+CBM:" with their PDU) that are complete and start at or after `from` (a line
// start). A line whose prefix is `ownPrefix` is the command's own answer and stays ("+CREG:"
// after "AT+CREG?"). Returns the offset of the first line not yet complete (the next `from`).
size_t StripUnsolicited(std::string& data, size_t from, std::string_view ownPrefix);

// The information-line prefix a command's answer starts with: "AT+CGMM" -> "+CGMM:",
// "AT^SBNR=?" -> "^SBNR:"; empty for commands without one ("ATE0").
std::string ResponsePrefixOf(std::string_view command);

// Skips past the first occurrence of `start` (none: empty result) and copies up to `stop` or the
// end, at most 128 characters.
std::string ExtractField(std::string_view text, char start, char stop);
// The same from `cursor`; leaves the cursor on the stop character (or the end), so repeated
// calls walk a list of fields.
std::string ExtractFieldAt(std::string_view text, size_t& cursor, char start, char stop);

// The first payload line: skip past the first line feed (to the end when there is none), skip
// carriage returns and line feeds, cut at the next CR or LF. Works for an echoed command and a
// reply starting with "\r\n". nullopt when nothing remains.
std::optional<std::string_view> FirstResponseLine(std::string_view reply);

// The first information line of a complete reply: like FirstResponseLine, but a final result
// line ("OK", "ERROR", ...) is no information, so a bare "\r\nOK\r\n" gives nullopt instead of
// the text "OK".
std::optional<std::string_view> FirstInformationLine(std::string_view reply);

// A command line or reply with PINs, PUKs and passwords replaced by '*', for traces.
std::string MaskSecrets(std::string_view bytes);

}  // namespace fonexor
