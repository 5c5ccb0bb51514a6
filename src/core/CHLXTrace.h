#pragma once
// One trace file: header, timestamped lines, hex dumps, exit lines with result names, rotation
// at a size limit. Every line opens, appends to and closes the file under the object's lock, so
// lines of different threads never interleave and each line is on disk when the call returns.
//
// Settings (machine branch, product key): "TraceInfoPath" (prefix of every trace path),
// "TraceInfoFlag" (on when not 0), "TraceFileSizeLimitInKb" (0: no limit). Read once, when the
// object is constructed.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "automation/HResult.h"

namespace fonexor {

class SettingsStore;

class CHLXTrace {
  public:
    // Settings come from the store the environment names.
    CHLXTrace(const char* stem, uint32_t threshold = 9, bool truncateOnFirstWrite = true);
    CHLXTrace(const SettingsStore& settings, const char* stem, uint32_t threshold = 9,
              bool truncateOnFirstWrite = true);
    CHLXTrace(const CHLXTrace&) = delete;
    CHLXTrace& operator=(const CHLXTrace&) = delete;

    // One printf-style line. Only fixed formats belong here: pass outside text as "%s".
    void Trace(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceV(uint32_t level, const char* format, va_list args);
    // One hex-dump line (" %.2x" per byte); never rotates the file.
    void TraceHex(uint32_t level, const void* bytes, size_t count);
    // The bytes as one line of text, written verbatim (stops at the first zero byte).
    void TraceText(uint32_t level, const void* bytes, size_t count);

    // Exit lines: `exitText` is "<- Class::Method"; the source location " - file(line)"
    // follows. With `withName` the first number gets " - NAME" from the code-name table.
    void TraceExit(const char* exitText, const char* file, int line);
    void TraceReturnInt(const char* exitText, int32_t value, const char* file, int line,
                        bool withName = true);
    void TraceReturnCode(const char* exitText, HRESULT hr, const char* file, int line,
                         bool withName = true);
    void TraceReturnIntValue(const char* exitText, int32_t value, int32_t second, const char* file,
                             int line, bool withName = true);
    void TraceReturnCodeValue(const char* exitText, HRESULT hr, int32_t value, const char* file,
                              int line, bool withName = true);
    void TraceReturnText(const char* exitText, const char* text, const char* file, int line);
    void TraceReturnTextValue(const char* exitText, const char* text, int32_t value,
                              const char* file, int line);
    void TraceReturnTextText(const char* exitText, const char* text, const char* second,
                             const char* file, int line);
    void TraceReturnIntText(const char* exitText, int32_t value, const char* text, const char* file,
                            int line, bool withName = true);

    bool Enabled() const { return enabled_; }
    uint32_t SizeLimitKb() const { return sizeLimitKb_; }
    const std::string& Path() const { return path_; }

    // The prefix of every trace file path (see the settings above). The current directory
    // gets a "/" so that the stem lands inside it.
    static std::string GetTracePath(const SettingsStore& settings);
    // Creates `path` and any missing parents; true when it exists as a directory afterwards.
    static bool CreateDirectories(const std::string& path);

    // The file that records failures of the trace itself, relative to the current directory.
    static constexpr const char* kSpecialErrorFile =
        "./Special_Trace_File_Detecting_Errors_In_HLXTrace.txt";

  private:
    void Init(const SettingsStore& settings, const char* stem);
    // With lock_ held.
    void WriteLineLocked(uint32_t level, const std::string& text, bool checkSize);
    void WriteHeaderLocked();
    std::string TimestampLocked();
    void WriteExit(const char* exitText, const std::string& returnPart, const char* file, int line);

    std::mutex lock_;
    std::string path_;
    uint32_t threshold_;
    bool truncateOnFirstWrite_;
    bool headerWritten_ = false;
    bool highResolution_ = false;
    bool enabled_ = false;
    uint32_t sizeLimitKb_ = 0;
};

// The five trace objects of the process. They live until process end (never destroyed, so a
// thread still running at exit can write safely). Created at first use; call
// InitProcessTraces() early in main so that their settings are read at start-up.
CHLXTrace& MainTrace();       // "Fonexor_M": entry and exit lines of every class
CHLXTrace& InterfaceTrace();  // "Fonexor_I": the automation objects
CHLXTrace& IoTrace();         // "Fonexor_IO": every block of bytes of the transports
CHLXTrace& WorkerTrace();     // "Fonexor_Th1": the connection worker thread
CHLXTrace& WatchTrace();      // "Fonexor_Th2": the phone-watch threads
void InitProcessTraces();

}  // namespace fonexor
