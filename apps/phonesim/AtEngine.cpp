/*
 * Takes the bytes arriving on the pty in one of three states: gathering a command line, collecting
 * data after a prompt, or passing everything to a byte mode. A finished line is parsed as a whole,
 * then its commands run in order until one ends in something other than OK. The collected output
 * is shaped by the session's echo, verbose, quiet and CMEE settings and leaves through emit, which
 * works in delays, splits and rings from the shared Faults. Handlers must be registered before
 * their commands arrive, since an unknown name is answered with an error.
 */
#include "AtEngine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace fonexor::phonesim {

namespace {

constexpr std::size_t kMaxLine = 4096;
constexpr char kCtrlZ = 0x1a;
constexpr char kEsc = 0x1b;
constexpr char kBackspace = 0x08;

// Keeps the length, so a position found in the result is also valid in the original; maskSecrets
// and handleLine rely on that. The cast to unsigned char is needed because std::toupper is
// undefined for negative values.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Secrets never reach the log in the clear, not even the phone's: every quoted parameter of
// the password commands is masked, except the facility name that leads +CPWD and +CLCK.
std::string maskSecrets(const std::string& line) {
    std::string u = upper(line);
    static const struct {
        const char* name;
        int keep;  // leading quoted parameters left readable
    } secretCommands[] = {{"+CPIN", 0}, {"+CPWD", 1}, {"+CLCK", 1}};
    for (const auto& command : secretCommands) {
        auto at = u.find(command.name);
        if (at == std::string::npos) continue;
        std::string out = line;
        // The quotes stay and only the characters between them are replaced:
        // +CPWD="SC","1234","5678" is logged as +CPWD="SC","****","****", since the first quoted
        // parameter is within keep. A quote that is never closed masks to the end of the line.
        bool inQuote = false;
        int quoted = 0;
        for (std::size_t i = at; i < out.size(); ++i) {
            if (out[i] == '"') {
                if (!inQuote) ++quoted;
                inQuote = !inQuote;
            } else if (inQuote && quoted > command.keep) {
                out[i] = '*';
            }
        }
        return out;
    }
    return line;
}

// Text of +CME ERROR in verbose mode (AT+CMEE=2).
const char* cmeText(int code) {
    switch (code) {
        case 3:
            return "operation not allowed";
        case 4:
            return "operation not supported";
        case 10:
            return "SIM not inserted";
        case 11:
            return "SIM PIN required";
        case 12:
            return "SIM PUK required";
        case 16:
            return "incorrect password";
        case 17:
            return "SIM PIN2 required";
        case 18:
            return "SIM PUK2 required";
        case 20:
            return "memory full";
        case 21:
            return "invalid index";
        case 22:
            return "not found";
        case 24:
            return "text string too long";
        case 26:
            return "dial string too long";
        case 50:
            return "incorrect parameters";
        case 100:
            return "unknown";
        default:
            // A code without a text makes shapeFinal fall back to the number.
            return nullptr;
    }
}

}  // namespace

AtResult AtResult::ok(std::vector<std::string> lines) {
    AtResult r;
    r.lines = std::move(lines);
    return r;
}
AtResult AtResult::error() {
    AtResult r;
    r.final = Final::Error;
    return r;
}
AtResult AtResult::cme(int code) {
    AtResult r;
    r.final = Final::Cme;
    r.code = code;
    return r;
}
AtResult AtResult::cms(int code) {
    AtResult r;
    r.final = Final::Cms;
    r.code = code;
    return r;
}
AtResult AtResult::prompt(DataHandler handler) {
    AtResult r;
    r.final = Final::Prompt;
    r.onData = std::move(handler);
    return r;
}
AtResult AtResult::switchMode(std::shared_ptr<ByteMode> mode, std::vector<std::string> lines) {
    AtResult r;
    r.final = Final::Mode;
    r.mode = std::move(mode);
    r.lines = std::move(lines);
    return r;
}

