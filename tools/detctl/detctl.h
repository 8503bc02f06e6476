// What every detctl command shares: the global options, the exit codes, and how a command
// registers itself with the command line.
#ifndef DETCTL_DETCTL_H
#define DETCTL_DETCTL_H

#include <functional>
#include <stdexcept>
#include <string>

// Only the units that build the command line include CLI11: it takes seconds in each.
namespace CLI {
class App;
}

namespace detctl {

enum ExitCode
{
    kExitOk = 0,
    kExitFailed = 1,        // the tool's own work failed (a file it could not write)
    kExitUsage = 2,         // bad usage, a value out of range, an unknown name
    kExitNoConnection = 3,  // no proxy connected (the log line says why), or no region to inspect
    kExitRefused = 4,       // an operation's result was not ERR_OK
    kExitInterrupted = 130, // Ctrl+C: ended in order, what was done reported (as shells count it)
};

// Ends the command with its exit code; main prints the message.
struct Exit : std::runtime_error
{
    Exit(int exitCode, const std::string& message) : std::runtime_error(message), code(exitCode) {}
    int code;
};

struct GlobalOptions
{
    bool json = false;
    bool timing = false;
    std::string workDir;  // empty: a fresh folder under the system's temp folder
    std::string sdk;      // empty: the tool's own folder
    std::string view;     // a running view's URL, for get to read through
};

// The chosen subcommand leaves its work here; it returns the exit code.
using Action = std::function<int()>;

// attrs, get, set
void AddAttributeSubcommands(CLI::App& app, const GlobalOptions& global, Action* action);
// commands, invoke, describe
void AddCommandSubcommands(CLI::App& app, const GlobalOptions& global, Action* action);
void AddAcquireSubcommand(CLI::App& app, const GlobalOptions& global, Action* action);
void AddInspectSubcommand(CLI::App& app, const GlobalOptions& global, Action* action);
void AddViewSubcommand(CLI::App& app, const GlobalOptions& global, Action* action);

}  // namespace detctl

#endif
