/*
 * Writes levelled trace lines to text files, one file per trace object. Init settles the path, the
 * on/off flag and the size limit from the settings store; the tracing methods then filter by
 * level, take the object's lock and end in WriteLineLocked, which adds the timestamp, the header
 * when due and the change to a new file when the old one is too big. Methods with the Locked
 * suffix rely on their caller holding lock_. Files are opened and closed for each write, and write
 * failures are not reported to the code being traced.
 */
#include "core/CHLXTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "automation/CodeNames.h"
#include "core/ConfigKeys.h"
#include "platform/SettingsStore.h"

namespace fonexor {
namespace {

// Formats into a stack buffer first and allocates only when that is too small. vsnprintf returns
// the length without the terminator, so 511 characters still fit in small and 512 take the second
// pass. Each pass uses up a va_list, hence a fresh copy for each. A formatting error throws, which
// TraceV catches.
std::string FormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) throw std::runtime_error("format");
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(out.data(), out.size(), format, copy);
    va_end(copy);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = FormatV(format, args);
    va_end(args);
    return s;
}

// Loops because write may take only part of the data or be interrupted by a signal; EINTR is
// retried, while another error or a zero count ends the loop with false. Bytes written before a
// failure stay in the file. A new file is readable and writable by its owner only.
bool AppendToFile(const std::string& path, const std::string& data, bool truncate) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

// Goes to a fixed file instead of the object's own, since it is called from catch blocks after a
// line could not be produced.
void ReportFormatError() {
    AppendToFile(CHLXTrace::kSpecialErrorFile, "An error has occured in CHLXTrace::Format\n",
                 false);
}

// Accepts both separators, even mixed: "a\b/c.cpp" gives "c.cpp".
const char* BaseName(const char* file) {
    const char* base = file;
    for (const char* p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

std::string Location(const char* file, int line) {
    return Format(" - %s(%d)", BaseName(file ? file : "?"), line);
}

// "RETURN(<number>" + optional " - NAME" + ")".
std::string ReturnNumber(const std::string& number, int32_t code, bool withName) {
    std::string out = " RETURN(" + number;
    if (withName) {
        if (const char* name = CodeName(code)) {
            out += " - ";
            out += name;
        }
    }
    return out + ")";
}

// The # flag adds "0x" to nonzero values only: E_INVALIDARG prints as 0x80070057, but S_OK as
// 00000000.
std::string Hex(HRESULT hr) {
    return Format("%#.8x", static_cast<uint32_t>(hr));
}

}  // namespace

CHLXTrace::CHLXTrace(const char* stem, uint32_t threshold, bool truncateOnFirstWrite)
    : threshold_(threshold), truncateOnFirstWrite_(truncateOnFirstWrite) {
    Init(SettingsStore::FromEnvironment(), stem);
}

CHLXTrace::CHLXTrace(const SettingsStore& settings, const char* stem, uint32_t threshold,
                     bool truncateOnFirstWrite)
    : threshold_(threshold), truncateOnFirstWrite_(truncateOnFirstWrite) {
    Init(settings, stem);
}

// Defaults differ between a missing product key and a key without the value. Each default is
// assigned before its ReadDword, whose status is ignored, so this relies on a failed read leaving
// the variable alone.
void CHLXTrace::Init(const SettingsStore& settings, const char* stem) {
    path_ = GetTracePath(settings) + stem + ".txt";
    const auto branch = SettingsBranch::Machine;
    if (!settings.KeyExists(branch, config::kProductKey)) {
        enabled_ = config::kTraceInfoFlagNoKey != 0;
        sizeLimitKb_ = config::kTraceSizeLimitNoKey;
        return;
    }
    uint32_t flag = config::kTraceInfoFlagNoValue;
    settings.ReadDword(branch, config::kProductKey, config::kTraceInfoFlag, flag);
    enabled_ = flag != 0;
    sizeLimitKb_ = config::kTraceSizeLimitNoValue;
    settings.ReadDword(branch, config::kProductKey, config::kTraceFileSizeLimitInKb, sizeLimitKb_);
}

// Returns a prefix to which Init adds the stem, not strictly a directory: "/tmp/fx/" leads to
// "/tmp/fx/Fonexor_M.txt", but "/tmp/fx" to "/tmp/fxFonexor_M.txt". Only the part before the last
// slash is created. A missing or empty value, or a directory that cannot be made, falls back to
// the current directory.
std::string CHLXTrace::GetTracePath(const SettingsStore& settings) {
    std::string value;
    auto status = settings.ReadText(SettingsBranch::Machine, config::kProductKey,
                                    config::kTraceInfoPath, value, config::kTraceInfoPathMaxBytes);
    auto currentDir = [] {
        char buf[4096];
        const char* cwd = ::getcwd(buf, sizeof buf);
        return std::string(cwd ? cwd : ".") + "/";
    };
    if (status != SettingsStatus::Ok || value.empty()) return currentDir();
    // Settings copied from the other platform use "\"; both separators work here.
    for (char& c : value) {
        if (c == '\\') c = '/';
    }
    size_t slash = value.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string dir = value.substr(0, slash);
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 && !CreateDirectories(dir)) return currentDir();
    }
    return value;
}

