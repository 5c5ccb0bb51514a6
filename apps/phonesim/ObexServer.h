#pragma once

// The phone's OBEX server: takes one request packet, answers one response packet. The same
// engine serves TCP, plain OBEX on the pty and BFB. Targets: the file-system service and
// "IRMC-SYNC"; the maker's application parameters; folder listings; multi-packet Get and Put.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FileTree.h"
#include "SimLog.h"

namespace fonexor::phonesim {

using Bytes = std::vector<std::uint8_t>;

// Faults of the OBEX layer, from --obex-fault "name[=value],...":
//   maxpacket=N   the packet size the phone announces (default 16390)
//   who=wrong|none  answer Connect with a wrong Who header or none
//   rsp=OP:CODE[:TIMES]  answer requests with opcode OP (hex) with CODE (hex)
//   lastbody      put the last chunk of an object in a Body header of the final response
//   nolength      leave the Length header out of listings and files
struct ObexFaults {
    std::uint16_t maxPacket = 0x4006;
    std::string who;
    struct Forced {
        std::uint8_t opcode;
        std::uint8_t code;
        int remaining;
    };
    std::vector<Forced> forced;
    bool lastInBody = false;
    bool noLength = false;

    std::string configure(const std::string& list);  // empty or the reason it was refused
};

class ObexServer {
  public:
    static const Bytes& fileSystemTarget();

    ObexServer(FileTree& tree, SimLog& log, ObexFaults& faults)
        : tree_(tree), log_(log), faults_(faults) {}

    Bytes handle(std::span<const std::uint8_t> request);
    // The link went down: forget the session.
    void reset();

  private:
    struct Headers {
        std::optional<std::u16string> name;
        std::string type;
        std::optional<std::uint32_t> length;
        Bytes target;
        Bytes appParams;
        Bytes body;
        bool hasBody = false;
        std::vector<std::string> times;
    };
    static bool parseHeaders(std::span<const std::uint8_t> packet, std::size_t from, Headers& out);

    Bytes connect(std::span<const std::uint8_t> req, const Headers& h);
    Bytes setPath(std::span<const std::uint8_t> req, const Headers& h);
    Bytes get(const Headers& h, bool final);
    Bytes put(const Headers& h, bool final);
    Bytes finishPut();
    Bytes nextGetChunk();
    Bytes appParamGet(const Headers& h);
    std::optional<Bytes> appParamPut(const Headers& h, std::uint8_t& code);
    Bytes respond(std::uint8_t code, const Bytes& headers = {}) const;

    FileTree& tree_;
    SimLog& log_;
    ObexFaults& faults_;
    bool irmc_ = false;
    std::uint16_t peerMax_ = 255;
    FileNode* folder_ = nullptr;
    // Get in progress
    bool getting_ = false;
    std::shared_ptr<const std::string> getData_;
    std::size_t getOffset_ = 0;
    bool getFirst_ = false;
    Headers getHeaders_;
    // Put in progress
    bool putting_ = false;
    Headers putHeaders_;
    std::uint32_t changeCounter_ = 0;
    std::uint32_t nextLuid_ = 1;
};

std::string utf16beToUtf8(std::span<const std::uint8_t> bytes);
Bytes utf8ToUtf16be(std::string_view text, bool terminator);

}  // namespace fonexor::phonesim
