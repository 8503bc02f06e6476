// The view's HTTP and WebSocket server (Boost.Beast on one Asio thread): the page's files from
// memory, the attributes as JSON, and one WebSocket per page that carries its requests and the
// frames, each page getting the newest frame whenever it asks for the next one.
#ifndef DETCTL_VIEW_SERVER_H
#define DETCTL_VIEW_SERVER_H

#include "detector_link.h"
#include "frame_message.h"
#include "latest_frame.h"
#include "output.h"
#include "page_files.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace detctl::view {

using tcp = boost::asio::ip::tcp;

// What a client may send: larger requests are refused (413, or the socket closed as too big).
constexpr size_t kMaxRequestBody = 4096;
constexpr size_t kMaxRequestHeader = 8192;
constexpr size_t kMaxSocketMessage = 16384;
// Connections at once (a 503 at once beyond it), and pages among them: what each costs is
// bounded, so these bound the tool's memory whatever clients do.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxSockets = 16;

// Connections and pages open now, counted by the slots they hold; on the server's thread.
struct ConnectionCounts
{
    size_t connections = 0, sockets = 0;
};

// One count held for as long as a connection or a page lives.
class Slot
{
public:
    Slot() = default;
    Slot(std::shared_ptr<ConnectionCounts> counts, size_t ConnectionCounts::*which)
        : m_counts(std::move(counts)), m_which(which)
    {
        ++((*m_counts).*m_which);
    }
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot()
    {
        if (m_counts)
            --((*m_counts).*m_which);
    }

private:
    std::shared_ptr<ConnectionCounts> m_counts;
    size_t ConnectionCounts::*m_which = nullptr;
};

// Carries out a request of the page elsewhere and gives the answer back on the server's thread.
using RequestHandler =
    std::function<void(const Json& request, std::function<void(const Json& answer)> done)>;

class SocketSession;

// The newest frame for the pages, and the stream's figures, taken on the server's thread.
class FramePump
{
public:
    FramePump(boost::asio::io_context& io, LatestFrame& frames, StreamCounters& counters);
    void Start();
    void Add(const std::weak_ptr<SocketSession>& session);
    // The frame taken last and its histogram; null before the first.
    const Frame* Current() const { return m_current; }
    uint64_t Version() const { return m_version; }
    const Histogram& CurrentHistogram();
    // The current frame's histogram and pixels in that rendering, binned by that factor (1:
    // not), shared by every page.
    SharedBodies::Body Body(PixelFormat format, Window window, uint32_t binning = 1);
    // The current frame binned by that factor, made once per frame and factor.
    const Frame& Binned(uint32_t binning);
    StreamFigures Figures() const { return m_figures; }
    uint32_t Received() const;

private:
    void Tick();

    boost::asio::steady_timer m_timer;
    LatestFrame& m_frames;
    StreamCounters& m_counters;
    const Frame* m_current = nullptr;
    uint64_t m_version = 0, m_histogramVersion = 0;
    Histogram m_histogram;
    SharedBodies m_bodies;
    // The binned frames of the current version; their pixels are kept from frame to frame.
    struct BinnedFrame
    {
        uint32_t binning = 0;
        uint64_t version = 0;
        Frame frame;
    };
    std::vector<BinnedFrame> m_binned;
    StreamFigures m_figures;
    std::chrono::steady_clock::time_point m_rateSince;
    uint32_t m_rateReceived = 0;
    std::vector<std::weak_ptr<SocketSession>> m_sessions;
};

struct ServerShared
{
    RequestHandler handler;
    FramePump& pump;
    std::string token;       // of this run; every page shows it
    std::string cookieName;  // one per port: cookies do not tell ports apart
    std::shared_ptr<ConnectionCounts> counts = std::make_shared<ConnectionCounts>();
};

// Headers on every answer: no page of another site may show the view in a frame of its own.
constexpr const char* kFrameOptions = "DENY";
constexpr const char* kSecurityPolicy = "frame-ancestors 'none'";

class ViewServer
{
public:
    // Listens at once; throws boost::system::system_error when the address cannot be taken.
    ViewServer(boost::asio::io_context& io, const tcp::endpoint& at, LatestFrame& frames,
               StreamCounters& counters, RequestHandler handler, std::string token);
    tcp::endpoint LocalEndpoint() const { return m_acceptor.local_endpoint(); }
    void Start();

private:
    void Accept();

    boost::asio::io_context& m_io;
    tcp::acceptor m_acceptor;
    FramePump m_pump;
    ServerShared m_shared;
};

// Takes a connection that has just been accepted and serves it until it closes.
void ServeHttp(tcp::socket socket, ServerShared& shared);
// Answers a connection past the cap with a 503 and closes it, holding nothing.
void RefuseConnection(tcp::socket socket);

}  // namespace detctl::view

#endif
