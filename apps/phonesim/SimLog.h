#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace fonexor::phonesim {

// The record of what the phone received and did, one timestamped line per event. Tests read it
// to prove what reached the phone (or that nothing did), so every line is flushed at once.
class SimLog {
  public:
    SimLog() = default;
    ~SimLog();
    SimLog(const SimLog&) = delete;
    SimLog& operator=(const SimLog&) = delete;

    bool open(const std::string& path);
    void write(std::string_view text);

  private:
    std::FILE* file_ = nullptr;
};

// Printable form of wire bytes: CR, LF, Ctrl-Z and ESC as \r \n \x1a \x1b, other control and
// non-ASCII bytes as \xHH. A backslash stays as it is, so the "\XX" escapes of quoted AT strings
// read as they were sent.
std::string escapeBytes(std::string_view bytes);

}  // namespace fonexor::phonesim
