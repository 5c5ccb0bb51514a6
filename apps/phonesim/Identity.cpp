// Identification and status: who the phone is, battery, signal, network operator and clock.
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "Feature.h"

namespace fonexor::phonesim {

namespace {

constexpr int kCmeNotAllowed = 3;
constexpr int kCmeNotSupported = 4;
constexpr int kCmeBadParameters = 50;

// The three spellings of one network; Identity::copsFormat picks which one a +COPS read shows.
struct Operator {
    std::string numeric;
    std::string name;
    std::string shortName;
};

// The phone's clock: a wall time that either stands still (seeded tests) or runs on.
class PhoneClock {
  public:
    // Notes the moment of setting, so text() can add the time passed since. The steady clock keeps
    // changes to the host's clock out of that difference.
    void set(std::time_t value, std::string zone) {
        base_ = value;
        zone_ = std::move(zone);
        since_ = std::chrono::steady_clock::now();
    }
    // Changes only the flag. A stopped clock shows base_, and one started again counts from the
    // last set(), not from the stop: set to 10:00:00 and restarted 5 s later, it shows 10:00:05.
    void setRunning(bool running) { running_ = running; }
    // gmtime_r is the inverse of the timegm in parseClock, so a time that was set reads back
    // unchanged whatever the host's time zone. The zone is appended as text and never shifts the
    // time.
    std::string text() const {
        std::time_t t = base_;
        if (running_)
            t += std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  since_)
                     .count();
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%y/%m/%d,%H:%M:%S", &tm);
        return buf + zone_;
    }
    bool running() const { return running_; }

