/*
 * Answers OBEX requests against a file tree, taking one complete packet and returning one complete
 * packet. handle() checks the length, applies forced faults, parses the headers and dispatches by
 * opcode. connect() and setPath() set the session mode and the current folder in which later
 * requests look up names. A get gathers headers until its final request, fixes the data to send
 * and then gives out one chunk per request, while a put gathers headers and body and changes the
 * tree at its final packet. This state lives in the object between calls, so the packets of one
 * session must reach the same server in order.
 */
#include "ObexServer.h"
#include "FaultList.h"

#include <fmt/format.h>

#include <algorithm>

namespace fonexor::phonesim {

namespace {

// The top two bits of an id give the form of its value, which parseHeaders() relies on to skip ids
// it does not know. 0x01 and 0x42 carry a two-byte length, while 0xC3 and 0xCB have a fixed
// four-byte value.
constexpr std::uint8_t kName = 0x01, kType = 0x42, kTime = 0x44, kTarget = 0x46, kBody = 0x48,
                       kEndOfBody = 0x49, kWho = 0x4A, kAppParams = 0x4C, kLength = 0xC3,
                       kConnId = 0xCB;
// 64 << 20 is 67108864 bytes. The capacity replies give either this or half of it, 33554432.
constexpr std::uint32_t kCapacityTotal = 64u << 20;

// High byte first, as OBEX numbers are sent: 0x1234 is appended as 12 34.
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v >> 16));
    put16(b, static_cast<std::uint16_t>(v));
}
// The length counts the id and the length field too, so 5 value bytes give 8. The value must not
// exceed 65532 bytes, because the sum is cut to 16 bits.
void addBytesHeader(Bytes& b, std::uint8_t id, std::span<const std::uint8_t> v) {
    b.push_back(id);
    put16(b, static_cast<std::uint16_t>(v.size() + 3));
    b.insert(b.end(), v.begin(), v.end());
}

// value is a view into the parsed parameter bytes, which must stay alive and unchanged while the
// record is used.
struct AppRecord {
    std::uint8_t tag;
    std::span<const std::uint8_t> value;
};
// Splits tag, length, value records. A single leftover byte at the end is ignored, since a record
// needs at least its tag and length. For 32 02 01 the announced length 2 is cut to the 1 byte
// present, and appParamGet() then sees a one-byte selector.
std::vector<AppRecord> appRecords(const Bytes& params) {
    std::vector<AppRecord> out;
    for (std::size_t i = 0; i + 2 <= params.size();) {
        // The capacity request announces one byte more than it carries: the last record
        // takes what is there.
        const std::size_t n = std::min<std::size_t>(params[i + 1], params.size() - i - 2);
        out.push_back({params[i], std::span(params).subspan(i + 2, n)});
        i += 2 + n;
    }
    return out;
}

// CRC-16 with polynomial 0x1021, start value 0, high bit first and no final inversion. For the
// single byte 01 the register starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth
// leaves 0x1021. Empty data gives 0.
std::uint16_t simpleCrc(std::string_view data) {
    std::uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= static_cast<std::uint16_t>(c << 8);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

}  // namespace

// Stops at the first zero unit, so a terminator does not end up in the result, and ignores an odd
// last byte.
std::string utf16beToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t lo = static_cast<char32_t>((bytes[i + 2] << 8) | bytes[i + 3]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2
                // below keeps the low half from being read again as a character.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        // The code point's size picks one to four output bytes. 0xE4, for example, takes two: C0 |
        // 3 = C3, then 80 | 24 = A4.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// With terminator set, a zero unit is added even to an empty string, so "MMC" becomes 8 bytes
// instead of 6.
Bytes utf8ToUtf16be(std::string_view s, bool terminator) {
    Bytes out;
    auto unit = [&](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u));
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // A byte that starts no complete sequence is taken as a code point by itself, so n stays 1
        // and the loop still moves on. A lone C3 at the end becomes 00C3.
        char32_t c = b;
        std::size_t n = 1;
        if (b >= 0xF0 && i + 3 < s.size()) {
            c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                (s[i + 3] & 0x3F);
            n = 4;
        } else if (b >= 0xE0 && i + 2 < s.size()) {
            c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            n = 3;
        } else if (b >= 0xC0 && i + 1 < s.size()) {
            c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
            n = 2;
        }
        // Code points above 0xFFFF need a surrogate pair. 0x1F600 less 0x10000 is 0xF600, whose
        // upper ten bits give D83D and lower ten bits DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
        i += n;
    }
    if (terminator) unit(0);
    return out;
}