// Matches without recursion by going back only to the latest star. For "A*1" against "A21", the
// star first takes nothing, 2 fails against 1, the star then takes the 2 and the 1 matches. Both
// ends are anchored, so "+CMGS" does not match "+CMGS=5".
bool globMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    auto eq = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    };
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || eq(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers where the star stands and where its share of the text begins, at first
            // with no characters in it.
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the star swallows one more character and matching resumes just behind
            // it.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

AtEngine::AtEngine(PtyLink& pty, SimLog& log, Faults& faults)
    : pty_(pty), log_(log), faults_(faults) {
    registerSessionCommands();
}

void AtEngine::add(const std::string& name, AtHandler handler) {
    // A later registration under the same name replaces the earlier one, built-in commands
    // included. Names are stored in upper case because parseLine produces them that way.
    handlers_[upper(name)] = std::move(handler);
}

// Restores the session defaults and throws away a half-entered line or data block. Registered
// handlers and hooks stay, and so does mode_, which is ended by returnToAt or onPeerClosed.
void AtEngine::resetSession() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    cmee_ = 0;
    // These registers are kept for setting and reading back; onBytes compares with fixed
    // characters, so writing S3 does not change the line terminator.
    sregs_ = {{3, 13}, {4, 10}, {5, 8}};
    line_.clear();
    overflow_ = false;
    dataHandler_ = nullptr;
    data_.clear();
    for (auto& hook : resetHooks_) hook();
}

void AtEngine::registerSessionCommands() {
    sregs_ = {{3, 13}, {4, 10}, {5, 8}};
    // Builds the handler for a 0/1 switch; a missing digit means 0, so ATE equals ATE0. The
    // handler holds a reference to the engine's own member, so the change already shapes the final
    // result of the same line: ATQ1 gets no OK and ATV0 is answered with "0\r".
    auto flag = [](bool& target) {
        return [&target](const AtCommand& c) {
            if (c.args.empty() || c.args == "0")
                target = false;
            else if (c.args == "1")
                target = true;
            else
                return AtResult::error();
            return AtResult::ok();
        };
    };
    add("E", flag(echo_));
    add("V", flag(verbose_));
    add("Q", flag(quiet_));
    // Runs as one command among others, so the rest of the line still executes with the defaults
    // in place: ATZE0 resets and then turns echo off.
    auto reset = [this](const AtCommand& c) {
        if (!c.args.empty() && c.args != "0") return AtResult::error();
        for (auto& hook : resetHooks_) hook();
        echo_ = true;
        verbose_ = true;
        quiet_ = false;
        cmee_ = 0;
        return AtResult::ok();
    };
    add("Z", reset);
    add("&F", reset);
    // parseLine hands over register and value in one string: "3=13" splits at the equals sign into
    // register 3 and value 13. For a read there is no equals sign, and substr up to npos takes the
    // whole string.
    add("S", [this](const AtCommand& c) {
        auto eq = c.args.find('=');
        int reg = 0;
        try {
            reg = std::stoi(c.args.substr(0, eq));
        } catch (...) {
            return AtResult::error();
        }
        if (reg < 0 || reg > 255) return AtResult::error();
        // Reading a register that was never set creates it with 0, so S7? on a fresh session
        // replies 000.
        if (c.kind == AtKind::Read) return AtResult::ok({fmt::format("{:03d}", sregs_[reg])});
        int value = 0;
        try {
            // An empty value, as in "S3=", makes std::stoi throw and so ends in an error.
            value = std::stoi(c.args.substr(eq + 1));
        } catch (...) {
            return AtResult::error();
        }
        if (value < 0 || value > 255) return AtResult::error();
        sregs_[reg] = value;
        return AtResult::ok();
    });
    add("+CMEE", [this](const AtCommand& c) {
        switch (c.kind) {
            case AtKind::Test:
                return AtResult::ok({"+CMEE: (0-2)"});
            case AtKind::Read:
                return AtResult::ok({fmt::format("+CMEE: {}", cmee_)});
            case AtKind::Exec:
                cmee_ = 0;
                return AtResult::ok();
            case AtKind::Set:
                if (c.args == "0" || c.args == "1" || c.args == "2") {
                    // The comparison above leaves exactly one digit from 0 to 2, so the
                    // subtraction yields the mode directly.
                    cmee_ = c.args[0] - '0';
                    return AtResult::ok();
                }
                return AtResult::error();
        }
        return AtResult::error();
    });
}

void AtEngine::addRaw(const std::string& name, AtHandler handler) {
    // parseLine consults this set only for the "=" form; the read and test forms of a raw command
    // are parsed like those of other commands.
    rawNames_.insert(upper(name));
    add(name, std::move(handler));
}

