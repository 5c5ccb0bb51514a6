// Short messages in PDU mode: message storages (SIM "SM", phone "ME" and both as "MT"),
// listing (+CMGL, and the maker's ^SMGL that leaves unread messages unread), reading, writing,
// sending, deleting and the service centre address.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "AtArgs.h"
#include "Feature.h"
#include "SmsPduCheck.h"

namespace fonexor::phonesim {

namespace {

// Codes for AtResult::cms. Malformed arguments get 302, while an index that is out of range or,
// when a message is to be read or sent, holds nothing gets 321.
constexpr int kCmsNotAllowed = 302;
constexpr int kCmsNotSupported = 303;
constexpr int kCmsInvalidPdu = 304;
constexpr int kCmsSimPinRequired = 311;
constexpr int kCmsSimPukRequired = 316;
constexpr int kCmsInvalidIndex = 321;
constexpr int kCmsMemoryFull = 322;
constexpr int kCmsSmscUnknown = 330;

// Values 0 to 3 are stored and also printed as they are in replies. All is only a filter for
// listings, and loadMemory refuses it as a stored status.
enum Status { RecUnread = 0, RecRead = 1, StoUnsent = 2, StoSent = 3, All = 4 };

struct Message {
    int status = RecUnread;
    std::string pdu;  // hex, service-centre part included
    // Kept from checkPdu so that listings need not parse the PDU again; it has to be set whenever
    // pdu is.
    std::size_t tpduOctets = 0;
};

struct Memory {
    std::string name;
    int size = 0;
    // Keyed by the memory's own index, starting at 1. A missing key is a free place, and the map's
    // order gives the listing order.
    std::map<int, Message> messages;
};

// "MT" is the SIM followed by the phone memory: SIM messages keep their index, phone-memory
// messages come after the SIM's last index.
struct Slot {
    Memory* memory = nullptr;
    // The index inside that memory, already converted from the MT numbering.
    int index = 0;
};

// One instance is shared by the handlers that install registers. Slots and lists point into it, so
// they are meant for use within a single command.
struct Messaging {
    Memory sm{"SM", 20, {}};
    Memory me{"ME", 250, {}};
    // mem[0] is the memory that is listed, read and deleted from, mem[1] the one written to and
    // sent from. mem[2] only appears in +CPMS replies; arriving messages choose their memory
    // themselves.
    std::string mem[3] = {"MT", "MT", "MT"};
    std::string smsc = "+49172227300";
    int smscType = 145;
    int reference = 0;
    nlohmann::json sent = nlohmann::json::array();