std::string ObexFaults::configure(const std::string& list) {
    return ForEachFaultItem(
        list,
        [this](const std::string& key, const std::optional<std::string>& given) -> std::string {
            const std::string value = given.value_or("");
            if (key == "maxpacket") {
                // The lower bound matters to nextGetChunk(), which subtracts up to 11 bytes of
                // overhead from this limit in unsigned arithmetic. A value of 100 becomes 255, and
                // 70000 becomes 65535.
                maxPacket = static_cast<std::uint16_t>(std::clamp(std::stoi(value), 255, 0xFFFF));
            } else if (key == "who") {
                who = value;
            } else if (key == "rsp") {
                unsigned op = 0, code = 0;
                // Without a TIMES field the count stays negative, which handle() treats as
                // unlimited. "83:C4:2" answers C4 to the next two 0x83 requests, and "83:C4" to
                // all of them.
                int times = -1;
                if (std::sscanf(value.c_str(), "%x:%x:%d", &op, &code, &times) < 2)
                    return "rsp=OP:CODE[:TIMES]";
                forced.push_back(
                    {static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(code), times});
            } else if (key == "lastbody") {
                lastInBody = true;
            } else if (key == "nolength") {
                noLength = true;
            } else if (!key.empty()) {
                // install() looks for "unknown" at the start of this text to pass over transport
                // keys, so the wording matters.
                return "unknown OBEX fault " + key;
            }
            return {};
        });
}

// connect() compares the client's Target header with these bytes and returns them in Who. The
// static object keeps the reference valid for the whole run.
const Bytes& ObexServer::fileSystemTarget() {
    static const Bytes target = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
    return target;
}

// A null folder_ makes handle() start at the root again. The peer's packet limit, the change
// counter and the next LUID are left as they are, so record numbers continue across sessions.
void ObexServer::reset() {
    irmc_ = false;
    folder_ = nullptr;
    getting_ = false;
    putting_ = false;
    getData_.reset();
    putHeaders_ = {};
}