// "E0+CMEE=1;+CGMM" becomes E with args 0, +CMEE as Set with args 1, and +CGMM as Exec. On false,
// out may already hold the commands before the error; handleLine then runs none of them.
bool AtEngine::parseLine(std::string_view body, std::vector<AtCommand>& out,
                         const std::set<std::string>& rawNames) {
    std::size_t i = 0;
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '%' || c == '-' ||
               c == '.' || c == '!' || c == ':';
    };
    while (i < body.size()) {
        char c = body[i];
        if (c == ' ' || c == ';') {
            ++i;
            continue;
        }
        std::size_t start = i;
        AtCommand cmd;
        if (c == '+' || c == '^' || c == '$' || c == '*' || c == '#') {
            std::size_t n = i + 1;
            while (n < body.size() && isNameChar(body[n])) ++n;
            if (n == i + 1) return false;
            cmd.name = upper(body.substr(i, n - i));
            i = n;
            // "=?" has to be tested before the plain "=", or a test command would be taken as a
            // Set with "?" as its argument.
            if (i < body.size() && body[i] == '?') {
                cmd.kind = AtKind::Read;
                ++i;
            } else if (i + 1 < body.size() && body[i] == '=' && body[i + 1] == '?') {
                cmd.kind = AtKind::Test;
                i += 2;
            } else if (i < body.size() && body[i] == '=') {
                cmd.kind = AtKind::Set;
                ++i;
                std::size_t a = i;
                // A raw command swallows the rest of the line, semicolons and quotes included, so
                // nothing can follow it. It fills in text itself because this return skips the
                // common code at the end of the loop.
                if (rawNames.count(cmd.name)) {
                    cmd.args = std::string(body.substr(a));
                    cmd.text = std::string(body.substr(start));
                    out.push_back(std::move(cmd));
                    return true;
                }
                // Semicolons inside quotes belong to the argument: +CPBW=1,"a;b" stays one
                // command. A quote left open at the end makes the whole line a syntax error.
                bool quoted = false;
                while (i < body.size() && (quoted || body[i] != ';')) {
                    if (body[i] == '"') quoted = !quoted;
                    ++i;
                }
                if (quoted) return false;
                cmd.args = std::string(body.substr(a, i - a));
            }
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '&') {
            // A basic name is a single letter, or & and a letter, which is why E0V1 needs no
            // separator between its two commands.
            std::size_t n = i + 1;
            if (c == '&') {
                if (n >= body.size() || !std::isalpha(static_cast<unsigned char>(body[n])))
                    return false;
                ++n;
            }
            cmd.name = upper(body.substr(i, n - i));
            i = n;
            if (cmd.name == "D") {
                // A dial string runs to the end of the line.
                cmd.kind = AtKind::Set;
                cmd.args = std::string(body.substr(i));
                i = body.size();
            } else if (cmd.name == "S") {
                // The register number is mandatory and must be followed by ? or =, so a bare S3 is
                // a syntax error. The args keep the equals sign for the S handler to split.
                std::size_t a = i;
                while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
                if (i == a || i >= body.size()) return false;
                if (body[i] == '?') {
                    cmd.kind = AtKind::Read;
                    cmd.args = std::string(body.substr(a, i - a));
                    ++i;
                } else if (body[i] == '=') {
                    ++i;
                    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
                        ++i;
                    cmd.kind = AtKind::Set;
                    cmd.args = std::string(body.substr(a, i - a));
                } else {
                    return false;
                }
            } else {
                // Other basic commands take digits only, and none at all leaves args empty; the
                // kind stays Exec either way.
                std::size_t a = i;
                while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
                cmd.args = std::string(body.substr(a, i - a));
            }
        } else {
            return false;
        }
        // Keeps the spelling from the line, parameters included, because the delay and
        // forced-error patterns are matched against this text and not against the name.
        cmd.text = std::string(body.substr(start, i - start));
        out.push_back(std::move(cmd));
    }
    return true;
}