    // Any name other than SM and ME is counted as MT, so names have to pass validMemory before
    // they get into mem.
    int total(const std::string& m) const {
        return m == "SM" ? sm.size : m == "ME" ? me.size : sm.size + me.size;
    }
    int used(const std::string& m) const {
        std::size_t n = m == "SM"   ? sm.messages.size()
                        : m == "ME" ? me.messages.size()
                                    : sm.messages.size() + me.messages.size();
        return static_cast<int>(n);
    }
    // Turns a shown index into a place. With sizes 20 and 250, MT index 20 is SIM 20, 21 is phone
    // 1, 270 is phone 250, and 271 gives nullopt. The place may be empty, so readers must still
    // look it up.
    std::optional<Slot> slot(const std::string& m, int index) {
        if (index < 1 || index > total(m)) return std::nullopt;
        if (m == "SM") return Slot{&sm, index};
        if (m == "ME") return Slot{&me, index};
        return index <= sm.size ? Slot{&sm, index} : Slot{&me, index - sm.size};
    }
    // Messages of a memory in index order, with the index the memory shows them at.
    std::vector<std::pair<int, Message*>> list(const std::string& m) {
        // The pointers lead to the stored messages themselves, so a status changed through them
        // stays changed. They hold until the message is erased.
        std::vector<std::pair<int, Message*>> out;
        if (m != "ME")
            for (auto& [i, msg] : sm.messages) out.push_back({i, &msg});
        if (m != "SM") {
            // With a SIM of 20 places, phone message 3 is shown as 23 under MT and as 3 under ME.
            int offset = m == "MT" ? sm.size : 0;
            for (auto& [i, msg] : me.messages) out.push_back({i + offset, &msg});
        }
        return out;
    }
    // Finds the lowest gap, so places freed by deletion are used again. Under MT the SIM fills up
    // before the phone memory. The slot can be dereferenced unchecked because i stays within 1 to
    // total(m).
    std::optional<Slot> firstFree(const std::string& m) {
        for (int i = 1; i <= total(m); ++i) {
            auto s = slot(m, i);
            if (!s->memory->messages.count(s->index)) return s;
        }
        return std::nullopt;
    }
    // The reverse of slot(): phone place 1 becomes 21 under MT with a SIM of 20, and stays 1 under
    // ME.
    int mtIndex(const std::string& m, const Slot& s) const {
        return m == "MT" && s.memory == &me ? s.index + sm.size : s.index;
    }
};

void loadMemory(Memory& memory, const nlohmann::json& seed) {
    // The size comes first because the message indexes below are checked against it.
    memory.size = seed.value("size", memory.size);
    if (memory.size < 1 || memory.size > 10000)
        throw std::runtime_error(fmt::format("messages.{}.size out of range", memory.name));
    for (const auto& m : seed.value("messages", nlohmann::json::array())) {
        int index = m.at("index").get<int>();
        Message msg;
        // A seeded message without a status counts as already read.
        msg.status = m.value("status", static_cast<int>(RecRead));
        msg.pdu = m.at("pdu").get<std::string>();
        auto info = checkPdu(msg.pdu);
        // One bad entry stops the whole load with an exception. If two entries share an index, the
        // later one replaces the earlier.
        if (index < 1 || index > memory.size || msg.status < 0 || msg.status > 3 || !info)
            throw std::runtime_error(
                fmt::format("messages.{}: bad message at {}", memory.name, index));
        msg.tpduOctets = info->tpduOctets;
        memory.messages[index] = msg;
    }
}

// Sections missing from the state leave the defaults in place. The service centre may be null for
// none, a plain string, or the address and type object that the "smsc" state section writes.
void load(Messaging& sms, const nlohmann::json& state) {
    if (auto it = state.find("messages"); it != state.end()) {
        if (it->contains("SM")) loadMemory(sms.sm, (*it)["SM"]);
        if (it->contains("ME")) loadMemory(sms.me, (*it)["ME"]);
    }
    if (auto it = state.find("smsc"); it != state.end()) {
        if (it->is_null()) {
            sms.smsc.clear();
        } else if (it->is_string()) {
            sms.smsc = it->get<std::string>();
        } else {
            sms.smsc = it->value("address", sms.smsc);
            sms.smscType = it->value("type", sms.smscType);
        }
        if (sms.smsc.rfind('+', 0) != 0) sms.smscType = sms.smsc.empty() ? 129 : sms.smscType;
    }
}

// Writes the shape loadMemory reads. The octet count is left out, as loading works it out again
// from the PDU.
nlohmann::json dumpMemory(const Memory& memory) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [i, m] : memory.messages)
        list.push_back({{"index", i}, {"status", m.status}, {"pdu", m.pdu}});
    return {{"size", memory.size}, {"messages", list}};
}

bool validMemory(const std::string& m) {
    return m == "SM" || m == "ME" || m == "MT";
}

