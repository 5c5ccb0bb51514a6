/*
 * Runs shell commands for tests, collecting their stdout, and finds the build folder, which is the
 * current one when FONEXOR_BUILD_DIR is unset.
 */
#include "support/RunCommand.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace fonexor::test {

std::string BuildDir() {
    const char* d = std::getenv("FONEXOR_BUILD_DIR");
    return d ? d : ".";
}

CommandResult RunCommand(const std::string& shellCommand) {
    CommandResult result;
    FILE* p = popen(shellCommand.c_str(), "r");
    if (!p) return result;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) result.output.append(buf.data(), n);
    int status = pclose(p);
    // If the shell was killed by a signal, exitCode keeps its initial value.
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace fonexor::test
