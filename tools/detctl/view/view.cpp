// view: connects, starts a stream and serves the live view to a browser until interrupted.
// Three threads: the proxy's event thread copies frames into the latest-wins slots, the server
// thread renders and sends them, and the control thread makes the page's detector calls, so a
// slow call never stalls the frames and a slow page never stalls the callback.
#include "detector_link.h"
#include "detctl.h"
#include "os.h"
#include "server.h"

#include "davrel/acquisition.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <memory>
#include <thread>

namespace detctl {

namespace {

namespace asio = boost::asio;
using view::tcp;

struct ViewOptions
{
    uint16_t port = 8765;
    std::string bind = "127.0.0.1";
    std::string size;
    int32_t intervalMs = model::AcquisitionSettings{}.intervalMs;
};

model::AcquisitionSettings Settings(const ViewOptions& options)
{
    model::AcquisitionSettings settings;
    settings.frames = 0;  // until stopped
    settings.intervalMs = options.intervalMs;
    if (!options.size.empty()) {
        const size_t x = options.size.find_first_of("xX");
        if (x == std::string::npos)
            throw Exit(kExitUsage, "--size: '" + options.size + "' is not WIDTHxHEIGHT");
        settings.dim1 = ParseInteger(options.size.substr(0, x), "--size width");
        settings.dim2 = ParseInteger(options.size.substr(x + 1), "--size height");
        if (settings.dim1 <= 0 || settings.dim2 <= 0 ||
            int64_t(settings.dim1) * settings.dim2 * 4 > EVENT_DATA_SIZE)
            throw Exit(kExitUsage, "--size: both dimensions positive, two images within " +
                                       std::to_string(EVENT_DATA_SIZE) + " bytes");
    }
    return settings;
}

std::string Url(const tcp::endpoint& at)
{
    const std::string host = at.address().is_v6() ? "[" + at.address().to_string() + "]"
                                                  : at.address().to_string();
    return "http://" + host + ":" + std::to_string(at.port()) + "/";
}

int View(const GlobalOptions& global, const ViewOptions& options)
{
    const model::AcquisitionSettings settings = Settings(options);
    boost::system::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options.bind, ec);
    if (ec)
        throw Exit(kExitUsage, "--bind: '" + options.bind + "' is not an IP address");

    view::DetectorLink link(global, settings);
    asio::io_context serverIo(1), controlIo(1);
    auto controlWork = asio::make_work_guard(controlIo);
    std::thread control([&] { controlIo.run(); });
    struct Joiner
    {
        std::thread& thread;
        asio::executor_work_guard<asio::io_context::executor_type>& work;
        ~Joiner()
        {
            work.reset();
            thread.join();
        }
    } joinControl{control, controlWork};

    view::RequestHandler handler = [&](const Json& request, auto done) {
        asio::post(controlIo, [&, request, done] {
            Json answer;
            try {
                answer = link.Handle(request);
            } catch (const std::exception& e) {
                answer = {{"type", "error"},
                          {"request", request.is_object() ? request.value("type", "") : ""},
                          {"message", e.what()}};
            }
            asio::post(serverIo, [done, answer] { done(answer); });
        });
    };
    std::unique_ptr<view::ViewServer> server;
    try {
        server = std::make_unique<view::ViewServer>(serverIo, tcp::endpoint(address, options.port),
                                                    link.Frames(), link.Counters(), handler);
    } catch (const boost::system::system_error& e) {
        throw Exit(kExitFailed, "cannot listen on " + options.bind + " port " +
                                    std::to_string(options.port) + ": " + e.what());
    }
    std::printf("%s\n", Url(server->LocalEndpoint()).c_str());
    std::fflush(stdout);

    const Json started = link.Start();
    if (!started["streaming"].get<bool>())
        throw Exit(kExitRefused, started.value("meaning", "StartAcquisition refused"));
    server->Start();
    std::thread serving([&] { serverIo.run(); });
    PrintNote("serving the live view until Ctrl+C");
    os::WaitForInterrupt();
    serverIo.stop();
    serving.join();
    return kExitOk;
}

}  // namespace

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
    const model::AcquisitionSettings defaults;
    view->add_option("--size", options->size,
                     "Frame size WIDTHxHEIGHT (default " + std::to_string(defaults.dim1) + "x" +
                         std::to_string(defaults.dim2) + ")");
    view->add_option("--interval", options->intervalMs, "Milliseconds between frames")
        ->capture_default_str()
        ->check(CLI::Range(0, 60000));
    view->callback([&global, action, options] {
        *action = [&global, options] { return View(global, *options); };
    });
}

}  // namespace detctl
