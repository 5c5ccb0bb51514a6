// fonexorctl: the command-line client. Global options come before the subcommand (--json may
// also follow it); each subcommand lives in its own file and registers itself.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "CommandRegistry.h"
#include "Output.h"

namespace {

using namespace fonexor::ctl;

void PrintUsage(std::ostream& os) {
    os << "usage: fonexorctl [--json] COMMAND [ARGS...]\n\ncommands:\n";
    for (const Command* c : CommandRegistry::Instance().All()) {
        os << "  " << c->name << " " << c->usage << "\n      " << c->summary << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool json = false;
    bool help = false;
    std::vector<std::string> rest;
    bool literal = false;
    for (const std::string& a : args) {
        // The "--" itself also falls through to rest, so the command receives it together with
        // everything after it, including a later --json.
        if (!literal && a == "--") literal = true;
        // --json is taken out wherever it stands before "--": "watch --json --count 2" leaves
        // watch, --count and 2 in rest. Help counts as global only while rest is empty.
        if (!literal && a == "--json") {
            json = true;
        } else if (!literal && rest.empty() && (a == "--help" || a == "-h")) {
            help = true;
        } else {
            rest.push_back(a);
        }
    }
    Output out(json, std::cout, std::cerr);
    if (help) {
        PrintUsage(std::cout);
        return kExitOk;
    }
    if (rest.empty()) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    const Command* command = CommandRegistry::Instance().Find(rest.front());
    if (!command) {
        out.Error("unknown command '" + rest.front() + "'", fonexor::E_INVALIDARG, false);
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    // The name is dropped so that the command's Args hold nothing but its own parameters. Help is
    // then recognised only directly after the name.
    rest.erase(rest.begin());
    if (!rest.empty() && (rest.front() == "--help" || rest.front() == "-h")) {
        std::cout << "usage: fonexorctl " << command->name << " " << command->usage << "\n"
                  << command->summary << "\n";
        return kExitOk;
    }
    CommandContext ctx{Args(std::move(rest)), out};
    try {
        int code = command->run(ctx);
        // Reached only when the command returned normally; after a throw, the handlers below
        // report through out.Error and choose the exit code.
        out.Flush();
        return code;
    } catch (const UsageError& e) {
        out.Error(e.what(), fonexor::E_INVALIDARG, false);
        std::cerr << "usage: fonexorctl " << command->name << " " << command->usage << "\n";
        return kExitUsage;
    } catch (const CommandFailure& e) {
        out.Error(e.what(), e.hr, e.hr != fonexor::E_FAIL);
        return kExitFailure;
    } catch (const std::exception& e) {
        // Standard exceptions that are neither usage errors nor command failures end here as a
        // reported error, where otherwise they would terminate the program.
        out.Error(e.what(), fonexor::E_UNEXPECTED, false);
        return kExitFailure;
    }
}
