/*
 * Appends events to a log file with UTC timestamps and turns raw bytes into printable text for
 * such lines. Until open() succeeds, write() does nothing, so logging is optional for callers.
 */
#include "SimLog.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace fonexor::phonesim {

SimLog::~SimLog() {
    if (file_) std::fclose(file_);
}

bool SimLog::open(const std::string& path) {
    if (file_) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
}

void SimLog::write(std::string_view text) {
    if (!file_) return;
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    // Only the part below a second is kept: 5000042 microseconds leaves 42, printed as 000042
    // after the seconds.
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    fmt::print(file_, "{}.{:06d}Z {}\n", stamp, micros, text);
    std::fflush(file_);
}

std::string escapeBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Unsigned, so bytes from 0x80 up compare as large values and print as two hex digits.
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c < 0x20 || c >= 0x7f)
                    out += fmt::format("\\x{:02x}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace fonexor::phonesim
