// fonexorctl pdu: decode and encode SMS PDUs offline, without a server or phone.

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CommandRegistry.h"
#include "at/CGsmConverter.h"
#include "at/ShortMessage.h"
#include "automation/Bstr.h"
#include "automation/CodeNames.h"

namespace fonexor::ctl {
namespace {

constexpr const char* kUsage =
    "decode [--status N] [HEX...] (one PDU or +CMGL/+CMGR/+CMT block per line on stdin when no HEX)"
    " | encode --to NUMBER --text TEXT [--smsc NUMBER] [--validity DURATION]";

const char* KindName(SmsKind kind) {
    switch (kind) {
        case SmsKind::Deliver:
            return "deliver";
        case SmsKind::Submit:
            return "submit";
        case SmsKind::StatusReport:
            return "status-report";
        case SmsKind::Command:
            return "command";
        case SmsKind::None:
            break;
    }
    return "empty";
}

const char* TypeOfNumberName(int32_t ton) {
    static const char* const kNames[] = {"unknown",    "international", "national",    "network",
                                         "subscriber", "alphanumeric",  "abbreviated", "reserved"};
    // The type is a three-bit field; the mask keeps the index within the eight names.
    return kNames[ton & 0x07];
}

const char* CodingName(const SmsCodingInfo& c) {
    // Compression is tested first, so a compressed message is shown as such whatever its alphabet.
    if (c.compressed) return "compressed";
    switch (c.coding) {
        case SmsCoding::Gsm7:
            return "gsm7";
        case SmsCoding::Eight:
            return "8bit";
        case SmsCoding::Ucs2:
            return "ucs2";
    }
    return "?";
}

// Years have two digits: 96 to 99 mean 1996 to 1999, lower ones 2000 onwards. The zone counts
// quarter hours with its sign held apart, so 8 with a negative sign gives 120 minutes and prints
// as -02:00.
std::string TimeText(const SmsTime& t) {
    const int32_t year = t.year < 96 ? 2000 + t.year : 1900 + t.year;
    const int32_t minutes = t.zone * 15;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", year, t.month, t.day,
                       t.hour, t.minute, t.second, t.zoneSign < 0 ? '-' : '+', minutes / 60,
                       minutes % 60);
}

// The largest unit that is set wins: weeks, then days, then the minutes of both smaller units
// added up. 24 units of 5 minutes print as "2h", 18 units as "90m".
std::string ValidityText(const SmsValidity& v) {
    if (v.weeks) return fmt::format("{}w", v.weeks);
    if (v.days) return fmt::format("{}d", v.days);
    const int32_t minutes = v.units5 * 5 + v.units30 * 30;
    if (minutes % 60 == 0) return fmt::format("{}h", minutes / 60);
    return fmt::format("{}m", minutes);
}

// Type 5 is alphanumeric, so the "digits" are really text in the codec's character set and must be
// converted. Type 1 is international and gets its "+" back. No digits give null, not an empty
// string.
Json Number(const std::string& digits, int32_t ton) {
    if (digits.empty()) return nullptr;
    if (ton == 5) return Utf16ToUtf8(CodecTextToUtf16(digits));
    return (ton == 1 ? "+" : "") + digits;
}

// The fields of one decoded message, in the order people read them.
Json Describe(const ShortMessage& msg) {
    const SmsPdu& p = msg.Pdu();
    Json o = Json::object();
    o["type"] = KindName(p.kind);
    if (p.index) o["index"] = p.index;
    o["smsc"] = Number(p.smscDigits, p.smscTypeOfNumber);
    if (!p.smscDigits.empty()) o["smsc_type"] = TypeOfNumberName(p.smscTypeOfNumber);
    // An empty record has no address or content, so nothing below applies to it.
    if (p.kind == SmsKind::None) return o;
    if (p.kind != SmsKind::Deliver) o["reference"] = p.messageReference;
    o["number"] = Number(p.addressDigits, p.addressTypeOfNumber);
    // Rebuilds the address type octet from its parts: type 1 with numbering plan 1 gives 0x80 |
    // 0x10 | 0x01, shown as "international (0x91)".
    o["number_type"] = fmt::format("{} (0x{:02X})", TypeOfNumberName(p.addressTypeOfNumber),
                                   0x80 | (p.addressTypeOfNumber << 4) | p.addressNumberingPlan);
    if (p.kind == SmsKind::Deliver || p.kind == SmsKind::StatusReport)
        o["timestamp"] = TimeText(p.time);
    // Status reports and commands return early, before the coding and text fields that only
    // deliver and submit messages show.
    if (p.kind == SmsKind::StatusReport) {
        o["discharge"] = TimeText(p.dischargeTime);
        o["status"] = p.reportStatus;
        return o;
    }
    if (p.kind == SmsKind::Command) {
        o["command_type"] = p.commandType;
        o["message_number"] = p.messageNumber;
        return o;
    }
    if (p.kind == SmsKind::Submit) {
        switch (p.validityFormat) {
            case kValidityRelative:
                o["validity"] = ValidityText(p.validity);
                break;
            case kValidityAbsolute:
                // For a submit message the time field holds the moment of expiry; for a deliver it
                // is the timestamp shown above.
                o["validity"] = TimeText(p.time);
                break;
            case kValidityEnhanced:
                o["validity"] = "enhanced";
                break;
            default:
                o["validity"] = nullptr;
        }
    }
    const SmsCodingInfo coding = DecodeDataCoding(p.dataCodingScheme);
    o["pid"] = p.protocolId;
    o["coding"] = CodingName(coding);
    // A negative class means that the coding scheme names none, which is shown as null.
    o["class"] = coding.messageClass < 0 ? Json() : Json(coding.messageClass);
    // A negative reference marks a message that is not part of a series. The test is not for zero,
    // because 0 is a usable reference.
    if (p.concatReference >= 0) {
        o["concat_reference"] = p.concatReference;
        o["concat_part"] = p.concatPart;
        o["concat_total"] = p.concatTotal;
    }
    o["length"] = p.userDataLength;
    o["text"] = Utf16ToUtf8(msg.GetText());
    return o;
}

std::string HumanBlock(const Json& o) {
    // The longest key sets the label column for this block alone, so blocks of different kinds may
    // align differently.
    size_t width = 0;
    for (const auto& [key, value] : o.items()) width = std::max(width, key.size());
    std::string s;
    for (const auto& [key, value] : o.items()) {
        std::string v = value.is_string() ? value.get<std::string>()
                        : value.is_null() ? "-"
                        : value.is_object()
                            ? value.value("message", "") + " [" + value.value("code", "") + " " +
                                  value.value("name", "") + "]"
                            : value.dump();
        s += fmt::format("{:<{}}  {}\n", key + ":", width + 1, v);
    }
    return s;
}

// An absent option stays nullopt, which differs from an empty value. That lets each verb refuse
// the options that belong to the other.
struct PduOptions {
    std::optional<std::string> status, to, text, smsc, validity;
};

// Decodes every input even if some fail: a bad PDU leaves an error entry in its place in the list,
// and only the exit code at the end tells that something went wrong.
int RunDecode(CommandContext& ctx, const PduOptions& opt, std::vector<std::string> inputs) {
    if (opt.to || opt.text || opt.smsc || opt.validity)
        throw UsageError("--to, --text, --smsc and --validity belong to encode");
    // -1 stands for "no status given" when passed on to FromPdu.
    int32_t status = -1;
    if (opt.status) {
        const std::string& s = *opt.status;
        if (s.size() != 1 || s[0] < '0' || s[0] > '3') throw UsageError("--status takes 0 to 3");
        status = s[0] - '0';
    }
    if (inputs.empty()) {
        // One PDU per line; a +CMGL/+CMGR/+CMT header line goes with the line after it.
        std::string line, header;
        // Blank lines are skipped without losing a pending header. Of two headers in a row the
        // later one counts, and a header with no line after it is dropped.
        while (std::getline(std::cin, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line.empty()) continue;
            if (line.rfind("+CM", 0) == 0) {
                header = line;
                continue;
            }
            // Header and PDU are joined with the line ends of a modem's reply, the form handed to
            // FromReply below.
            inputs.push_back(header.empty() ? line : header + "\r\n" + line + "\r\n");
            header.clear();
        }
    }
    if (inputs.empty()) throw UsageError("no PDU given");

    const CGsmConverter converter;
    Json messages = Json::array();
    bool failed = false;
    for (const std::string& input : inputs) {
        ShortMessage msg;
        // The prefix decides the parser. Input with a header goes to FromReply, which is not given
        // --status.
        const HRESULT hr = input.rfind("+CM", 0) == 0 ? msg.FromReply(input, converter)
                                                      : msg.FromPdu(input, converter, status);
        if (FAILED(hr)) {
            failed = true;
            const char* name = CodeName(hr);
            messages.push_back({{"pdu", input},
                                {"error",
                                 {{"message", "not a valid PDU"},
                                  {"code", fmt::format("{:#010x}", static_cast<uint32_t>(hr))},
                                  {"name", name ? Json(name) : Json()}}}});
            continue;
        }
        messages.push_back(Describe(msg));
    }
    if (ctx.out.IsJson()) {
        ctx.out.Field("messages", std::move(messages));
    } else {
        std::string all;
        for (size_t i = 0; i < messages.size(); ++i)
            all += (i ? "\n" : "") + HumanBlock(messages[i]);
        // Each block ends in a newline and Text adds one of its own. The string cannot be empty
        // here, since there is at least one input and each input yields an entry.
        all.pop_back();
        ctx.out.Text("messages", all);
    }
    return failed ? kExitFailure : kExitOk;
}

// "90m", "1h30m", "2d", "5w": the period in 5-minute units, rounded up.
int32_t ParseDuration(const std::string& text) {
    // Sums number and unit pairs: "1h30m" is 60 + 30 = 90 minutes, which gives 18 units.
    int64_t minutes = 0;
    size_t i = 0;
    if (text.empty()) throw UsageError("empty --validity");
    while (i < text.size()) {
        int64_t n = 0;
        size_t digits = 0;
        // At most seven digits are read, which keeps the products far inside 64 bits. An eighth
        // digit lands in the switch as a unit and is refused.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 7) {
            n = n * 10 + (text[i++] - '0');
            ++digits;
        }
        // Catches a missing number, as in "h", and a missing unit, as in "90".
        if (digits == 0 || i >= text.size())
            throw UsageError("--validity takes a duration such as 30m, 12h, 2d or 5w");
        switch (text[i++]) {
            case 'm':
                minutes += n;
                break;
            case 'h':
                minutes += n * 60;
                break;
            case 'd':
                minutes += n * 1440;
                break;
            case 'w':
                minutes += n * 10080;
                break;
            default:
                throw UsageError("--validity takes a duration such as 30m, 12h, 2d or 5w");
        }
    }
    // Beyond 63 weeks every period is the longest the octet holds.
    constexpr int64_t kMax = int64_t{63} * 10080 + 5;
    // Adding 4 before dividing rounds up: 7 minutes become 11 / 5 = 2 units. The cap is applied
    // first, so "70w" ends at 127009 units, one more than 63 weeks, and the result fits 32 bits.
    return static_cast<int32_t>((std::min(minutes, kMax) + 4) / 5);
}

