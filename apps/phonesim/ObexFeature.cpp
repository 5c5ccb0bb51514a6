// The phone's OBEX side: the file tree from the state file, the OBEX server on TCP (--tcp PORT,
// loopback only), BFB after "AT^SBFB=1" and plain OBEX after "AT^SQWE=3" on the pty.

#include <fmt/format.h>

#include <memory>

#include "BfbMode.h"
#include "Feature.h"
#include "FileTree.h"
#include "ObexServer.h"
#include "ObexTcp.h"

namespace fonexor::phonesim {

PHONESIM_OPTION(Tcp, "--tcp", "PORT",
                "serve OBEX on 127.0.0.1:PORT (0: any free port, see the log)");
// One list feeds two parsers: ObexFaults::configure() takes maxpacket, who, rsp, lastbody and
// nolength, and install() hands the same text to TcpFaults for the transport keys.
PHONESIM_OPTION(ObexFault, "--obex-fault", "LIST",
                "OBEX faults: maxpacket=N,who=wrong|none,rsp=OP:CODE[:TIMES],lastbody,nolength,"
                "split=N,closemid=N,badlen=N,delay=MS");
PHONESIM_OPTION(
    BfbFault, "--bfb-fault", "LIST",
    "BFB faults: crc=N,lose=N,dup=N,noack=N,truncate=N,slow=MS,irda,refusespeed,retry=MS");

namespace {

// Plain OBEX on the serial line: raw packets until the escape "+++".
class ObexSerialMode : public ByteMode {
  public:
    ObexSerialMode(SimLog& log, FileTree& tree, ObexFaults& faults)
        : server_(tree, log, faults), log_(log) {}

    void onBytes(std::span<const std::uint8_t> bytes, ModeLink& link) override {
        // The escape counts when no partial packet is waiting and the three bytes arrive as a
        // chunk of their own. In the middle of a packet the same bytes are data and go into the
        // buffer.
        if (in_.empty() &&
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == "+++") {
            log_.write("OBEX serial mode left");
            server_.reset();
            link.write("\r\nOK\r\n");
            link.returnToAt();
            return;
        }
        in_.insert(in_.end(), bytes.begin(), bytes.end());
        while (in_.size() >= 3) {
            const std::size_t len = (std::size_t{in_[1]} << 8) | in_[2];
            // A length below 3 cannot cover the opcode and length bytes themselves. Nothing then
            // marks where the next packet starts, so the whole buffer is dropped.
            if (len < 3) {
                in_.clear();
                return;
            }
            if (in_.size() < len) return;
            // The request is a view into in_, so it has to be answered before the erase below.
            // With 10 bytes buffered and a length of 7, 7 are handled and 3 stay as the start of
            // the next packet.
            const Bytes response = server_.handle(std::span(in_).first(len));
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
            link.write(
                std::string_view(reinterpret_cast<const char*>(response.data()), response.size()));
        }
    }
    // A half-received packet must not be joined to the first bytes of the next connection.
    void onHangup() override {
        in_.clear();
        server_.reset();
    }

  private:
    ObexServer server_;
    SimLog& log_;
    Bytes in_;
};

// Shared by the AT handlers and the state dump, whose captured pointers keep it alive. tcp is
// declared last so that it is destroyed before the tree and faults it was built with.
struct ObexSide {
    FileTree tree;
    ObexFaults obexFaults;
    BfbFaults bfbFaults;
    std::unique_ptr<ObexTcp> tcp;
};

void install(SimContext& ctx) {
    auto side = std::make_shared<ObexSide>();
    std::string error;
    // A missing section is no error, and a failed load is logged while the setup goes on.
    if (ctx.state.contains("files") && !side->tree.load(ctx.state["files"], error)) {
        ctx.log.write("OBEX state: " + error);
    }
    side->tree.ensureDeviceInfo(ctx.persona.manufacturer, ctx.persona.model);
    TcpFaults tcpFaults;
    if (auto it = ctx.options.find("--obex-fault"); it != ctx.options.end()) {
        std::string why = side->obexFaults.configure(it->second);
        if (why.find("unknown") == 0) why.clear();  // transport keys are read below
        const std::string tcpWhy = tcpFaults.configure(it->second);
        if (!tcpWhy.empty()) ctx.log.write("OBEX fault: " + tcpWhy);
    }
    if (auto it = ctx.options.find("--bfb-fault"); it != ctx.options.end()) {
        const std::string why = side->bfbFaults.configure(it->second);
        if (!why.empty()) ctx.log.write("BFB fault: " + why);
    }
    if (auto it = ctx.options.find("--tcp"); it != ctx.options.end()) {
        side->tcp =
            std::make_unique<ObexTcp>(ctx.loop, ctx.log, side->tree, side->obexFaults, tcpFaults);
        // Text that is not a number leaves -1, which the range check rejects. The check also has
        // to come before the cast: 70000 would otherwise become port 4464.
        int port = -1;
        try {
            port = std::stoi(it->second);
        } catch (const std::exception&) {
        }
        if (port < 0 || port > 65535 ||
            !side->tcp->listen(static_cast<std::uint16_t>(port), error)) {
            ctx.log.write("OBEX TCP: " + (error.empty() ? "bad port " + it->second : error));
            side->tcp.reset();
        }
    }
    // The handlers capture the loop and the log by reference, so both must outlive the registered
    // commands.
    EventLoop& loop = ctx.loop;
    SimLog& log = ctx.log;
    ctx.at.add("^SBFB", [side, &loop, &log](const AtCommand& c) {
        if (c.kind == AtKind::Test) return AtResult::ok({"^SBFB: (0,1)"});
        if (c.kind != AtKind::Set) return AtResult::error();
        if (c.args == "0") return AtResult::ok();
        if (c.args != "1") return AtResult::error();
        log.write("BFB mode entered");
        return AtResult::switchMode(
            std::make_shared<BfbMode>(loop, log, side->tree, side->obexFaults, side->bfbFaults));
    });
    // Value 0 changes nothing and 3 switches the line. Each switch builds a new ObexSerialMode
    // with its own server, while the file tree stays shared.
    ctx.at.add("^SQWE", [side, &log](const AtCommand& c) {
        if (c.kind == AtKind::Test) return AtResult::ok({"^SQWE: (0-3)"});
        if (c.kind == AtKind::Read) return AtResult::ok({"^SQWE: 0"});
        if (c.kind != AtKind::Set) return AtResult::error();
        if (c.args == "0") return AtResult::ok();
        if (c.args != "3") return AtResult::error();
        log.write("OBEX serial mode entered");
        return AtResult::switchMode(
            std::make_shared<ObexSerialMode>(log, side->tree, side->obexFaults));
    });
    // The dump runs on the live tree when called, so it includes changes made over OBEX.
    ctx.addStateSection("files", [side] { return side->tree.dump(); });
}

}  // namespace

PHONESIM_FEATURE(Obex, install);

}  // namespace fonexor::phonesim
