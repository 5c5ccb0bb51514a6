// A standard OBEX file-transfer client (obexftp, run as a black box) browses, reads and writes
// the simulator's files over TCP. Skipped where the client is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ObexTestSupport.h"

namespace fonexor::test {
namespace {

// "command -v" exits with 0 when the shell finds the program, so another status, including the -1
// of a shell that could not be started, counts as not installed and skips the test.
bool HaveClient() {
    return std::system("command -v obexftp >/dev/null 2>&1") == 0;
}

// Runs the client and returns its output (stdout and stderr).
std::string RunClient(const std::string& args) {
    // Stays empty when popen fails. The client's exit status is dropped, so callers judge a run by
    // its output, the files it wrote or the simulator's log; "timeout 30" stops a hanging client
    // from blocking the test.
    std::string out;
    if (FILE* p = ::popen(("timeout 30 obexftp " + args + " 2>&1").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A file that cannot be opened reads as empty, so a download that never arrived fails the
// comparison with the pattern.
Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ObexInterop, StandardClientBrowsesGetsAndPutsOverTcp) {
    if (!HaveClient()) GTEST_SKIP() << "obexftp is not installed";
    PhoneSimConfig cfg;
    // 70000 bytes here and 200000 in the upload exceed 65535, the most a 16-bit OBEX packet length
    // can express, so both directions have to continue over several packets.
    cfg.stateJson =
        R"({"files": [{"path": "/Pictures/a.bin", "size": 70000}, {"path": "/Music", "folder": true}]})";
    cfg.extraArgs = {"--tcp", "0"};
    PhoneSimProcess sim(cfg);
    sim.start();
    const int port = WaitForTcpPort(sim);
    ASSERT_GT(port, 0);
    const std::string target = "-n 127.0.0.1:" + std::to_string(port) + " ";
    const std::filesystem::path dir = sim.directory();

    const std::string listing = RunClient(target + "-l /");
    EXPECT_NE(listing.find("<folder name=\"Pictures\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("<folder name=\"Music\""), std::string::npos) << listing;

    RunClient(target + "-c Pictures -o " + (dir / "got.bin").string() + " -g a.bin");
    EXPECT_TRUE(ReadAll(dir / "got.bin") == SimPattern(70000));

    const Bytes up = UploadPattern(200000);
    {
        // The inner scope closes the stream, which flushes it, before the client opens the same
        // file.
        std::ofstream out(dir / "up.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(up.data()),
                  static_cast<std::streamsize>(up.size()));
    }
    RunClient("-n 127.0.0.1:" + std::to_string(port) + " -c Music -p " + (dir / "up.bin").string());
    EXPECT_TRUE(sim.logContains("OBEX put /Music/up.bin (200000 bytes)"));
    RunClient(target + "-c Music -o " + (dir / "back.bin").string() + " -g up.bin");
    EXPECT_TRUE(ReadAll(dir / "back.bin") == up);
    RunClient(target + "-c Music -k up.bin");
    EXPECT_TRUE(sim.logContains("OBEX deleted up.bin"));
}

}  // namespace
}  // namespace fonexor::test