// Tries the full path first and climbs only on ENOENT. With just "/a" present, "/a/b/c" fails, the
// recursion makes "/a/b", and the second mkdir makes "c". For "a/b/" the recursion creates the
// directory itself, so the second mkdir gives EEXIST and the final check turns that into success.
bool CHLXTrace::CreateDirectories(const std::string& path) {
    struct stat st {};
    if (path.empty()) return false;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == ENOENT) {
        size_t slash = path.find_last_of('/');
        while (slash != std::string::npos && slash > 0 && path[slash - 1] == '/') --slash;
        // No parent is left to create, so climbing further cannot help.
        if (slash == std::string::npos || slash == 0) return false;
        if (!CreateDirectories(path.substr(0, slash))) return false;
        if (::mkdir(path.c_str(), 0700) == 0) return true;
    }
    // Another thread or process may have created it meanwhile.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives local time in milliseconds until a header has been written, in microseconds afterwards:
// 5678901 ns prints as 005, then as 005678.
std::string CHLXTrace::TimestampLocked() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm {};
    ::localtime_r(&ts.tv_sec, &tm);
    if (highResolution_) {
        return Format("%2.2d:%2.2d:%2.2d:%6.6d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ts.tv_nsec / 1000));
    }
    return Format("%2.2d:%2.2d:%2.2d:%3.3d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
}

void CHLXTrace::WriteHeaderLocked() {
    struct timespec ts {};
    struct timespec res {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    ::clock_getres(CLOCK_REALTIME, &res);
    struct tm tm {};
    ::localtime_r(&ts.tv_sec, &tm);
    // The header prints the clock's step as 1000000 / frequency: a resolution of 4000000 ns gives
    // 250 and prints 4000.00 us, while 1 ns prints 0.00.
    double frequency = res.tv_nsec > 0 ? 1e9 / static_cast<double>(res.tv_nsec) : 1e9;

    std::string h = "\n************************ Application: Fonexor";
    h += Format("\n************************ Component  : %s ", path_.c_str());
    h += Format(
        "\n************************ Generated  : %2.2d:%2.2d:%4.4d %2.2d:%2.2d:%2.2d:%6.6d "
        "******* %s  %.2f us",
        tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
        static_cast<int>(ts.tv_nsec / 1000), "HR", 1000000.0 / frequency);
    struct utsname un {};
    int major = 0, minor = 0, build = 0;
    const char* system = "Linux";
    if (::uname(&un) == 0) {
        system = un.sysname;
        // Parsing stops at the first mismatch and leaves later numbers at 0; "6.8.0-45-generic"
        // gives 6, 8 and 0.
        std::sscanf(un.release, "%d.%d.%d", &major, &minor, &build);
    }
    h += Format("\n************************ %s\t - Version %d.%d (Build %d)   ", system, major,
                minor, build & 0xFFFF);
    h += std::string(18, ' ') + "***";
    h += "\n" + std::string(103, '*') + "\n\n";
    // The flags change only on success, so after a failed write the next line tries the header
    // again.
    if (AppendToFile(path_, h, truncateOnFirstWrite_)) {
        headerWritten_ = true;
        highResolution_ = true;
    }
}

// The stamp is taken before the header is written, so the first line of an object still carries
// milliseconds.
void CHLXTrace::WriteLineLocked(uint32_t level, const std::string& text, bool checkSize) {
    std::string stamp = TimestampLocked();
    if (!headerWritten_) WriteHeaderLocked();
    if (checkSize && sizeLimitKb_ != 0) {
        struct stat st {};
        // Integer division by 1000 means a limit of 100 is exceeded from 101000 bytes on, not at
        // 100999. The size is checked before the new line is added, and a limit of 0 turns the
        // check off.
        if (::stat(path_.c_str(), &st) == 0 &&
            static_cast<uint64_t>(st.st_size) / 1000 > sizeLimitKb_) {
            std::string tmp = path_;
            if (tmp.size() >= 4 && tmp.compare(tmp.size() - 4, 4, ".txt") == 0)
                tmp.resize(tmp.size() - 4);
            // The rename replaces an earlier .tmp file, so only one previous file is kept:
            // Fonexor_M.txt becomes Fonexor_M.tmp.
            tmp += ".tmp";
            ::rename(path_.c_str(), tmp.c_str());
            headerWritten_ = false;
            WriteHeaderLocked();
        }
    }
    AppendToFile(path_, stamp + " " + std::to_string(level) + " " + text + "\n", false);
}

void CHLXTrace::Trace(uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(level, format, args);
    va_end(args);
}

void CHLXTrace::TraceV(uint32_t level, const char* format, va_list args) {
    // Higher levels are more detailed: a threshold of 9 lets 9 through and drops 10. Tested before
    // locking, so a dropped line costs neither the lock nor any formatting.
    if (!enabled_ || level > threshold_) return;
    std::lock_guard lock(lock_);
    try {
        WriteLineLocked(level, FormatV(format, args), true);
    } catch (...) {
        ReportFormatError();
    }
}

// Writes each byte as a space and two digits, three characters in all: 0A FF becomes " 0a ff". The
// size check is off, so a dump does not start a new file and stays with the line before it.
void CHLXTrace::TraceHex(uint32_t level, const void* bytes, size_t count) {
    if (!enabled_ || level > threshold_) return;
    std::lock_guard lock(lock_);
    try {
        std::string text;
        text.reserve(count * 3);
        static const char digits[] = "0123456789abcdef";
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < count; ++i) {
            text += ' ';
            text += digits[p[i] >> 4];
            text += digits[p[i] & 15];
        }
        WriteLineLocked(level, text, false);
    } catch (...) {
        ReportFormatError();
    }
}

void CHLXTrace::TraceText(uint32_t level, const void* bytes, size_t count) {
    if (!enabled_ || level > threshold_) return;
    std::lock_guard lock(lock_);
    try {
        // Copies up to the first zero byte or count bytes, whichever comes first, so the text
        // needs no terminator.
        const auto* p = static_cast<const char*>(bytes);
        // Outside bytes are text, never a format.
        WriteLineLocked(level, std::string(p, strnlen(p, count)), true);
    } catch (...) {
        // Level 10 is above every object's threshold, so this normally writes nothing.
        try {
            if (10 <= threshold_) WriteLineLocked(10, "FORMAT-EXCEPTION", true);
        } catch (...) {
        }
    }
}

// Shared end of the exit methods, fixed at level 9: an object with a lower threshold writes no
// exit lines. The line is the exit text, the return part and the source location, in that order.
void CHLXTrace::WriteExit(const char* exitText, const std::string& returnPart, const char* file,
                          int line) {
    if (!enabled_ || 9 > threshold_) return;
    std::lock_guard lock(lock_);
    try {
        WriteLineLocked(
            9, std::string(exitText ? exitText : "") + returnPart + Location(file, line), true);
    } catch (...) {
        ReportFormatError();
    }
}

void CHLXTrace::TraceExit(const char* exitText, const char* file, int line) {
    WriteExit(exitText, "", file, line);
}

void CHLXTrace::TraceReturnInt(const char* exitText, int32_t value, const char* file, int line,
                               bool withName) {
    // WriteExit tests this again; testing here as well avoids building the return text while
    // tracing is off.
    if (!enabled_) return;
    WriteExit(exitText, ReturnNumber(std::to_string(value), value, withName), file, line);
}

void CHLXTrace::TraceReturnCode(const char* exitText, HRESULT hr, const char* file, int line,
                                bool withName) {
    if (!enabled_) return;
    WriteExit(exitText, ReturnNumber(Hex(hr), hr, withName), file, line);
}

// The name lookup applies to the first number only; 3 and 7 without a name give " RETURN(3)
// VALUE:7".
void CHLXTrace::TraceReturnIntValue(const char* exitText, int32_t value, int32_t second,
                                    const char* file, int line, bool withName) {
    if (!enabled_) return;
    WriteExit(
        exitText,
        ReturnNumber(std::to_string(value), value, withName) + " VALUE:" + std::to_string(second),
        file, line);
}

void CHLXTrace::TraceReturnCodeValue(const char* exitText, HRESULT hr, int32_t value,
                                     const char* file, int line, bool withName) {
    if (!enabled_) return;
    WriteExit(exitText, ReturnNumber(Hex(hr), hr, withName) + " VALUE:" + std::to_string(value),
              file, line);
}

void CHLXTrace::TraceReturnText(const char* exitText, const char* text, const char* file,
                                int line) {
    if (!enabled_) return;
    WriteExit(exitText, std::string(" RETURN(") + (text ? text : "") + ")", file, line);
}

void CHLXTrace::TraceReturnTextValue(const char* exitText, const char* text, int32_t value,
                                     const char* file, int line) {
    if (!enabled_) return;
    WriteExit(exitText,
              std::string(" RETURN(") + (text ? text : "") + ") VALUE:" + std::to_string(value),
              file, line);
}

// Null texts are written as empty, so two nulls give " RETURN() VALUE:".
void CHLXTrace::TraceReturnTextText(const char* exitText, const char* text, const char* second,
                                    const char* file, int line) {
    if (!enabled_) return;
    WriteExit(exitText,
              std::string(" RETURN(") + (text ? text : "") + ") VALUE:" + (second ? second : ""),
              file, line);
}

void CHLXTrace::TraceReturnIntText(const char* exitText, int32_t value, const char* text,
                                   const char* file, int line, bool withName) {
    if (!enabled_) return;
    WriteExit(exitText,
              ReturnNumber(std::to_string(value), value, withName) + " VALUE:" + (text ? text : ""),
              file, line);
}

namespace {
// Never destroyed: threads may still write while the process exits.
CHLXTrace& Make(const char* stem) {
    // With truncation on, the first header of each run clears what an earlier run left in the
    // file. Threshold 9 includes the exit lines.
    return *new CHLXTrace(stem, 9, true);
}
}  // namespace

CHLXTrace& MainTrace() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the settings are read on the first call only.
    static CHLXTrace& t = Make("Fonexor_M");
    return t;
}
CHLXTrace& InterfaceTrace() {
    static CHLXTrace& t = Make("Fonexor_I");
    return t;
}
CHLXTrace& IoTrace() {
    static CHLXTrace& t = Make("Fonexor_IO");
    return t;
}
CHLXTrace& WorkerTrace() {
    static CHLXTrace& t = Make("Fonexor_Th1");
    return t;
}
CHLXTrace& WatchTrace() {
    static CHLXTrace& t = Make("Fonexor_Th2");
    return t;
}

// Builds the objects now rather than at first use, which fixes their settings and paths, including
// any fallback to the current directory, at this moment. No trace file is written until the first
// line.
void InitProcessTraces() {
    MainTrace();
    InterfaceTrace();
    IoTrace();
    WorkerTrace();
    WatchTrace();
}

}  // namespace fonexor
