/*
 * Offers line input from local clients, and output to one or all of them, on top of an event loop.
 * The handlers are optional, but events that come before they are set pass unreported, so set them
 * before the loop runs.
 */
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "EventLoop.h"

namespace fonexor::phonesim {

// A listening AF_UNIX stream socket whose clients send text lines.
class UnixServer {
  public:
    using LineHandler = std::function<void(int client, const std::string& line)>;
    using AcceptHandler = std::function<void(int client)>;

    explicit UnixServer(EventLoop& loop) : loop_(loop) {}
    ~UnixServer();
    // The loop's callbacks hold this object's address and the destructor closes its descriptors,
    // so a copy would not work.
    UnixServer(const UnixServer&) = delete;
    UnixServer& operator=(const UnixServer&) = delete;

    bool listen(const std::string& path, std::string* error);
    void onLine(LineHandler handler) { onLine_ = std::move(handler); }
    void onAccept(AcceptHandler handler) { onAccept_ = std::move(handler); }

    void send(int client, std::string_view bytes);
    void broadcast(std::string_view bytes);

  private:
    void accept();
    void read(int client);
    void drop(int client);

    // Must outlive the server, whose destructor still calls unwatch.
    EventLoop& loop_;
    int listener_ = -1;
    std::string path_;
    std::map<int, std::string> clients_;  // fd -> partial line
    LineHandler onLine_;
    AcceptHandler onAccept_;
};

}  // namespace fonexor::phonesim