// Starts at i because the fixed fields before the headers differ by opcode. Returns false when a
// header runs past the packet, and out may then be partly filled, so the caller must drop it.
bool ObexServer::parseHeaders(std::span<const std::uint8_t> p, std::size_t i, Headers& out) {
    while (i < p.size()) {
        const std::uint8_t id = p[i];
        switch (id & 0xC0) {
            case 0x00:
            case 0x40: {
                if (i + 3 > p.size()) return false;
                const std::size_t len = (std::size_t{p[i + 1]} << 8) | p[i + 2];
                // A length below 3 would make len - 3 wrap around. For 01 00 05 00 41 the length
                // is 5 and the value is the two bytes 00 41.
                if (len < 3 || i + len > p.size()) return false;
                const auto v = p.subspan(i + 3, len - 3);
                // An empty name has to differ from a missing one: setPath() goes to the root for
                // an empty name, but leaves the folder alone when there is none.
                if (id == kName) out.name = std::u16string();
                if (id == kName) {
                    for (std::size_t k = 0; k + 1 < v.size(); k += 2) {
                        const auto c = static_cast<char16_t>((v[k] << 8) | v[k + 1]);
                        if (c == 0) break;
                        out.name->push_back(c);
                    }
                } else if (id == kType) {
                    // Trailing zeros are stripped so that get() can compare the type with a plain
                    // string.
                    out.type.assign(v.begin(), v.end());
                    while (!out.type.empty() && out.type.back() == '\0') out.type.pop_back();
                } else if (id == kTarget) {
                    out.target.assign(v.begin(), v.end());
                } else if (id == kAppParams) {
                    out.appParams.insert(out.appParams.end(), v.begin(), v.end());
                } else if (id == kBody || id == kEndOfBody) {
                    // One packet may hold several body headers, so their bytes are joined in
                    // order. hasBody is set even for an empty body, because finishPut() creates an
                    // empty file in that case but deletes when there was no body header.
                    out.body.insert(out.body.end(), v.begin(), v.end());
                    out.hasBody = true;
                } else if (id == kTime) {
                    out.times.emplace_back(v.begin(), v.end());
                }
                i += len;
                break;
            }
            // Ids of this form have a one-byte value. None is used here, but each must be stepped
            // over to find the next header.
            case 0x80:
                if (i + 2 > p.size()) return false;
                i += 2;
                break;
            default:
                if (i + 5 > p.size()) return false;
                if (id == kLength) {
                    out.length = (std::uint32_t{p[i + 1]} << 24) | (std::uint32_t{p[i + 2]} << 16) |
                                 (std::uint32_t{p[i + 3]} << 8) | p[i + 4];
                }
                i += 5;
        }
    }
    return true;
}

// The length field covers the whole packet, so it is filled in once the headers are appended. An
// answer without headers is the code followed by 00 03.
Bytes ObexServer::respond(std::uint8_t code, const Bytes& headers) const {
    Bytes out{code, 0, 0};
    out.insert(out.end(), headers.begin(), headers.end());
    out[1] = static_cast<std::uint8_t>(out.size() >> 8);
    out[2] = static_cast<std::uint8_t>(out.size());
    return out;
}

Bytes ObexServer::handle(std::span<const std::uint8_t> req) {
    // The buffer must hold exactly one packet, so callers reading a stream have to cut it by the
    // length field first.
    if (req.size() < 3 || ((std::size_t{req[1]} << 8) | req[2]) != req.size()) return respond(0xC0);
    const std::uint8_t op = req[0];
    // The first matching entry with a count left wins. Zero means used up and a negative count is
    // never lowered. The opcode is compared with its final bit, so an entry for 83 does not match
    // 03. Because this comes before the dispatch, a forced answer leaves the tree unchanged but
    // ends any running transfer.
    for (auto& f : faults_.forced) {
        if (f.opcode == op && f.remaining != 0) {
            if (f.remaining > 0) --f.remaining;
            log_.write(fmt::format("OBEX forced response {:02X} to {:02X}", f.code, op));
            getting_ = putting_ = false;
            return respond(f.code);
        }
    }
    if (!folder_) folder_ = &tree_.root();
    Headers h;
    // Headers start after the fixed fields. Connect has version, flags and a two-byte packet size
    // after the first three bytes, giving 7, and setpath has flags and a constant, giving 5.
    const std::size_t first = op == 0x80 ? 7 : op == 0x85 ? 5 : 3;
    if (req.size() < first || !parseHeaders(req, first, h)) return respond(0xC0);
    switch (op) {
        case 0x80:
            return connect(req, h);
        case 0x81:
            log_.write("OBEX disconnect");
            reset();
            return respond(0xA0);
        case 0xFF:
            log_.write("OBEX abort");
            // Unlike a disconnect, an abort keeps the folder and the session mode. Leftover get
            // data or put headers do no harm, since the next get or put clears them when its flag
            // is false.
            getting_ = putting_ = false;
            return respond(0xA0);
        case 0x85:
            return setPath(req, h);
        case 0x03:
        case 0x83:
            // Bit 0x80 marks the final packet of a request, so 03 passes false and 83 passes true.
            return get(h, op & 0x80);
        case 0x02:
        case 0x82:
            return put(h, op & 0x80);
        default:
            return respond(0xD1);
    }
}

