#pragma once
// Runs one of the built programs (or any shell command) for an end-to-end test and collects what
// it printed on stdout and how it ended.

#include <string>

namespace fonexor::test {

// $FONEXOR_BUILD_DIR (set by ctest), else ".".
std::string BuildDir();

struct CommandResult {
    std::string output;  // stdout
    int exitCode = -1;   // -1 when it did not end normally
};
CommandResult RunCommand(const std::string& shellCommand);

}  // namespace fonexor::test
