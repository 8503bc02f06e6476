#include "server.h"

#include "socket_session.h"

#include <algorithm>

namespace detctl::view {

namespace {
// How often the server looks for a new frame: well below a frame period, and cheap.
constexpr auto kPumpPeriod = std::chrono::milliseconds(5);
constexpr auto kFiguresPeriod = std::chrono::milliseconds(500);
}  // namespace

FramePump::FramePump(boost::asio::io_context& io, LatestFrame& frames, StreamCounters& counters)
    : m_timer(io), m_frames(frames), m_counters(counters)
{
}

void FramePump::Start()
{
    m_rateSince = std::chrono::steady_clock::now();
    m_rateReceived = Received();
    Tick();
}

void FramePump::Add(const std::weak_ptr<SocketSession>& session)
{
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [](const auto& s) { return s.expired(); }),
                     m_sessions.end());
    m_sessions.push_back(session);
}

uint32_t FramePump::Received() const
{
    return m_counters.received.load(std::memory_order_acquire);
}

const Histogram& FramePump::CurrentHistogram()
{
    if (m_current && m_histogramVersion != m_version) {
        m_histogram = HistogramOf(*m_current);
        m_histogramVersion = m_version;
    }
    return m_histogram;
}

SharedBodies::Body FramePump::Body(PixelFormat format, Window window, uint32_t binning)
{
    const Frame& frame = binning > 1 ? Binned(binning) : *m_current;
    return m_bodies.Get(frame, m_version, CurrentHistogram(), format, window, binning);
}

const Frame& FramePump::Binned(uint32_t binning)
{
    BinnedFrame* slot = nullptr;
    for (BinnedFrame& b : m_binned)
        if (b.binning == binning)
            slot = &b;
    if (!slot) {
        // A few pages at different sizes; past that the oldest factor's pixels are reused.
        constexpr size_t kMaxFactors = 4;
        if (m_binned.size() < kMaxFactors)
            slot = &m_binned.emplace_back();
        else
            slot = &*std::min_element(m_binned.begin(), m_binned.end(),
                                      [](const auto& a, const auto& b) {
                                          return a.version < b.version;
                                      });
        slot->binning = binning;
        slot->version = 0;
    }
    if (slot->version != m_version) {
        Bin(*m_current, binning, slot->frame);
        slot->version = m_version;
    }
    return slot->frame;
}

void FramePump::Tick()
{
    if (const Frame* fresh = m_frames.TakeFresh()) {
        m_current = fresh;
        ++m_version;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - m_rateSince >= kFiguresPeriod) {
        const uint32_t received = Received();
        const double seconds = std::chrono::duration<double>(now - m_rateSince).count();
        m_figures.rate = float((received - m_rateReceived) / seconds);
        m_rateSince = now;
        m_rateReceived = received;
        // Latency over the last period; the figures stay when no frame came in it.
        const uint32_t count = m_counters.latencyCount.exchange(0);
        const uint64_t sum = m_counters.latencySum.exchange(0);
        const uint32_t max = m_counters.latencyMax.exchange(0);
        if (count) {
            m_figures.latencyAverage = float(double(sum) / count);
            m_figures.latencyMax = float(max);
        }
    }
    m_figures.received = Received();
    m_figures.notPosted = m_counters.notPosted.load(std::memory_order_relaxed);
    // Every page hears of a start or stop, after the frames it was sent before.
    const bool streaming = m_counters.streaming.load();
    const bool changed = streaming != m_figures.streaming;
    m_figures.streaming = streaming;
    for (const auto& weak : m_sessions)
        if (const auto session = weak.lock()) {
            if (changed)
                session->SendJson({{"type", "state"}, {"streaming", streaming}});
            session->OfferFrame();
        }
    m_timer.expires_after(kPumpPeriod);
    m_timer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            Tick();
    });
}

ViewServer::ViewServer(boost::asio::io_context& io, const tcp::endpoint& at, LatestFrame& frames,
                       StreamCounters& counters, RequestHandler handler, std::string token)
    : m_io(io),
      m_acceptor(io),
      m_pump(io, frames, counters),
      m_shared{std::move(handler), m_pump, std::move(token), ""}
{
    m_acceptor.open(at.protocol());
    m_acceptor.bind(at);
    m_acceptor.listen();
    m_shared.cookieName = "detctl-view-" + std::to_string(m_acceptor.local_endpoint().port());
}

void ViewServer::Start()
{
    m_pump.Start();
    Accept();
}

void ViewServer::Accept()
{
    m_acceptor.async_accept(m_io, [this](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec == boost::asio::error::operation_aborted)
            return;
        if (!ec) {
            if (m_shared.counts->connections >= kMaxConnections)
                RefuseConnection(std::move(socket));
            else
                ServeHttp(std::move(socket), m_shared);
        }
        Accept();
    });
}

}  // namespace detctl::view
