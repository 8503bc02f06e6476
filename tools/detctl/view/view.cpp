// view: connects, starts a stream and serves the live view to a browser until interrupted.
// Three threads: the proxy's event thread copies frames into the latest-wins slots, the server
// thread renders and sends them, and the control thread makes the page's detector calls, so a
// slow call never stalls the frames and a slow page never stalls the callback.
#include "view.h"

#include "detector_link.h"
#include "os.h"
#include "server.h"

#include "davrel/acquisition.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace detctl {

namespace {

namespace asio = boost::asio;
using view::tcp;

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

// 128 bits from the system's source: the view refuses to run with a guessable token.
std::string NewToken()
{
    uint8_t bytes[16];
    if (!os::SystemRandom(bytes, sizeof(bytes)))
        throw Exit(kExitFailed, "the system's random source failed: no token for the view");
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (const uint8_t b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

// The address the printed URL names. One that stands for every interface is no address a
// browser can open: the loopback of its family reaches the tool from this machine, and from
// others the same URL with one of this machine's addresses.
asio::ip::address Reachable(const asio::ip::address& bound)
{
    if (!bound.is_unspecified())
        return bound;
    if (bound.is_v6())
        return asio::ip::address_v6::loopback();
    return asio::ip::address_v4::loopback();
}

std::string Url(const tcp::endpoint& at, const std::string& token)
{
    const asio::ip::address address = Reachable(at.address());
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return "http://" + host + ":" + std::to_string(at.port()) + "/?token=" + token;
}

Json ErrorAnswer(const Json& request, const char* why) noexcept
{
    try {
        return {{"type", "error"}, {"request", view::RequestType(request)}, {"message", why}};
    } catch (...) {
        return {};
    }
}

}  // namespace

int View(const GlobalOptions& global, const ViewOptions& options)
{
    const model::AcquisitionSettings settings = Settings(options);
    boost::system::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options.bind, ec);
    if (ec)
        throw Exit(kExitUsage, "--bind: '" + options.bind + "' is not an IP address");
    const std::string token = NewToken();

    view::DetectorLink link(global, settings);
    asio::io_context serverIo(1), controlIo(1);
    // Set at Ctrl+C: what is still queued then is dropped. Stopping the queue's context is not
    // enough: on Windows its stop is one more completion packet, which came behind those queued.
    std::atomic<bool> dropping{false};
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
            if (dropping.load())
                return;
            // Nothing a page sends may end the tool: the answer is built so that it cannot throw
            // again, and a failure to post it only loses that answer.
            Json answer;
            try {
                answer = link.Handle(request);
            } catch (const std::exception& e) {
                answer = ErrorAnswer(request, e.what());
            } catch (...) {
                answer = ErrorAnswer(request, "the request failed");
            }
            try {
                asio::post(serverIo, [done, answer] { done(answer); });
            } catch (...) {
            }
        });
    };
    std::unique_ptr<view::ViewServer> server;
    try {
        server = std::make_unique<view::ViewServer>(serverIo, tcp::endpoint(address, options.port),
                                                    link.Frames(), link.Counters(), handler,
                                                    token);
    } catch (const boost::system::system_error& e) {
        throw Exit(kExitFailed, "cannot listen on " + options.bind + " port " +
                                    std::to_string(options.port) + ": " + e.what());
    }
    std::printf("%s\n", Url(server->LocalEndpoint(), token).c_str());
    std::fflush(stdout);
    if (!address.is_loopback())
        PrintNote("warning: --bind " + options.bind +
                  " is not a loopback address: other machines reach the view, in plain HTTP, "
                  "and whoever sees the URL's token can drive the detector" +
                  (address.is_unspecified()
                       ? std::string("; the URL names the loopback, use this machine's address "
                                     "from elsewhere")
                       : std::string()));

    const Json started = link.Start();
    if (!started["started"].get<bool>())
        throw Exit(kExitRefused, started.value("meaning", "StartAcquisition refused"));
    server->Start();
    std::thread serving([&] {
        // A handler that fails ends only what it was doing; the server goes on.
        for (;;) {
            try {
                serverIo.run();
                return;
            } catch (...) {
            }
        }
    });
    PrintNote("serving the live view until Ctrl+C");
    os::WaitForInterrupt();
    // The page requests still queued are dropped, not run against the detector one by one: only
    // the one being carried out now is waited for.
    dropping = true;
    controlIo.stop();
    serverIo.stop();
    serving.join();
    return kExitOk;
}

}  // namespace detctl
