#pragma once

// OBEX over TCP on the loopback interface: raw packets, one client at a time; a new client may
// connect after the previous one closed (every physical connect of the PC reconnects).

#include <cstdint>
#include <string>

#include "EventLoop.h"
#include "ObexServer.h"

namespace fonexor::phonesim {

// Transport faults of the TCP link, from --obex-fault as well:
//   split=N     write responses in N-byte segments
//   closemid=N  close the connection half-way through the N-th response
//   badlen=N    give the N-th response a length field of 1
//   delay=MS    wait before each response (a slow link)
struct TcpFaults {
    std::size_t split = 0;
    long closeMid = 0;
    long badLen = 0;
    int delayMs = 0;
    std::string configure(const std::string& list);  // ignores keys it does not know
};

class ObexTcp {
  public:
    ObexTcp(EventLoop& loop, SimLog& log, FileTree& tree, ObexFaults& faults, TcpFaults tcpFaults)
        : loop_(loop), log_(log), server_(tree, log, faults), faults_(tcpFaults) {}
    ~ObexTcp();

    // Listens on 127.0.0.1:port (0: any free port); false with a message.
    bool listen(std::uint16_t port, std::string& error);
    std::uint16_t port() const { return port_; }

  private:
    void onAccept();
    void onClient(short revents);
    void process();
    void sendResponse(Bytes response);
    void flush();
    void dropClient();

    EventLoop& loop_;
    SimLog& log_;
    ObexServer server_;
    TcpFaults faults_;
    int listenFd_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    Bytes in_;
    std::string out_;
    std::size_t outPos_ = 0;
    long responses_ = 0;
    bool closeAfterFlush_ = false;
    bool busy_ = false;  // a delayed response is pending
};

}  // namespace fonexor::phonesim