// Registers the commands, the "deliver" control and the state sections. The lambdas hold the
// shared pointer by value, which keeps the storages alive after this function returns. A DECT
// persona gets none of it.
void install(SimContext& ctx) {
    if (ctx.persona.dect) return;
    auto sms = std::make_shared<Messaging>();
    load(*sms, ctx.state);
    SimCard& sim = ctx.sim;
    auto& at = ctx.at;
    // Returns 0 when the SIM is usable and otherwise the error to answer with, so handlers can
    // test and return it in one step. It refers to the SIM in ctx, which must outlive the
    // handlers.
    auto gate = [&sim]() -> int {
        int g = sim.unlocked();
        return g == 0 ? 0 : g == 11 ? kCmsSimPinRequired : kCmsSimPukRequired;
    };

    // PDU mode is the only one offered: setting anything but 0 is refused with 303. There is no
    // gate here, so it also answers while the SIM is locked.
    at.add("+CMGF", [](const AtCommand& c) {
        switch (c.kind) {
            case AtKind::Test:
                return AtResult::ok({"+CMGF: (0)"});
            case AtKind::Read:
                return AtResult::ok({"+CMGF: 0"});
            case AtKind::Exec:
                return AtResult::ok();
            case AtKind::Set:
                return c.args == "0" ? AtResult::ok() : AtResult::cms(kCmsNotSupported);
        }
        return AtResult::error();
    });
    at.add("+CSMS", [](const AtCommand& c) {
        if (c.kind == AtKind::Test) return AtResult::ok({"+CSMS: (0)"});
        if (c.kind == AtKind::Read) return AtResult::ok({"+CSMS: 0,1,1,1"});
        return c.args == "0" ? AtResult::ok({"+CSMS: 1,1,1"}) : AtResult::cms(kCmsNotSupported);
    });
    at.add("+CNMI", [](const AtCommand& c) {
        if (c.kind == AtKind::Test) return AtResult::ok({"+CNMI: (0-2),(0-1),(0),(0),(0)"});
        if (c.kind == AtKind::Read) return AtResult::ok({"+CNMI: 0,0,0,0,0"});
        return AtResult::ok();
    });

    at.add("+CPMS", [sms, gate](const AtCommand& c) {
        if (int g = gate()) return AtResult::cms(g);
        const char* lists = "(\"SM\",\"ME\",\"MT\")";
        if (c.kind == AtKind::Test)
            return AtResult::ok({fmt::format("+CPMS: {},{},{}", lists, lists, lists)});
        if (c.kind == AtKind::Read) {
            std::string line = "+CPMS: ";
            // A read gives name, used and total for each of the three memories; the reply to a set
            // below leaves the names out.
            for (int i = 0; i < 3; ++i)
                line += fmt::format("{}\"{}\",{},{}", i ? "," : "", sms->mem[i],
                                    sms->used(sms->mem[i]), sms->total(sms->mem[i]));
            return AtResult::ok({line});
        }
        auto args = splitArgs(c.args);
        if (c.kind != AtKind::Set || !args || args->size() > 3)
            return AtResult::cms(kCmsNotAllowed);
        // All arguments are checked before any is stored, so a refused command changes nothing.
        // Names must be quoted.
        for (const auto& a : *args)
            if (!a.quoted || !validMemory(a.text)) return AtResult::cms(kCmsNotAllowed);
        // Memories not given keep their setting: AT+CPMS="SM" changes mem[0] and leaves the other
        // two.
        for (std::size_t i = 0; i < args->size(); ++i) sms->mem[i] = (*args)[i].text;
        std::string line = "+CPMS: ";
        for (int i = 0; i < 3; ++i)
            line += fmt::format("{}{},{}", i ? "," : "", sms->used(sms->mem[i]),
                                sms->total(sms->mem[i]));
        return AtResult::ok({line});
    });

    // Builds the handler for both list commands, which differ only in the prefix and in whether
    // listed unread messages become read.
    auto listHandler = [sms, gate](const std::string& prefix, bool marksRead) {
        return [sms, gate, prefix, marksRead](const AtCommand& c) {
            if (int g = gate()) return AtResult::cms(g);
            if (c.kind == AtKind::Test) return AtResult::ok({prefix + ": (0-4)"});
            // Without an argument only unread messages are listed, as with 0.
            int wanted = RecUnread;
            if (c.kind == AtKind::Set) {
                auto args = splitArgs(c.args);
                auto n = args ? argNumber(*args, 0) : std::nullopt;
                if (!n || *n < 0 || *n > 4 || args->size() != 1)
                    return AtResult::cms(kCmsNotAllowed);
                wanted = *n;
            } else if (c.kind != AtKind::Exec) {
                return AtResult::error();
            }
            std::vector<std::string> lines;
            for (auto [index, msg] : sms->list(sms->mem[0])) {
                if (wanted != All && msg->status != wanted) continue;
                // Each message takes two lines, this header and then its PDU. The header is
                // formatted before the status changes below, so a new message is still shown as 0
                // the first time.
                lines.push_back(
                    fmt::format("{}: {},{},,{}", prefix, index, msg->status, msg->tpduOctets));
                lines.push_back(msg->pdu);
                if (marksRead && msg->status == RecUnread) msg->status = RecRead;
            }
            return AtResult::ok(std::move(lines));
        };
    };
    at.add("+CMGL", listHandler("+CMGL", true));
    at.add("^SMGL", listHandler("^SMGL", false));

    // The single-message counterpart of listHandler; the index is the one shown for mem[0].
    auto readHandler = [sms, gate](const std::string& prefix, bool marksRead) {
        return [sms, gate, prefix, marksRead](const AtCommand& c) {
            if (int g = gate()) return AtResult::cms(g);
            if (c.kind == AtKind::Test) return AtResult::ok();
            auto args = splitArgs(c.args);
            auto n = args ? argNumber(*args, 0) : std::nullopt;
            if (c.kind != AtKind::Set || !n) return AtResult::cms(kCmsNotAllowed);
            auto s = sms->slot(sms->mem[0], *n);
            if (!s) return AtResult::cms(kCmsInvalidIndex);
            auto it = s->memory->messages.find(s->index);
            // An empty place gets the same error as an index out of range.
            if (it == s->memory->messages.end()) return AtResult::cms(kCmsInvalidIndex);
            Message& msg = it->second;
            // Copied out before the status changes: a first +CMGR on an unread message shows 0, a
            // second one shows 1.
            std::vector<std::string> lines{
                fmt::format("{}: {},,{}", prefix, msg.status, msg.tpduOctets), msg.pdu};
            if (marksRead && msg.status == RecUnread) msg.status = RecRead;
            return AtResult::ok(std::move(lines));
        };
    };
    at.add("+CMGR", readHandler("+CMGR", true));
    at.add("^SMGR", readHandler("^SMGR", false));

    at.add("+CMGD", [sms, gate](const AtCommand& c) {
        if (int g = gate()) return AtResult::cms(g);
        if (c.kind == AtKind::Test)
            return AtResult::ok(
                {"+CMGD: (1-" + std::to_string(sms->total(sms->mem[0])) + "),(0-4)"});
        auto args = splitArgs(c.args);
        auto n = args ? argNumber(*args, 0) : std::nullopt;
        if (c.kind != AtKind::Set || !n || args->size() > 2) return AtResult::cms(kCmsNotAllowed);
        // A second argument that is not a number becomes -1 and fails the range check, rather than
        // passing for 0 and deleting the message at the index.
        int flag = args->size() == 2 ? argNumber(*args, 1).value_or(-1) : 0;
        if (flag < 0 || flag > 4) return AtResult::cms(kCmsNotAllowed);
        // Only flag 0 uses the index. Deleting an empty place within range still answers OK, since
        // erase then does nothing.
        if (flag == 0) {
            auto s = sms->slot(sms->mem[0], *n);
            if (!s) return AtResult::cms(kCmsInvalidIndex);
            s->memory->messages.erase(s->index);
            return AtResult::ok();
        }
        // 1 read, 2 read and sent, 3 read, sent and unsent, 4 all.
        for (auto [index, msg] : sms->list(sms->mem[0])) {
            // The list does not tell which map a message is in, so doomed ones get status -1,
            // which no stored message otherwise has, and are swept out afterwards. Unread messages
            // go only with flag 4.
            bool drop = flag == 4 || msg->status == RecRead ||
                        (flag >= 2 && msg->status == StoSent) ||
                        (flag >= 3 && msg->status == StoUnsent);
            if (drop) msg->status = -1;
        }
        // Sweeping both maps is right even when mem[0] names just one, because only messages from
        // that list were marked.
        for (Memory* m : {&sms->sm, &sms->me})
            std::erase_if(m->messages, [](const auto& kv) { return kv.second.status < 0; });
        return AtResult::ok();
    });

    // Sending means recording the PDU for the "sent" state section. Callers do their checks first,
    // so a refused message uses up no reference.
    auto send = [sms](const std::string& pdu) {
        // The first message gets 1, and 255 is followed by 0.
        sms->reference = (sms->reference + 1) % 256;
        sms->sent.push_back({{"reference", sms->reference}, {"pdu", pdu}});
        return sms->reference;
    };

    at.add("+CMGW", [sms, gate](const AtCommand& c) {
        if (int g = gate()) return AtResult::cms(g);
        if (c.kind == AtKind::Test) return AtResult::ok();
        auto args = splitArgs(c.args);
        auto length = args ? argNumber(*args, 0) : std::nullopt;
        // Without a second argument the message is stored as unsent; one that is not a number
        // becomes -1 and is refused below.
        int status = args && args->size() > 1 ? argNumber(*args, 1).value_or(-1) : StoUnsent;
        if (c.kind != AtKind::Set || !length || *length < 1 || status < 0 || status > 3)
            return AtResult::cms(kCmsNotAllowed);
        int expected = *length;
        // The callback gets the PDU text typed at the prompt. Length and status are captured by
        // value because the locals here are gone by then.
        return AtResult::prompt([sms, expected, status](std::string_view data, bool cancelled) {
            if (cancelled) return AtResult::ok();
            auto info = checkPdu(data);
            // The announced length leaves out the service-centre part: a PDU starting with 00 and
            // followed by 14 octets has 30 hex digits and needs AT+CMGW=14.
            if (!info || static_cast<int>(info->tpduOctets) != expected)
                return AtResult::cms(kCmsInvalidPdu);
            // The place is looked for only once the text is in, so it is still free when the
            // message is stored.
            auto s = sms->firstFree(sms->mem[1]);
            if (!s) return AtResult::cms(kCmsMemoryFull);
            s->memory->messages[s->index] = Message{status, std::string(data), info->tpduOctets};
            // Reported in the numbering of mem[1], so that +CMSS finds the message under the same
            // number.
            return AtResult::ok({fmt::format("+CMGW: {}", sms->mtIndex(sms->mem[1], *s))});
        });
    });

    at.add("+CMGS", [sms, gate, send](const AtCommand& c) {
        if (int g = gate()) return AtResult::cms(g);
        if (c.kind == AtKind::Test) return AtResult::ok();
        auto args = splitArgs(c.args);
        auto length = args ? argNumber(*args, 0) : std::nullopt;
        if (c.kind != AtKind::Set || !length || *length < 1) return AtResult::cms(kCmsNotAllowed);
        int expected = *length;
        return AtResult::prompt([sms, expected, send](std::string_view data, bool cancelled) {
            if (cancelled) return AtResult::ok();
            auto info = checkPdu(data);
            // Unlike +CMGW, which also stores received messages, this takes only SMS-SUBMIT.
            if (!info || info->messageType != 1 || static_cast<int>(info->tpduOctets) != expected)
                return AtResult::cms(kCmsInvalidPdu);
            // One octet means a bare length of 0: the PDU names no service centre, so the phone's
            // own is needed.
            if (info->smscOctets == 1 && sms->smsc.empty()) return AtResult::cms(kCmsSmscUnknown);
            return AtResult::ok({fmt::format("+CMGS: {}", send(std::string(data)))});
        });
    });

    at.add("+CMSS", [sms, gate, send](const AtCommand& c) {
        if (int g = gate()) return AtResult::cms(g);
        if (c.kind == AtKind::Test) return AtResult::ok();
        auto args = splitArgs(c.args);
        auto n = args ? argNumber(*args, 0) : std::nullopt;
        if (c.kind != AtKind::Set || !n) return AtResult::cms(kCmsNotAllowed);
        // The index belongs to mem[1], the memory +CMGW writes to, and not to the one +CMGR reads.
        auto s = sms->slot(sms->mem[1], *n);
        if (!s) return AtResult::cms(kCmsInvalidIndex);
        auto it = s->memory->messages.find(s->index);
        if (it == s->memory->messages.end()) return AtResult::cms(kCmsInvalidIndex);
        // The message type is not kept with the message, and a stored one may be an SMS-DELIVER,
        // which cannot be sent.
        auto info = checkPdu(it->second.pdu);
        if (!info || info->messageType != 1) return AtResult::cms(kCmsNotAllowed);
        if (info->smscOctets == 1 && sms->smsc.empty()) return AtResult::cms(kCmsSmscUnknown);
        it->second.status = StoSent;
        return AtResult::ok({fmt::format("+CMSS: {}", send(it->second.pdu))});
    });

    at.add("+CSCA", [sms, gate](const AtCommand& c) {
        if (int g = gate()) return AtResult::cms(g);
        switch (c.kind) {
            case AtKind::Test:
                return AtResult::ok();
            case AtKind::Read:
                return AtResult::ok({fmt::format("+CSCA: \"{}\",{}", sms->smsc, sms->smscType)});
            case AtKind::Exec:
                return AtResult::error();
            case AtKind::Set:
                break;
        }
        auto args = splitArgs(c.args);
        if (!args || args->empty() || args->size() > 2 || !(*args)[0].quoted)
            return AtResult::cms(kCmsNotAllowed);
        const std::string& address = (*args)[0].text;
        if (address.size() > 20) return AtResult::cms(kCmsNotAllowed);
        // Digits only, with a plus allowed in first place. An empty address passes too and clears
        // the service centre.
        for (std::size_t i = 0; i < address.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(address[i])) &&
                !(i == 0 && address[i] == '+'))
                return AtResult::cms(kCmsNotAllowed);
        // The type follows from the plus unless the second argument gives one.
        int type = address.rfind('+', 0) == 0 ? 145 : 129;
        if (args->size() == 2) {
            auto t = argNumber(*args, 1);
            if (!t || *t < 128 || *t > 255) return AtResult::cms(kCmsNotAllowed);
            type = *t;
        }
        // Stored only after all checks, so a refused command keeps the old centre.
        sms->smsc = address;
        sms->smscType = type;
        return AtResult::ok();
    });

    // A message arriving from the network: stored unread in the first memory with room (SIM
    // first), announced with +CMTI, or refused when both are full.
    AtEngine& engine = ctx.at;
    // Does not ask the gate, so messages also arrive while the SIM is locked.
    ctx.addControl("deliver", [sms, &engine](const std::string& args) -> std::string {
        std::string pdu = args.substr(0, args.find(' '));
        // All that follows the first space is the memory name; without a space it is SM.
        std::string memory = args.size() > pdu.size() ? args.substr(pdu.size() + 1) : "SM";
        if (memory != "SM" && memory != "ME") return "ERR deliver <pdu> [SM|ME]";
        auto info = checkPdu(pdu);
        if (!info || info->messageType != 0) return "ERR not an SMS-DELIVER";
        auto slot = sms->firstFree(memory);
        // The memory asked for comes first, the other one is the fallback, so naming ME reverses
        // the usual order.
        if (!slot) slot = sms->firstFree(memory == "SM" ? "ME" : "SM");
        if (!slot) return "ERR memory full";
        slot->memory->messages[slot->index] = Message{RecUnread, pdu, info->tpduOctets};
        // Gives the real memory and its own index: phone place 1 is announced as "ME",1, though
        // +CMGR under MT reads it at 21.
        engine.sendUnsolicited(fmt::format("+CMTI: \"{}\",{}", slot->memory->name, slot->index));
        return fmt::format("OK {} {}", slot->memory->name, slot->index);
    });
    ctx.addStateSection("messages", [sms] {
        return nlohmann::json{{"SM", dumpMemory(sms->sm)}, {"ME", dumpMemory(sms->me)}};
    });
    ctx.addStateSection("smsc", [sms] {
        return nlohmann::json{{"address", sms->smsc}, {"type", sms->smscType}};
    });
    ctx.addStateSection("sent", [sms] { return sms->sent; });
}

}  // namespace

PHONESIM_FEATURE(Sms, install);

}  // namespace fonexor::phonesim
