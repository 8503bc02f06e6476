// detctl: a command-line client of DetProxy.dll to look at and drive a detector, and to inspect
// the shared region of a running connection.
#include "catalog.h"
#include "detctl.h"
#include "os.h"

#include "detproxy/detproxy.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main()
{
    using namespace detctl;
    // The wide command line, so that paths outside the ANSI code page come through; the tool
    // works in UTF-8 from here on.
    const std::vector<std::string> arguments = os::Utf8Arguments();
    std::vector<const char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(a.c_str());
    os::UseUtf8Console();
    CLI::App app{"detctl: look at and drive a detector through DetProxy.dll"};
    app.require_subcommand(0, 1);  // none gets a message of our own; an unknown word is refused
    app.fallthrough();
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return "detctl: " + CLI::FailureMessage::simple(failed, e);
    });
    app.set_version_flag("--version", std::string("detctl ") + DETPROXY_VERSION_STRING,
                         "Print the version and exit");
    app.footer("Exit codes:\n"
               "  0  done\n"
               "  1  the tool's own work failed (a file not written)\n"
               "  2  bad usage, a value out of range or an unknown name\n"
               "  3  no connection to the detector (the log's line says why), or no region to "
               "inspect\n"
               "  4  an operation refused (its result code and meaning are printed)");
    GlobalOptions global;
    app.add_flag("--json", global.json, "Print the result as JSON, for scripts");
    app.add_flag("-t,--timing", global.timing, "Print each call to the detector with its time");
    app.add_option("--work-dir", global.workDir,
                   "The proxy's work directory (default: a fresh folder in the temp folder)");
    app.add_option("--sdk", global.sdk,
                   "The folder with Davrel.exe and KelSys.dll (default: the tool's own folder); "
                   "the 64-bit tool starts the Davrel.exe beside its DetProxy.dll instead")
        ->check(CLI::ExistingDirectory);
    app.add_option("--view", global.view,
                   "get reads through the running detctl view at this URL, which holds the "
                   "detector");

    Action action;
    AddAttributeSubcommands(app, global, &action);
    AddCommandSubcommands(app, global, &action);
    AddAcquireSubcommand(app, global, &action);
    AddInspectSubcommand(app, global, &action);
    AddViewSubcommand(app, global, &action);
    ReadIntegerOptionsAsDecimal(app);
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    if (!global.view.empty() && !app.got_subcommand("get")) {
        std::fprintf(stderr, "detctl: --view is for get\n");
        return kExitUsage;
    }
    if (!action) {
        std::string names;
        for (const CLI::App* sub : app.get_subcommands({}))
            names += (names.empty() ? "" : ", ") + sub->get_name();
        std::fprintf(stderr, "detctl: name a command: %s (--help tells more)\n", names.c_str());
        return kExitUsage;
    }
    int code = kExitFailed;
    try {
        code = action();
    } catch (const Exit& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "detctl: %s\n", e.what());
        code = e.code;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "detctl: %s\n", e.what());
    }
    std::fflush(stdout);
    return code;
}
