#pragma once

#include <map>
#include <string>
#include <vector>

namespace fonexor::phonesim {

struct SimOptions {
    std::string statePath;
    std::string logPath;
    std::string linkPath;
    std::string linesPath;
    std::string controlPath;
    std::string persona;
    std::vector<int> speeds;  // empty: from the state file or the persona
    std::vector<std::string> faults;
    std::map<std::string, std::string> extra;  // options declared by feature files
};

// Returns false with a message for bad arguments; `help` is set for --help.
bool parseOptions(int argc, char** argv, SimOptions& out, std::string& message, bool& help);
std::string usageText();

}  // namespace fonexor::phonesim