  private:
    std::time_t base_ = 0;
    std::string zone_;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
    bool running_ = true;
};

// "yy/MM/dd,hh:mm:ss" with an optional "+zz"/"-zz" (quarter hours), as AT+CCLK carries it.
bool parseClock(const std::string& text, std::time_t& out, std::string& zone) {
    // A "d" stands for a digit and other characters for themselves. out and zone may already be
    // written when the result is false, so callers may use them only after true.
    static const char shape[] = "dd/dd/dd,dd:dd:dd";
    constexpr std::size_t kLength = sizeof shape - 1;
    // 17 characters without a zone, 20 with one; nothing between is accepted.
    if (text.size() != kLength && text.size() != kLength + 3) return false;
    for (std::size_t i = 0; i < kLength; ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    // Reads two digits as a number. It checks nothing itself, so it may only be used on positions
    // already known to hold digits.
    auto field = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    zone.clear();
    if (text.size() > kLength) {
        zone = text.substr(kLength);
        // The digit tests stand before field() for that reason. The limit of 56 quarter hours is
        // 14 hours, so "+04" passes and "+57" fails.
        if ((zone[0] != '+' && zone[0] != '-') ||
            !std::isdigit(static_cast<unsigned char>(zone[1])) ||
            !std::isdigit(static_cast<unsigned char>(zone[2])) || field(kLength + 1) > 56)
            return false;
    }
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0: "05/03/14" becomes 105 and 2, and the years run
    // from 2000 to 2099.
    tm.tm_year = 100 + field(0);
    tm.tm_mon = field(3) - 1;
    tm.tm_mday = field(6);
    tm.tm_hour = field(9);
    tm.tm_min = field(12);
    tm.tm_sec = field(15);
    // timegm would silently carry such values over, turning hour 24 into the next day, so they are
    // refused first.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 59)
        return false;
    // timegm normalises its argument, hence the copy. 31 February 2005 comes back as 3 March, and
    // the changed day gives it away.
    std::tm check = tm;
    out = timegm(&check);
    return check.tm_mday == tm.tm_mday;  // not 31 February and the like
}

// One instance is shared by the command handlers, the reset hook and the state sections, so a
// change made by a command shows in the next reply. The initial values stand where the state file
// says nothing.
struct Identity {
    std::string manufacturer;
    std::string model;
    std::string imei;
    std::string firmware;
    std::string sgdi;
    bool dect = false;
    int batteryStatus = 0;
    int charge = 75;
    int rssi = 20;
    int ber = 0;
    bool hasOperator = true;
    Operator op{"26201", "TEVRANO NET", "TEVNET"};
    // 0 shows the long name, 1 the short name, 2 the numeric code.
    int copsFormat = 0;
    PhoneClock clock;
};

// Strips one pair of quotes and returns anything else unchanged, including a lone quote character.
std::string unquote(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// Throws for a value of the wrong JSON type as well as for one out of range; a charge of 101 gives
// "battery.charge must lie in 0..100".
int rangeChecked(const nlohmann::json& v, const char* what, int lo, int hi) {
    int n = v.get<int>();
    if (n < lo || n > hi)
        throw std::runtime_error(fmt::format("{} must lie in {}..{}", what, lo, hi));
    return n;
}

// Fills id in layers: persona first, then whatever the state document overrides, key by key. A bad
// value throws and leaves id partly filled.
void load(Identity& id, const Persona& persona, const nlohmann::json& state) {
    id.manufacturer = persona.manufacturer;
    id.model = persona.model;
    id.imei = persona.imei;
    id.firmware = persona.firmware;
    id.sgdi = persona.sgdi;
    id.dect = persona.dect;
    id.clock.set(std::time(nullptr), "");
    if (const auto it = state.find("identity"); it != state.end()) {
        id.manufacturer = it->value("manufacturer", id.manufacturer);
        id.model = it->value("model", id.model);
        id.imei = it->value("imei", id.imei);
        id.firmware = it->value("firmware", id.firmware);
        // An explicit null clears the value, which makes ^SGDI answer with an error. value() would
        // throw on null, so the key is tested by hand.
        if (it->contains("sgdi"))
            id.sgdi = (*it)["sgdi"].is_null() ? "" : (*it)["sgdi"].get<std::string>();
    }
    if (const auto it = state.find("battery"); it != state.end()) {
        if (it->contains("status"))
            id.batteryStatus = rangeChecked((*it)["status"], "battery.status", 0, 3);
        if (it->contains("charge"))
            id.charge = rangeChecked((*it)["charge"], "battery.charge", 0, 100);
    }
    if (const auto it = state.find("signal"); it != state.end()) {
        if (it->contains("rssi")) id.rssi = (*it)["rssi"].get<int>();
        if (it->contains("ber")) id.ber = (*it)["ber"].get<int>();
        // 99 lies outside the scale and is let through as the code for an unknown level; 32 is
        // refused.
        if ((id.rssi > 31 && id.rssi != 99) || id.rssi < 0)
            throw std::runtime_error("signal.rssi must be 0..31 or 99");
        if ((id.ber > 7 && id.ber != 99) || id.ber < 0)
            throw std::runtime_error("signal.ber must be 0..7 or 99");
    }
    if (const auto it = state.find("operator"); it != state.end()) {
        // Null means no network, a string serves as all three spellings, and an object replaces
        // only the keys it has. Without the section the default operator stays.
        if (it->is_null()) {
            id.hasOperator = false;
        } else if (it->is_string()) {
            id.op = {it->get<std::string>(), it->get<std::string>(), it->get<std::string>()};
        } else {
            id.op.numeric = it->value("numeric", id.op.numeric);
            id.op.name = it->value("name", id.op.name);
            id.op.shortName = it->value("short", id.op.shortName);
        }
    }
    if (const auto it = state.find("clock"); it != state.end()) {
        std::time_t t = 0;
        std::string zone;
        if (!parseClock(it->get<std::string>(), t, zone))
            throw std::runtime_error("clock must look like yy/MM/dd,hh:mm:ss");
        id.clock.set(t, zone);
        // A seeded clock stands still so that replies can be predicted.
        id.clock.setRunning(false);
    }
    // Has to come after the clock section, because it overrides the stop made there. Without a
    // seeded time, false freezes the clock at the host time taken above.
    if (state.contains("clock_running")) id.clock.setRunning(state["clock_running"].get<bool>());
}

// Exec and test forms of the identification queries; "=?" just says the command exists.
AtHandler infoQuery(std::shared_ptr<Identity> id, std::string Identity::*field) {
    // The member pointer picks the string, which is read at each call and not when the handler is
    // made. The captured shared_ptr keeps the Identity alive.
    return [id, field](const AtCommand& c) {
        if (c.kind == AtKind::Test) return AtResult::ok();
        if (c.kind != AtKind::Exec) return AtResult::error();
        return AtResult::ok({(*id).*field});
    };
}

// load runs before any handler is added, so a state document that makes it throw leaves no
// commands registered. id outlives this function through the lambdas that capture it.
void install(SimContext& ctx) {
    auto id = std::make_shared<Identity>();
    load(*id, ctx.persona, ctx.state);
    auto& at = ctx.at;

    for (const char* name : {"+CGMI", "+GMI"}) at.add(name, infoQuery(id, &Identity::manufacturer));
    for (const char* name : {"+CGMM", "+GMM"}) at.add(name, infoQuery(id, &Identity::model));
    for (const char* name : {"+CGSN", "+GSN"}) at.add(name, infoQuery(id, &Identity::imei));
    for (const char* name : {"+CGMR", "+GMR"}) at.add(name, infoQuery(id, &Identity::firmware));
    at.add("I", [id](const AtCommand& c) {
        if (c.args.empty() || c.args == "0")
            return AtResult::ok({id->manufacturer, id->model, id->firmware});
        return AtResult::error();
    });
    // Answers only the set form with exactly this argument, and only when the phone has a value to
    // give.
    at.add("^SGDI", [id](const AtCommand& c) {
        if (c.kind == AtKind::Set && c.args == "VAVODI" && !id->sgdi.empty())
            return AtResult::ok({id->sgdi});
        return AtResult::error();
    });
    at.add("+CPAS", [](const AtCommand& c) {
        if (c.kind == AtKind::Test) return AtResult::ok({"+CPAS: (0-5)"});
        return c.kind == AtKind::Exec ? AtResult::ok({"+CPAS: 0"}) : AtResult::error();
    });
    // The DECT test comes first, so even "=?" is refused on such phones. +CSQ, +COPS and +CREG
    // keep the same order.
    at.add("+CBC", [id](const AtCommand& c) {
        if (id->dect) return AtResult::cme(kCmeNotSupported);
        if (c.kind == AtKind::Test) return AtResult::ok({"+CBC: (0-3),(0-100)"});
        if (c.kind != AtKind::Exec) return AtResult::error();
        return AtResult::ok({fmt::format("+CBC: {},{}", id->batteryStatus, id->charge)});
    });
    at.add("+CSQ", [id](const AtCommand& c) {
        if (id->dect) return AtResult::cme(kCmeNotSupported);
        if (c.kind == AtKind::Test) return AtResult::ok({"+CSQ: (0-31,99),(0-7,99)"});
        if (c.kind != AtKind::Exec) return AtResult::error();
        return AtResult::ok({fmt::format("+CSQ: {},{}", id->rssi, id->ber)});
    });
    at.add("+COPS", [id](const AtCommand& c) {
        if (id->dect) return AtResult::cme(kCmeNotSupported);
        switch (c.kind) {
            case AtKind::Test:
                if (!id->hasOperator) return AtResult::ok({"+COPS: ,,(0-4),(0-2)"});
                return AtResult::ok({fmt::format("+COPS: (2,\"{}\",\"{}\",\"{}\"),,(0-4),(0-2)",
                                                 id->op.name, id->op.shortName, id->op.numeric)});
            case AtKind::Read: {
                if (!id->hasOperator) return AtResult::ok({"+COPS: 0"});
                // With the default operator, a read after "3,2" was set answers +COPS:
                // 0,2,"26201". The mode shown is 0 whichever mode was set.
                const std::string& text = id->copsFormat == 2   ? id->op.numeric
                                          : id->copsFormat == 1 ? id->op.shortName
                                                                : id->op.name;
                return AtResult::ok({fmt::format("+COPS: 0,{},\"{}\"", id->copsFormat, text)});
            }
            case AtKind::Exec:
                return AtResult::ok();
            case AtKind::Set: {
                // Mode 0 (automatic) and 3 (set the format only) are all a PC needs.
                const std::string& a = c.args;
                // Accepts one mode digit alone or with a format: "0", "3" and "3,2" pass, while
                // "1", "3," and "0,5" are refused. A mode without a format leaves the earlier
                // format in place.
                bool mode = a.size() >= 1 && (a[0] == '0' || a[0] == '3');
                bool format = a.size() == 3 && a[1] == ',' && a[2] >= '0' && a[2] <= '2';
                if (!mode || (a.size() != 1 && !format)) return AtResult::cme(kCmeNotSupported);
                if (format) id->copsFormat = a[2] - '0';
                return AtResult::ok();
            }
        }
        return AtResult::error();
    });
    at.add("+CREG", [id](const AtCommand& c) {
        if (id->dect) return AtResult::cme(kCmeNotSupported);
        switch (c.kind) {
            case AtKind::Test:
                return AtResult::ok({"+CREG: (0)"});
            case AtKind::Read:
                // 1 means registered on the home network and 0 not registered. The leading 0 says
                // that unsolicited reports are off, the only setting the set form accepts.
                return AtResult::ok({fmt::format("+CREG: 0,{}", id->hasOperator ? 1 : 0)});
            case AtKind::Set:
                return c.args == "0" ? AtResult::ok() : AtResult::cme(kCmeNotSupported);
            case AtKind::Exec:
                return AtResult::error();
        }
        return AtResult::error();
    });
    at.add("+CCLK", [id](const AtCommand& c) {
        switch (c.kind) {
            case AtKind::Test:
                return AtResult::ok();
            case AtKind::Read:
                return AtResult::ok({fmt::format("+CCLK: \"{}\"", id->clock.text())});
            case AtKind::Set: {
                // A DECT phone still lets its clock be read, but not set.
                if (id->dect) return AtResult::cme(kCmeNotAllowed);
                std::time_t t = 0;
                std::string zone;
                // The quotes are required here, since unquote would let bare text through. The
                // size test comes first because a lone quote is both front and back, and because
                // an empty string has neither.
                if (c.args.size() < 2 || c.args.front() != '"' || c.args.back() != '"' ||
                    !parseClock(unquote(c.args), t, zone))
                    return AtResult::cme(kCmeBadParameters);
                // The running flag is left alone, so a frozen clock jumps to the new time and
                // stays there.
                id->clock.set(t, zone);
                return AtResult::ok();
            }
            case AtKind::Exec:
                return AtResult::error();
        }
        return AtResult::error();
    });
    // Index ranges of the numbered stores that the PC asks for before it uses them: ringing
    // tones and their volumes, and the binary object slots (bitmaps, melodies, appointments).
    at.add("^SRTC", [id](const AtCommand& c) {
        if (id->dect || c.kind != AtKind::Test) return AtResult::cme(kCmeNotSupported);
        return AtResult::ok({"^SRTC: (0-41),(0-4)"});
    });
    at.add("^SBNR", [id](const AtCommand& c) {
        if (id->dect || c.kind != AtKind::Test) return AtResult::cme(kCmeNotSupported);
        return AtResult::ok({"^SBNR: (\"bmp\",(0-1)),(\"mid\",(0-9)),(\"vcs\",(0-99))"});
    });
    // A reset restores only the display format; a clock set by command keeps its time.
    ctx.at.onReset([id] { id->copsFormat = 0; });
    // Sections are functions that read id when called, so a dump shows current values, such as the
    // clock's time at that moment.
    ctx.addStateSection("identity", [id] {
        return nlohmann::json{{"manufacturer", id->manufacturer},
                              {"model", id->model},
                              {"imei", id->imei},
                              {"firmware", id->firmware}};
    });
    ctx.addStateSection("clock", [id] { return id->clock.text(); });
    ctx.addStateSection("battery", [id] {
        return nlohmann::json{{"status", id->batteryStatus}, {"charge", id->charge}};
    });
    ctx.addStateSection("signal", [id] {
        return nlohmann::json{{"rssi", id->rssi}, {"ber", id->ber}};
    });
}

}  // namespace

// Only stores the name and the function pointer during static initialisation; no command exists
// until install is called with a SimContext.
PHONESIM_FEATURE(Identity, install);

}  // namespace fonexor::phonesim
