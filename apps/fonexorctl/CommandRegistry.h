#pragma once
// Subcommands of fonexorctl register themselves, one file each:
//
//   namespace {
//   int Run(fonexor::ctl::CommandContext& ctx) { ... ctx.out.Field("model", model); return 0; }
//   }
//   FONEXORCTL_COMMAND(identify, "identify", "show the attached phone", "", Run)
//
// A command fills typed fields of ctx.out (never prints itself) and returns an exit code:
// 0 success, 1 phone or server error (throw CommandFailure), 2 bad usage (throw UsageError).

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Output.h"
#include "automation/HResult.h"

namespace fonexor::ctl {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Bad command line: the message and the command's usage are shown, exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The phone or the server refused: the message (and the code when there is one), exit code 1.
struct CommandFailure : std::runtime_error {
    CommandFailure(std::string message, HRESULT code = E_FAIL)
        : std::runtime_error(std::move(message)), hr(code) {}
    HRESULT hr;
};

// The arguments after the subcommand name. Options may stand anywhere before "--".
class Args {
  public:
    explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}

    // Removes "--name"; true when it was there.
    bool Flag(std::string_view name);
    // Removes "--name VALUE" or "--name=VALUE"; a missing VALUE is a usage error.
    std::optional<std::string> Option(std::string_view name);
    // The remaining arguments; any other "--option" left is a usage error. Call last.
    std::vector<std::string> Positionals(size_t min, size_t max);

  private:
    std::vector<std::string> args_;
};

struct CommandContext {
    Args args;
    Output& out;
};

struct Command {
    std::string name;
    std::string summary;
    std::string usage;  // the part after "fonexorctl NAME"
    int (*run)(CommandContext&);
};

class CommandRegistry {
  public:
    static CommandRegistry& Instance();
    // False when the name is taken already.
    bool Add(Command command);
    const Command* Find(std::string_view name) const;
    // Sorted by name.
    std::vector<const Command*> All() const;

  private:
    std::vector<Command> commands_;
};

}  // namespace fonexor::ctl

#define FONEXORCTL_COMMAND(ident, name, summary, usage, fn)                          \
    namespace {                                                                      \
    [[maybe_unused]] const bool ident##_registered =                                 \
        ::fonexor::ctl::CommandRegistry::Instance().Add({name, summary, usage, fn}); \
    }
