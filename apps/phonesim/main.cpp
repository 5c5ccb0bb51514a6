/*
 * Runs the phone simulator with the options from the command line; bad options print the usage to
 * stderr and return 2, while help prints it to stdout and returns 0.
 */
#include <cstdio>

#include "SimOptions.h"
#include "Simulator.h"

int main(int argc, char** argv) {
    using namespace fonexor::phonesim;
    SimOptions options;
    std::string message;
    bool help = false;
    if (!parseOptions(argc, argv, options, message, help)) {
        std::fprintf(stderr, "fonexor-phonesim: %s\n%s", message.c_str(), usageText().c_str());
        return 2;
    }
    if (help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    Simulator simulator(std::move(options));
    return simulator.run();
}
