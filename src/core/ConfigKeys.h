#pragma once
// Every settings key and value the server reads or writes, with its branch, type and default.
// Readers open the store when they need a value; nothing is cached or watched.

#include <cstddef>
#include <cstdint>

namespace fonexor::config {

// Keys (machine or user branch, as noted per value).
inline constexpr const char* kProductKey = "Software\\Tevrano\\Phonexa";
inline constexpr const char* kServerKey = "Software\\Tevrano\\Phonexa\\KLVServer";
inline constexpr const char* kPhoneFamilyKey =
    "Software\\Tevrano\\Phonexa\\PhoneDependencies\\VELMY";
// Followed by "\" and the sanitised IMEI (SanitiseImeiKeyPart).
inline constexpr const char* kImeiKeyPrefix = "Software\\Tevrano\\Phonexa\\IMEIDependencies";
// The port map of this system: "COMn" -> device path (machine branch, text values).
inline constexpr const char* kPortMapKey = "Software\\Tevrano\\Phonexa\\Ports";

// Product key, machine branch.
inline constexpr const char* kPort = "Port";  // text, <= 100 bytes
inline constexpr size_t kPortMaxBytes = 100;
inline constexpr const char* kLastUsedPort = "LastUsedPort";  // text
inline constexpr const char* kPBUnicode = "PBUnicode";        // dword, default 0
inline constexpr uint32_t kPBUnicodeDefault = 0;
inline constexpr const char* kTraceInfoPath = "TraceInfoPath";  // text, < 512 bytes
inline constexpr size_t kTraceInfoPathMaxBytes = 512;
inline constexpr const char* kTraceInfoFlag = "TraceInfoFlag";  // dword
inline constexpr uint32_t kTraceInfoFlagNoKey = 9;
inline constexpr uint32_t kTraceInfoFlagNoValue = 0;
inline constexpr const char* kTraceFileSizeLimitInKb = "TraceFileSizeLimitInKb";  // dword
inline constexpr uint32_t kTraceSizeLimitNoKey = 1000;
inline constexpr uint32_t kTraceSizeLimitNoValue = 0;

// Server key.
inline constexpr const char* kPreferedPhone = "Prefered Phone";  // text, machine
inline constexpr const char* kLanguage = "Language";             // dword, user then machine
inline constexpr const char* kBfbBaudrate = "Baudrate";  // text <= 7 digits, user then machine
inline constexpr size_t kBfbBaudrateMaxBytes = 8;
inline constexpr const char* kBfbBaudrateDefault = "115200";
inline constexpr const char* kToCommBreak = "TO_CommBreak";  // dword ms, user, default 0
inline constexpr uint32_t kToCommBreakDefault = 0;
inline constexpr const char* kService = "Service";  // first two bytes little-endian, user
inline constexpr uint16_t kServiceDefault = 650;
inline constexpr const char* kHost = "Host";  // text, dotted IPv4 ("." or ","), user
inline constexpr const char* kHostDefault = "127.0.0.1";

// Phone-family key, machine branch.
inline constexpr const char* kDiscover = "Discover";                // dword 1 or -1, default -1
inline constexpr const char* kBitmapStdFolder = "BitmapStdFolder";  // text <= 100 bytes
inline constexpr const char* kRtStdFolder = "RtStdFolder";
inline constexpr const char* kImyStdFolder = "ImyStdFolder";
inline constexpr size_t kStdFolderMaxBytes = 100;

// Per-phone key, user branch.
inline constexpr const char* kPhoneBaudrate = "Baudrate";  // dword bit/s

}  // namespace fonexor::config