Bytes ObexServer::connect(std::span<const std::uint8_t> req, const Headers& h) {
    // handle() has already made sure that bytes 5 and 6 exist. The floor of 255 leaves
    // nextGetChunk() room for its headers, so an announced 100 is treated as 255.
    peerMax_ = std::max<std::uint16_t>(255, static_cast<std::uint16_t>((req[5] << 8) | req[6]));
    Bytes who;
    if (h.target == fileSystemTarget()) {
        irmc_ = false;
        who = h.target;
    } else if (std::string(h.target.begin(), h.target.end()) == "IRMC-SYNC") {
        irmc_ = true;
        who = h.target;
    } else if (!h.target.empty()) {
        // An unknown target is refused before reset(), so the current folder stays as it was.
        return respond(0xD3);
    }
    reset();
    // reset() has just cleared irmc_, so the mode is worked out again from the accepted target. An
    // empty target means the plain inbox, which gets no Who header.
    irmc_ = !who.empty() && who != fileSystemTarget();
    folder_ = &tree_.root();
    log_.write(fmt::format("OBEX connect {} max {}",
                           irmc_         ? "IRMC-SYNC"
                           : who.empty() ? "inbox"
                                         : "file system",
                           peerMax_));
    // Version 1.0 and zero flags, which the client expects ahead of the packet size and the
    // headers.
    Bytes hdrs = {0x10, 0x00};
    put16(hdrs, faults_.maxPacket);
    hdrs.push_back(kConnId);
    put32(hdrs, 1);
    if (!who.empty() && faults_.who != "none") {
        // Flipping the first byte is enough to make the Who value differ from the requested
        // target.
        if (faults_.who == "wrong") who[0] ^= 0xFF;
        addBytesHeader(hdrs, kWho, who);
    }
    return respond(0xA0, hdrs);
}

// Turns the units back into big-endian bytes so that utf16beToUtf8() can do the conversion,
// surrogate pairs included.
static std::string nameOf(const std::u16string& name) {
    Bytes b;
    for (char16_t c : name) {
        b.push_back(static_cast<std::uint8_t>(c >> 8));
        b.push_back(static_cast<std::uint8_t>(c));
    }
    return utf16beToUtf8(b);
}

Bytes ObexServer::setPath(std::span<const std::uint8_t> req, const Headers& h) {
    const std::uint8_t flags = req[3];
    // Works on a local pointer so that a refused request leaves folder_ where it was.
    FileNode* target = folder_;
    // The step up comes before the name is looked up, so flag 0x01 with name "B" leads to a
    // sibling folder. At the root, which has no parent, the step does nothing.
    if (flags & 0x01) {
        if (target->parent) target = target->parent;
    }
    if (h.name) {
        const std::string n = nameOf(*h.name);
        if (n.empty()) {
            target = &tree_.root();
        } else if (FileNode* c = tree_.child(*target, n)) {
            if (!c->folder) return respond(0xC4);
            target = c;
        } else if (flags & 0x02) {
            // Flag 0x02 forbids creating the folder. Without it, a missing name is created and
            // entered.
            log_.write("OBEX setpath missing " + n);
            return respond(0xC4);
        } else {
            target = tree_.makeFolder(*target, n);
            if (!target) return respond(0xC3);
            log_.write("OBEX created folder " + tree_.pathOf(*target));
        }
    }
    folder_ = target;
    log_.write(fmt::format("OBEX setpath {:02X} -> {}", flags, tree_.pathOf(*folder_)));
    return respond(0xA0);
}