void AtEngine::onBytes(std::string_view bytes) {
    if (mode_) {
        auto mode = mode_;
        mode->onBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                      *this);
        return;
    }
    // A copy is needed because the loop may append bytes read after a CR; its size is therefore
    // checked anew on each pass.
    std::string buffer(bytes);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        char c = buffer[i];
        if (mode_) {
            // A command on this line switched modes: the rest belongs to the new protocol. The
            // local reference keeps the mode alive should it return to AT mode meanwhile.
            auto mode = mode_;
            std::string rest = buffer.substr(i);
            mode->onBytes(
                std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()), *this);
            return;
        }
        // Inside a data block CR, LF and backspace are ordinary content; only Ctrl-Z and ESC end
        // it. Bytes behind the end mark in the same chunk are read as a command line again.
        if (dataHandler_) {
            if (c == kCtrlZ || c == kEsc) {
                finishData(c == kEsc);
            } else {
                data_ += c;
            }
            continue;
        }
        if (c == '\r') {
            // Most callers end commands with "\r\n", some with a lone CR: look for the LF
            // briefly so that the log shows which terminator came.
            if (i + 1 == buffer.size()) buffer += pty_.readMore(std::chrono::milliseconds(5));
            bool lf = i + 1 < buffer.size() && buffer[i + 1] == '\n';
            std::string line = line_;
            bool overflow = overflow_;
            line_.clear();
            overflow_ = false;
            if (lf) ++i;
            lineDelay_ = {};
            if (overflow) {
                // Only the first 80 characters are logged. Masking still covers a secret that the
                // cut leaves without its closing quote.
                log_.write(fmt::format("RX {} {}(too long)", pty_.speed(),
                                       escapeBytes(maskSecrets(line.substr(0, 80)))));
                emit(shapeFinal(AtResult::error()), true);
                continue;
            }
            handleLine(line, lf ? "\r\n" : "\r");
            continue;
        }
        // Drops an LF that came too late for the short read after its CR, so that it doesn't
        // become the first character of the next line.
        if (c == '\n' && line_.empty()) continue;
        if (c == kBackspace) {
            if (!line_.empty()) line_.pop_back();
            continue;
        }
        // Further bytes are dropped but the line still waits for its CR, which then gets one
        // error. overflow_ stays set even if backspaces make room again.
        if (line_.size() >= kMaxLine) {
            overflow_ = true;
            continue;
        }
        line_ += c;
    }
}

// Gathers echo, unsolicited codes, information and final result in one string and emits it only
// after the commands have run. Anything a handler sends itself during that time is therefore
// enqueued ahead of the reply.
void AtEngine::handleLine(const std::string& line, std::string_view terminator) {
    int speed = pty_.speed();
    log_.write(
        fmt::format("RX {} {}", speed, escapeBytes(maskSecrets(line) + std::string(terminator))));
    // Anything before "AT" is noise on the line, as V.250 allows.
    std::string u = upper(line);
    auto at = u.find("AT");
    if (at == std::string::npos) return;
    // This check and the speed check come before parsing, so an ignored line runs no handler and
    // uses up no forced error or one-time code.
    if (faults_.silent) {
        log_.write("SILENT");
        return;
    }
    if (!faults_.acceptsSpeed(speed)) {
        log_.write(fmt::format("IGNORED speed {}", speed));
        // A reply at the wrong rate arrives as framing noise: high bytes, no line ends.
        if (faults_.garbageAtWrongSpeed) pty_.enqueue(std::string("\xf0\x8e\xfe\x80\xf8\x9c", 6));
        return;
    }
    std::string out;
    // Decided before the commands run, so ATE0 is itself still echoed. The echo repeats the line
    // as received, with any noise before the AT.
    if (echo_) out += line + "\r";

    std::vector<AtCommand> commands;
    std::string body = line.substr(at + 2);
    AtResult final = AtResult::ok();
    std::string replies;
    lineDelay_ = {};
    if (!parseLine(body, commands, rawNames_)) {
        final = AtResult::error();
    } else {
        // Takes the longest matching delay of the whole line, not the sum: matches of 200 and 500
        // ms give 500. Commands that an earlier failure will keep from running count too.
        for (const auto& cmd : commands)
            for (const auto& [pattern, ms] : faults_.commandDelays)
                if (globMatch(pattern, cmd.text)) lineDelay_ = std::max(lineDelay_, ms);
        for (const auto& cmd : commands) {
            AtResult r = dispatch(cmd);
            // Information from successful commands is kept even if a later one fails. An error,
            // prompt or mode switch ends the line, and the commands behind it are not run.
            if (r.final == AtResult::Final::Ok) {
                replies += shapeInfo(r);
                continue;
            }
            final = std::move(r);
            break;
        }
    }
    // Unsolicited codes go between the echo and the replies, where a caller has to tell them from
    // its answer. Those in urcEvery come again with each answered line, those in urcOnce are used
    // up here.
    for (const auto& urc : faults_.urcEvery) out += "\r\n" + urc + "\r\n";
    while (!faults_.urcOnce.empty()) {
        out += "\r\n" + faults_.urcOnce.front() + "\r\n";
        faults_.urcOnce.pop_front();
    }
    if (final.final == AtResult::Final::Prompt) {
        out += replies + shapeFinal(final);
        // From here on onBytes collects bytes for this handler, starting with whatever follows the
        // command line in the same chunk.
        dataHandler_ = std::move(final.onData);
        data_.clear();
        emit(std::move(out), true);
        return;
    }
    out += replies;
    out += shapeResult(final);
    if (final.final == AtResult::Final::Mode) {
        // The reply is enqueued before mode_ is set, so OK goes ahead of anything the new mode
        // writes; onBytes notices the switch at the next byte.
        emit(std::move(out), true);
        mode_ = final.mode;
        log_.write("MODE switch");
        return;
    }
    emit(std::move(out), true);
}

