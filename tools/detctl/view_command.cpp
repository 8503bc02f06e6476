// The view command's options. Apart from the view itself, which compiles without CLI11: the
// command line's header takes seconds in every unit that includes it.
#include "catalog.h"
#include "detctl.h"
#include "view/view.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace detctl {

void AddViewSubcommand(CLI::App& app, const GlobalOptions& global, Action* action)
{
    auto options = std::make_shared<ViewOptions>();
    CLI::App* view = app.add_subcommand(
        "view", "Stream frames and show them live in a browser, with the attributes to edit");
    view->add_option("--port", options->port, "The port to serve on (0: any free port)")
        ->capture_default_str();
    view->add_option("--bind", options->bind,
                     "The address to serve on; another than the loopback only when asked")
        ->capture_default_str();
    AddFrameOptions(*view, &options->size, &options->intervalMs);
    view->callback([&global, action, options] {
        *action = [&global, options] { return View(global, *options); };
    });
}

}  // namespace detctl