Bytes ObexServer::get(const Headers& h, bool final) {
    // Headers that arrive while data is being sent mean a new object: after a first chunk of "a",
    // a get naming "b" starts over with "b". While headers are still being collected there is no
    // data yet, so further ones add to the same request.
    const bool fresh = h.name || !h.type.empty() || !h.appParams.empty();
    // A request with headers while an object is being sent starts a new get.
    if (!getting_ || (fresh && getData_)) {
        getHeaders_ = {};
        getting_ = true;
        getData_.reset();
        getOffset_ = 0;
        getFirst_ = true;
    }
    if (!getData_) {
        // The request's headers may come in several non-final packets.
        if (h.name) getHeaders_.name = h.name;
        if (!h.type.empty()) getHeaders_.type = h.type;
        getHeaders_.appParams.insert(getHeaders_.appParams.end(), h.appParams.begin(),
                                     h.appParams.end());
        if (!final) return respond(0x90);
        const Headers& g = getHeaders_;
        if (!g.appParams.empty()) {
            // Tag 0x37 alone does not select a special query, so such a request goes on as a
            // listing or file get. A record with another tag sends the whole request to
            // appParamGet().
            bool onlyRequestParam = true;
            for (const auto& r : appRecords(g.appParams)) onlyRequestParam &= r.tag == 0x37;
            if (!onlyRequestParam) {
                getting_ = false;
                return appParamGet(g);
            }
        }
        if (g.type == "x-obex/folder-listing") {
            FileNode* folder = folder_;
            if (g.name && !g.name->empty()) folder = tree_.child(*folder_, nameOf(*g.name));
            if (!folder || !folder->folder) {
                getting_ = false;
                return respond(0xC4);
            }
            // The listing is built once and kept, so changes to the tree between chunks cannot
            // shift the offsets of a running get.
            getData_ = std::make_shared<const std::string>(tree_.listing(*folder));
            log_.write("OBEX listing " + tree_.pathOf(*folder));
        } else if (g.name) {
            FileNode* file = tree_.child(*folder_, nameOf(*g.name));
            if (!file || file->folder) {
                getting_ = false;
                log_.write("OBEX get missing " + nameOf(*g.name));
                return respond(0xC4);
            }
            // Shares ownership of the contents instead of copying them, so the data lives until
            // the last chunk even if the file is deleted meanwhile.
            getData_ = file->data;
            log_.write(
                fmt::format("OBEX get {} ({} bytes)", tree_.pathOf(*file), getData_->size()));
        } else {
            getting_ = false;
            return respond(0xC0);
        }
    }
    return nextGetChunk();
}