int RunEncode(CommandContext& ctx, const PduOptions& opt, const std::vector<std::string>& rest) {
    const auto& [status, to, text, smsc, validity] = opt;
    if (status) throw UsageError("--status belongs to decode");
    if (!rest.empty()) throw UsageError("too many arguments");
    if (!to || !text) throw UsageError("encode needs --to and --text");

    ShortMessage msg;
    if (FAILED(msg.SetDestination(*to)))
        throw UsageError("'" + *to + "' is not a phone number (digits, * and #, optionally +)");
    if (smsc && FAILED(msg.SetServiceCentre(*smsc)))
        throw UsageError("'" + *smsc + "' is not a service centre number");
    // The whole period is passed in 5-minute units, with the other parts zero. Without --validity
    // the message keeps its default.
    if (validity) msg.SetValidity(ParseDuration(*validity), 0, 0, 0);
    // The command line is UTF-8, but SetText is given Windows-1252. The test for empty text is
    // made after the conversion, on what would really be encoded.
    const std::string pcText = Bstr::FromUtf8(*text).To1252();
    if (pcText.empty()) throw UsageError("the text is empty");
    if (FAILED(msg.SetText(pcText)))
        throw UsageError("the text needs more than 160 GSM characters");
    std::string pdu;
    const HRESULT hr = msg.BuildSubmit(pdu);
    // The arguments were accepted by now, so this counts as a failure with exit code 1, not as bad
    // usage.
    if (FAILED(hr)) throw CommandFailure("the message cannot be encoded", hr);

    // What the recipient will read, after transliteration.
    ShortMessage back;
    // The finished PDU is decoded again, so the validity and text shown below come from what it
    // carries, not from what was typed.
    back.FromPdu(pdu, CGsmConverter{}, 2);
    ctx.out.Field("pdu", pdu);
    // AT+CMGS in PDU mode expects this octet count, which leaves out the service centre address at
    // the front of the PDU. Half the length of the hex string would be too much.
    ctx.out.Field("tpdu_length", msg.GetTpduLength());
    ctx.out.Field("command", fmt::format("AT+CMGS={}", msg.GetTpduLength()));
    ctx.out.Field("septets", msg.Pdu().userDataLength);
    ctx.out.Field("validity", ValidityText(back.Pdu().validity));
    ctx.out.Field("text", Utf16ToUtf8(back.GetText()));
    return kExitOk;
}

int Run(CommandContext& ctx) {
    PduOptions opt;
    // All options are taken out before the verb is known, so one used with the wrong verb gets a
    // message of its own instead of "unknown option".
    opt.status = ctx.args.Option("--status");
    opt.to = ctx.args.Option("--to");
    opt.text = ctx.args.Option("--text");
    opt.smsc = ctx.args.Option("--smsc");
    opt.validity = ctx.args.Option("--validity");
    // No upper limit, as decode takes any number of PDUs; encode refuses extra words itself.
    auto words = ctx.args.Positionals(1, SIZE_MAX);
    // A copy, not a reference, because the erase below shifts the next word into this place.
    const std::string verb = words.front();
    words.erase(words.begin());
    if (verb == "decode") return RunDecode(ctx, opt, std::move(words));
    if (verb == "encode") return RunEncode(ctx, opt, words);
    throw UsageError("unknown pdu command '" + verb + "'");
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(pdu, "pdu", "decode or encode SMS PDUs offline", fonexor::ctl::kUsage,
                   fonexor::ctl::Run)