void AtEngine::finishData(bool cancelled) {
    // A delay meant for the command line must not carry over to the answer to its data; the
    // general replyDelay still applies.
    lineDelay_ = {};
    // The handler is taken out before it is called, so the engine is already back to reading
    // commands while it runs. A moved-from std::function has no guaranteed state, hence the
    // explicit nullptr.
    auto handler = std::move(dataHandler_);
    dataHandler_ = nullptr;
    std::string data = std::move(data_);
    data_.clear();
    log_.write(fmt::format("DATA {}{}", escapeBytes(data), cancelled ? "\\x1b" : "\\x1a"));
    emit(shapeResult(handler(data, cancelled)), true);
}

AtResult AtEngine::dispatch(const AtCommand& command) {
    // Forced errors come before the handler lookup: the first pattern that matches decides, and
    // the real handler is not called. A pattern such as "+CPBR=1*" hits AT+CPBR=1,10 but not
    // AT+CPBR=2.
    for (auto it = faults_.errors.begin(); it != faults_.errors.end(); ++it) {
        if (!globMatch(it->pattern, command.text)) continue;
        AtResult r;
        switch (it->kind) {
            case ForcedError::Kind::Error:
                r = AtResult::error();
                break;
            case ForcedError::Kind::Cme:
                r = AtResult::cme(it->code);
                break;
            case ForcedError::Kind::Cms:
                r = AtResult::cms(it->code);
                break;
        }
        // With remaining at 2, the second match brings it to 0 and removes the entry; a value that
        // starts at 0 or below is never counted down, so the error stays. Erasing invalidates the
        // iterator, which is fine only because the function returns right after.
        if (it->remaining > 0 && --it->remaining == 0) faults_.errors.erase(it);
        return r;
    }
    auto it = handlers_.find(command.name);
    // An unknown command gives a plain ERROR at any CMEE level.
    if (it == handlers_.end()) return AtResult::error();
    return it->second(command);
}

std::string AtEngine::shapeInfo(const AtResult& r) const {
    std::string out;
    if (!r.lines.empty()) {
        // The block gets one leading line break, not one for each line: a and b become
        // "\r\na\r\nb\r\n". With ATV0 the leading break is left out.
        if (verbose_) out += "\r\n";
        for (const auto& line : r.lines) out += line + "\r\n";
    }
    return out;
}

std::string AtEngine::shapeResult(const AtResult& r) const {
    return shapeInfo(r) + shapeFinal(r);
}

std::string AtEngine::shapeFinal(const AtResult& r) const {
    auto wrap = [this](const std::string& text) {
        return verbose_ ? "\r\n" + text + "\r\n" : text + "\r\n";
    };
    switch (r.final) {
        case AtResult::Final::Ok:
        case AtResult::Final::Mode:
            if (quiet_) return {};
            // The numeric forms, 0 for OK and 4 for ERROR, end in a lone CR as V.250 lays down.
            return verbose_ ? "\r\nOK\r\n" : "0\r";
        case AtResult::Final::Error:
            if (quiet_) return {};
            return verbose_ ? "\r\nERROR\r\n" : "4\r";
        case AtResult::Final::Cme:
            // CMEE 0 hides the code behind a plain ERROR, 1 sends the number and 2 the text. Code
            // 10 at level 2 reads "+CME ERROR: SIM not inserted", while code 5 has no text and
            // stays "+CME ERROR: 5".
            if (cmee_ == 0) return quiet_ ? "" : (verbose_ ? "\r\nERROR\r\n" : "4\r");
            if (cmee_ == 2 && cmeText(r.code))
                return wrap(fmt::format("+CME ERROR: {}", cmeText(r.code)));
            return wrap(fmt::format("+CME ERROR: {}", r.code));
        case AtResult::Final::Cms:
            // Carries the number whatever cmee_ holds.
            return wrap(fmt::format("+CMS ERROR: {}", r.code));
        case AtResult::Final::Prompt:
            // No line break follows, because the caller's data comes next on the same line.
            return "\r\n> ";
    }
    return {};
}