// Needs getData_ to be set, which get() ensures. The smaller of both sides' limits holds for the
// whole packet.
Bytes ObexServer::nextGetChunk() {
    const std::size_t limit = std::min<std::size_t>(faults_.maxPacket, peerMax_);
    const bool withLength = getFirst_ && !faults_.noLength;
    getFirst_ = false;
    // Takes off 3 bytes of packet start, 5 for the optional length header and 3 for the body
    // header. With a limit of 255 the first chunk holds 244 bytes and later ones 249, so 300 bytes
    // go out as 244 and 56.
    const std::size_t room = limit - 3 - (withLength ? 5 : 0) - 3;
    const std::size_t left = getData_->size() - getOffset_;
    const std::size_t n = std::min(room, left);
    // An empty object is last at once and goes out as a single packet with an empty body header.
    const bool last = n == left;
    // The response is built in one buffer: a 50 MB get copies each byte once here.
    Bytes out;
    out.reserve(3 + 5 + 3 + n);
    out.push_back(last ? 0xA0 : 0x90);
    put16(out, 0);  // the length, set below
    if (withLength) {
        out.push_back(kLength);
        put32(out, static_cast<std::uint32_t>(getData_->size()));
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(getData_->data()) + getOffset_;
    // With the lastbody fault the last chunk is labelled as ordinary body, while the response code
    // still says the get is complete.
    addBytesHeader(out, last && !faults_.lastInBody ? kEndOfBody : kBody, std::span(data, n));
    out[1] = static_cast<std::uint8_t>(out.size() >> 8);
    out[2] = static_cast<std::uint8_t>(out.size());
    getOffset_ += n;
    if (last) {
        getting_ = false;
        getData_.reset();
    }
    return out;
}

// The first record that is understood decides the answer, and later ones are not looked at. These
// replies fit in one packet, so get() has already cleared getting_.
Bytes ObexServer::appParamGet(const Headers& g) {
    Bytes hdrs;
    for (const auto& r : appRecords(g.appParams)) {
        if (r.tag == 0x32 && r.value.size() == 1) {
            const std::uint8_t sel = r.value[0];
            if (sel == 3) {
                const Bytes label = utf8ToUtf16be("MMC", true);
                addBytesHeader(hdrs, kName, label);
            } else {
                Bytes v;
                // Selector 1 asks for the total, and other values get half of it. The four bytes
                // are sent bare, without a tag or length of their own.
                put32(v, sel == 1 ? kCapacityTotal : kCapacityTotal / 2);
                addBytesHeader(hdrs, kAppParams, v);
            }
            return respond(0xA0, hdrs);
        }
        // Longer values are judged by their first byte and give a capacity, not the card label.
        if (r.tag == 0x32 && r.value.size() > 1) {
            Bytes v;
            put32(v, r.value[0] == 1 ? kCapacityTotal : kCapacityTotal / 2);
            addBytesHeader(hdrs, kAppParams, v);
            return respond(0xA0, hdrs);
        }
        if (r.tag == 0x39) {
            FileNode* file = g.name ? tree_.child(*folder_, nameOf(*g.name)) : nullptr;
            if (!file || file->folder) return respond(0xC4);
            Bytes v;
            // The checksum covers the file's whole contents and is returned as two bytes, high
            // byte first.
            put16(v, simpleCrc(*file->data));
            addBytesHeader(hdrs, kAppParams, v);
            return respond(0xA0, hdrs);
        }
    }
    return respond(0xC0);
}

// Collects one upload over several packets. The tree is not touched until the final one, so an
// aborted put leaves no partial file.
Bytes ObexServer::put(const Headers& h, bool final) {
    if (!putting_) {
        putHeaders_ = {};
        putting_ = true;
    }
    Headers& p = putHeaders_;
    if (h.name) p.name = h.name;
    if (h.length) p.length = h.length;
    p.appParams.insert(p.appParams.end(), h.appParams.begin(), h.appParams.end());
    p.body.insert(p.body.end(), h.body.begin(), h.body.end());
    // Must remember a body seen in an earlier packet: if the last one has none, finishPut() would
    // otherwise take the upload for a delete.
    p.hasBody |= h.hasBody;
    p.times.insert(p.times.end(), h.times.begin(), h.times.end());
    if (!final) return respond(0x90);
    putting_ = false;
    return finishPut();
}

// A returned value, though empty, means the request is finished and code holds the answer. nullopt
// tells finishPut() to go on with a normal put or delete. Action, source and target are gathered
// over the whole loop, so their order does not matter, while the other commands return at once.
std::optional<Bytes> ObexServer::appParamPut(const Headers& p, std::uint8_t& code) {
    std::string action, from, to;
    for (const auto& r : appRecords(p.appParams)) {
        switch (r.tag) {
            case 0x34:
                action.assign(r.value.begin(), r.value.end());
                break;
            case 0x35:
                from = utf16beToUtf8(r.value);
                break;
            case 0x36:
                to = utf16beToUtf8(r.value);
                break;
            case 0x38: {
                FileNode* node = p.name ? tree_.child(*folder_, nameOf(*p.name)) : nullptr;
                if (!node) return code = 0xC4, Bytes{};
                std::string text(r.value.begin(), r.value.end());  // "RWD""RW"
                const auto q = text.find("\"\"");
                if (r.value.size() >= 2 && q != std::string::npos) {
                    // In the sample text the double quote pair is at index 4, so the user part is
                    // 3 characters from index 1, RWD. The group part starts at 6 and has 9 - 4 - 3
                    // = 2 characters, RW.
                    node->userPerm = text.substr(1, q - 1);
                    node->groupPerm = text.substr(q + 2, text.size() - q - 3);
                }
                return code = 0xA0, Bytes{};
            }
            case 0x31:
                // Empties the root except for "telecom". erase() returns the next iterator, as the
                // erased one is no longer valid.
                for (auto it = tree_.root().children.begin(); it != tree_.root().children.end();) {
                    it = it->first == "telecom" ? std::next(it) : tree_.root().children.erase(it);
                }
                // The current folder may just have been erased, so the pointer must go back to the
                // root.
                folder_ = &tree_.root();
                log_.write("OBEX format");
                return code = 0xA0, Bytes{};
            case 0x33:
                for (const char* f : {"Pictures", "Sounds", "Videos", "Misc"})
                    tree_.makeFolder(tree_.root(), f);
                log_.write("OBEX standard folders");
                return code = 0xA0, Bytes{};
            case 0x32:
                return code = 0xA0, Bytes{};
            case 0x11:
                break;
            default:
                break;
        }
    }
    if (!action.empty()) {
        FileNode* src = tree_.find(from);
        // A node without a parent is the root, which can be neither moved nor copied.
        if (!src || !src->parent) return code = 0xC4, Bytes{};
        if (tree_.find(to)) return code = 0xC9, Bytes{};
        // Any action text other than "copy" is carried out as a move. An existing target was
        // refused above, so nothing is overwritten.
        if (!tree_.moveOrCopy(*src, to, action == "copy")) return code = 0xC3, Bytes{};
        log_.write(fmt::format("OBEX {} {} -> {}", action, from, to));
        return code = 0xA0, Bytes{};
    }
    return std::nullopt;  // only IrMC parameters: an ordinary put or delete
}

Bytes ObexServer::finishPut() {
    const Headers& p = putHeaders_;
    // Parameter commands come first, because some of them, such as format or move, need no name
    // header.
    if (!p.appParams.empty()) {
        std::uint8_t code = 0xA0;
        if (auto done = appParamPut(p, code)) return respond(code);
    }
    if (!p.name) return respond(0xC0);
    const std::string name = nameOf(*p.name);
    Bytes irmcHdrs;
    // In sync mode the reply carries two records: tag 01 with the LUID padded to six digits, so 7
    // becomes 000007, and tag 02 with the change counter as plain decimal text. Both numbers
    // advance before the tree is touched, so a refused request uses them up too.
    if (irmc_) {
        ++changeCounter_;
        const std::string luid = fmt::format("{:06}", nextLuid_++);
        const std::string cc = std::to_string(changeCounter_);
        Bytes rec = {0x01, static_cast<std::uint8_t>(luid.size())};
        rec.insert(rec.end(), luid.begin(), luid.end());
        rec.push_back(0x02);
        rec.push_back(static_cast<std::uint8_t>(cc.size()));
        rec.insert(rec.end(), cc.begin(), cc.end());
        addBytesHeader(irmcHdrs, kAppParams, rec);
    }
    // A name without any body header is a delete request.
    if (!p.hasBody) {
        FileNode* node = tree_.child(*folder_, name);
        if (!node) return respond(0xC4);
        if (!tree_.remove(*node)) return respond(0xC3);
        // Logs the copied name, since node must not be used after its removal.
        log_.write("OBEX deleted " + name);
        return respond(0xA0, irmcHdrs);
    }
    FileNode* file = tree_.putFile(*folder_, name, std::string(p.body.begin(), p.body.end()));
    if (!file) return respond(0xC3);
    // Keeps the first 15 characters, eight for the date, a T and six for the time, which drops a
    // trailing Z. A shorter time is ignored.
    if (!p.times.empty() && p.times[0].size() >= 15) file->modified = p.times[0].substr(0, 15);
    log_.write(fmt::format("OBEX put {} ({} bytes)", tree_.pathOf(*file), file->data->size()));
    return respond(0xA0, irmcHdrs);
}

}  // namespace fonexor::phonesim
