/*
 * Builds the simulator's file list, makes predictable file contents and moves them through
 * OBEXHelpers in both directions. FilesState gives the simulator only names and sizes; the
 * contents it serves are expected to match SimPattern, while uploads use UploadPattern. GetFile
 * and PutFile first set up the request with OpSetPath and then stream the body through a callback,
 * so a connected OBEXHelpers is needed before either is called. StartSimOnPty supplies the serial
 * device for such a connection, and WaitForTcpPort finds the port for one over TCP.
 */
#pragma once
// Helpers shared by the OBEX suite's end-to-end cases: a simulator with OBEX files, and file
// transfers through the client engine.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileTree.h"
#include "automation/Bstr.h"
#include "obex/OBEXHelpers.h"
#include "platform/TermiosSerialDevice.h"
#include "support/PhoneSimProcess.h"

namespace fonexor::test {

using Bytes = std::vector<std::uint8_t>;

// Each byte depends only on its offset, so the expected contents of any file can be worked out
// from its size alone.
inline Bytes SimPattern(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = phonesim::PatternByte(i);
    return b;
}

// A xorshift generator with a fixed start value, so equal sizes give equal bytes in every run. The
// start value must not be 0, since the shifts and xors would then yield nothing but zeros.
inline Bytes UploadPattern(std::size_t size) {
    Bytes b(size);
    std::uint32_t x = 2463534242u;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<std::uint8_t>(x);
    }
    return b;
}

// Starts with the /data folder, which is all an empty list gives. The pair f, 10 adds an entry
// with path /data/f and size 10. Names are inserted as they are, so they must not need JSON
// escaping.
inline std::string FilesState(const std::vector<std::pair<std::string, std::size_t>>& files) {
    std::string s = R"({"files": [{"path": "/data", "folder": true})";
    for (const auto& [name, size] : files) {
        s += R"(, {"path": "/data/)" + name + R"(", "size": )" + std::to_string(size) + "}";
    }
    return s + "]}";
}

inline HRESULT GetFile(OBEXHelpers& obex, const std::u16string& path, Bytes& out) {
    // Callers reuse one buffer for several files, and the callback below only appends. After a
    // failure out may hold the part received so far.
    out.clear();
    HRESULT hr = obex.OpSetPath(1, path, obex::kOpGetFinal, false);
    if (FAILED(hr)) return hr;
    return obex.GetFile(
        [&](std::span<const std::uint8_t> piece) {
            out.insert(out.end(), piece.begin(), piece.end());
            return S_OK;
        },
        40000);
}

// Puts `data` as the body of the request already set up on `obex`.
inline HRESULT PutBytes(OBEXHelpers& obex, const Bytes& data, std::uint32_t timeoutMs) {
    // Lives outside the callback so that the position carries over from one call to the next.
    std::size_t pos = 0;
    return obex.PutFile(
        data.size(),
        [&](std::uint8_t* to, std::size_t want, std::size_t& got) {
            // Never hands out more than is left: 10 bytes asked for in fours go out as 4, 4 and 2,
            // and after that got is 0.
            got = std::min(want, data.size() - pos);
            std::memcpy(to, data.data() + pos, got);
            pos += got;
            return S_OK;
        },
        timeoutMs);
}

inline HRESULT PutFile(OBEXHelpers& obex, const std::u16string& path, const Bytes& data) {
    HRESULT hr = obex.OpSetPath(1, path, obex::kOpPutFinal, false);
    if (FAILED(hr)) return hr;
    // The length header has to be added after OpSetPath has set up the request and before PutBytes
    // sends it.
    obex.AddDWHd(obex::kHdLength, static_cast<std::uint32_t>(data.size()));
    return PutBytes(obex, data, 40000);
}

// The files "/data/f<size>" of the sizes given, as FilesState.
inline std::string SizedFilesState(const std::vector<std::size_t>& sizes) {
    std::vector<std::pair<std::string, std::size_t>> files;
    for (std::size_t s : sizes) files.emplace_back("f" + std::to_string(s), s);
    return FilesState(files);
}

// Gets each "/data/f<size>" of SizedFilesState and puts it back as "/data/up<size>", checking
// both byte for byte; callers wrap it in ASSERT_NO_FATAL_FAILURE.
inline void ExpectGetAndPutByteIdentical(OBEXHelpers& obex, const std::vector<std::size_t>& sizes) {
    for (std::size_t s : sizes) {
        // The client is given backslash paths, while the simulator's state names the same file as
        // /data/f and its size.
        const std::u16string name = u"\\data\\f" + Utf8ToUtf16(std::to_string(s));
        Bytes got;
        ASSERT_EQ(GetFile(obex, name, got), S_OK) << s;
        // Comparing inside EXPECT_TRUE keeps the failure message to the two sizes instead of a
        // dump of the contents.
        EXPECT_TRUE(got == SimPattern(s))
            << "get of " << s << " bytes came back with " << got.size();
        const Bytes up = UploadPattern(s);
        const std::u16string upName = u"\\data\\up" + Utf8ToUtf16(std::to_string(s));
        ASSERT_EQ(PutFile(obex, upName, up), obex::kHrSuccess) << s;
        ASSERT_EQ(GetFile(obex, upName, got), S_OK) << s;
        EXPECT_TRUE(got == up) << "put of " << s << " bytes came back with " << got.size();
    }
}

// Starts the simulator and opens the pty it serves its serial side on.
inline std::unique_ptr<TermiosSerialDevice> StartSimOnPty(const PhoneSimConfig& cfg,
                                                          std::unique_ptr<PhoneSimProcess>& sim) {
    // The caller owns the simulator from here on, so it is still cleaned up if opening the pty
    // throws below.
    sim = std::make_unique<PhoneSimProcess>(cfg);
    sim->start();
    std::uint32_t lastError = 0;
    int err = 0;
    auto device = TermiosSerialDevice::Open(sim->ptyPath(), "", lastError, err);
    // Throws because gtest's ASSERT macros only work in functions that return void.
    if (!device) throw std::runtime_error("cannot open the simulator's pty");
    return device;
}

// Waits up to ten seconds for the log line and reads the number after the marker. Returns -1 if
// the line does not come, so callers must check before connecting.
inline int WaitForTcpPort(const PhoneSimProcess& sim) {
    const std::string marker = "OBEX TCP listening on 127.0.0.1:";
    if (!sim.waitForLog(marker, std::chrono::seconds(10))) return -1;
    for (const auto& line : sim.logLines()) {
        const auto at = line.find(marker);
        if (at != std::string::npos) return std::stoi(line.substr(at + marker.size()));
    }
    return -1;
}

}  // namespace fonexor::test