// Works in a fixed order: log, insert rings, then cut. The log therefore shows the reply before
// rings are added, and split positions count the ring bytes as well. An empty reply, as with echo
// off and ATQ1, sends nothing at all.
void AtEngine::emit(std::string bytes, bool isReply) {
    if (bytes.empty()) return;
    if (faults_.logReplies) log_.write("TX " + escapeBytes(bytes));
    if (isReply && !faults_.ringOffsets.empty()) {
        static const std::string ring = "\r\nRING\r\n";
        std::string shaped;
        std::size_t from = 0;
        // Offsets must ascend, since each piece starts where the last one ended. For a reply of 10
        // bytes, offsets 4 and 20 give 4 bytes, RING, 6 bytes, RING: an offset past the end is
        // pulled back to it.
        for (std::size_t offset : faults_.ringOffsets) {
            std::size_t at = std::min(offset, bytes.size());
            shaped += bytes.substr(from, at - from) + ring;
            from = at;
        }
        shaped += bytes.substr(from);
        bytes = std::move(shaped);
    }
    // The longer of the two delays applies, they are not added.
    auto delay = isReply ? std::max(faults_.replyDelay, lineDelay_) : std::chrono::milliseconds(0);
    std::vector<std::size_t> cuts;
    // With splitBytes at 4, a reply of 10 bytes is cut at 4 and 8 into pieces of 4, 4 and 2. A cut
    // at the very end is left out, as it would make an empty last piece.
    if (isReply && faults_.splitBytes > 0)
        for (std::size_t at = faults_.splitBytes; at < bytes.size(); at += faults_.splitBytes)
            cuts.push_back(at);
    if (isReply)
        for (std::size_t at : faults_.splitOffsets)
            if (at < bytes.size()) cuts.push_back(at);
    if (!cuts.empty()) {
        std::size_t from = 0;
        for (std::size_t at : cuts) {
            // Only the first piece waits for the reply delay; the following ones are spaced by
            // splitDelay.
            pty_.enqueue(bytes.substr(from, at - from), from == 0 ? delay : faults_.splitDelay);
            from = at;
        }
        pty_.enqueue(bytes.substr(from), faults_.splitDelay);
        return;
    }
    pty_.enqueue(std::move(bytes), delay);
}

// Goes to the pty without passing through emit, so reply delays, splits and inserted rings don't
// touch it, and ATV0 doesn't change its form.
void AtEngine::sendUnsolicited(const std::string& line) {
    log_.write(fmt::format("URC {}", escapeBytes(line)));
    pty_.enqueue("\r\n" + line + "\r\n");
}

void AtEngine::onLineEvent(std::string_view event) {
    if (mode_) mode_->onLineEvent(event, *this);
}

// Called by the mode itself, often from within its onBytes, where the engine's local reference
// keeps it alive. Bytes left over in that chunk are not handed back to the command parser.
void AtEngine::returnToAt() {
    if (!mode_) return;
    log_.write("MODE at");
    mode_.reset();
}

void AtEngine::onPeerClosed() {
    // Bytes that never got their terminator still reached the phone: the log keeps them.
    if (!line_.empty())
        log_.write(
            fmt::format("RX {} {}(unterminated)", pty_.speed(), escapeBytes(maskSecrets(line_))));
    if (dataHandler_ && !data_.empty())
        log_.write(fmt::format("DATA {}(unterminated)", escapeBytes(data_)));
    line_.clear();
    // The pending handler is dropped without being called, so a data block cut off by the close is
    // neither completed nor reported as cancelled.
    dataHandler_ = nullptr;
    data_.clear();
    if (mode_) {
        // mode_ is emptied before onHangup runs, so the engine is already in AT mode then; the
        // local pointer keeps the object alive until the call is over.
        auto mode = std::move(mode_);
        mode_.reset();
        mode->onHangup();
        log_.write("MODE at");
    }
}

}  // namespace fonexor::phonesim
