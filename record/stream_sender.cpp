#include "stream_sender.h"

#include "chunk_codec.h"

#include "detproxy/stream_protocol.h"

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace detctl {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// How long one wait for room in a queue lasts before the sender looks at the clock and at the
// receivers coming and going.
constexpr int kPollMs = 10;
// The longest message a peer may send: a subscription to a watchers' socket.
constexpr int kLongestPeerMessage = 256;

const char* EncodingName(StreamEncoding e)
{
    return e == StreamEncoding::kBslz4 ? DETPROXY_STREAM_ENCODING_BSLZ4
                                       : DETPROXY_STREAM_ENCODING_NONE;
}

double Seconds(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

struct StreamSender::Sockets
{
    zmq::context_t context{1};
    zmq::socket_t push{context, zmq::socket_type::push};
    zmq::socket_t pub;
    zmq::socket_t events{context, zmq::socket_type::pair};  // the PUSH socket's monitor
};

namespace {

void Bind(zmq::socket_t& socket, const StreamEndpoint& at, const char* option)
{
    try {
        if (at.ipv6)
            socket.set(zmq::sockopt::ipv6, 1);
        socket.bind(at.zmq);
    } catch (const zmq::error_t& e) {
        const std::string reason = e.num() == EADDRINUSE ? "the address is already in use"
                                   : e.num() == EADDRNOTAVAIL
                                       ? "the address is not one of this machine's"
                                       : e.what();
        throw StreamBindError(std::string(option) + ": cannot bind " + at.zmq + ": " + reason);
    }
}

}  // namespace

StreamSender::StreamSender(FramePool& pool, const StreamSettings& settings)
    : m_pool(pool), m_settings(settings), m_sockets(std::make_unique<Sockets>())
{
    Sockets& s = *m_sockets;
    s.push.set(zmq::sockopt::sndhwm, std::max(m_settings.pushHighWater, 1));
    // Frames go only to receivers whose connection is complete, never into a queue for one
    // that is still being dialled.
    s.push.set(zmq::sockopt::immediate, 1);
    s.push.set(zmq::sockopt::linger, int(m_settings.drainStall.count()));
    // Peers are outside input: a PUSH socket takes no messages from them, a PUB socket only
    // subscriptions, so anything longer ends that peer's connection.
    s.push.set(zmq::sockopt::maxmsgsize, int64_t(kLongestPeerMessage));
    const std::string events =
        "inproc://stream-events-" + std::to_string(reinterpret_cast<uintptr_t>(this));
    if (zmq_socket_monitor(s.push.handle(), events.c_str(),
                           ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0)
        throw StreamBindError("--stream: cannot watch the socket's connections: " +
                              std::string(zmq_strerror(zmq_errno())));
    s.events.connect(events);
    Bind(s.push, m_settings.push, "--stream");
    if (m_settings.monitor.port != 0) {
        s.pub = zmq::socket_t(s.context, zmq::socket_type::pub);
        s.pub.set(zmq::sockopt::sndhwm, std::max(m_settings.monitorHighWater, 1));
        s.pub.set(zmq::sockopt::linger, 0);
        s.pub.set(zmq::sockopt::maxmsgsize, int64_t(kLongestPeerMessage));
        Bind(s.pub, m_settings.monitor, "--monitor");
    }
}

StreamSender::~StreamSender()
{
    Finish();
}

uint64_t StreamSender::NewSeriesId()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

void StreamSender::Begin(const SeriesInfo& info)
{
    m_info = info;
    m_lastProgress = Clock::now();
    m_thread = std::thread([this] { Run(); });
}

bool StreamSender::Offer(int32_t frame, uint32_t width, uint32_t height, const uint16_t* pixels)
{
    const uint64_t count = uint64_t(width) * height;
    FrameSlot* slot = count <= m_pool.SlotPixels() ? m_pool.Take() : nullptr;
    if (!slot) {
        m_noBuffer.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::memcpy(slot->pixels, pixels, size_t(count) * 2);
    slot->frame = frame;
    slot->width = width;
    slot->height = height;
    slot->wall = std::chrono::system_clock::now();
    m_pool.Hand(slot);
    return true;
}

void StreamSender::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_finishing.store(true);
    if (m_thread.joinable())
        m_thread.join();
    // Closing waits up to the linger time for the end message to leave.
    m_sockets.reset();
}

StreamCounts StreamSender::Counts() const
{
    StreamCounts c;
    c.sent = m_sent.load();
    c.noBuffer = m_noBuffer.load();
    c.queueFull = m_queueFull.load();
    c.notEncoded = m_notEncoded.load();
    c.watched = m_watched.load();
    c.notSent = m_info.plannedFrames > c.sent ? m_info.plannedFrames - c.sent : 0;
    return c;
}

std::string StreamSender::PushEndpoint() const
{
    return m_sockets->push.get(zmq::sockopt::last_endpoint);
}

int StreamSender::ConnectedReceivers()
{
    zmq::socket_t& events = m_sockets->events;
    for (;;) {
        zmq::message_t event, address;
        if (!events.recv(event, zmq::recv_flags::dontwait))
            break;
        (void)events.recv(address);  // the event's second part: the peer's address
        if (event.size() < 2)
            continue;
        uint16_t id = 0;
        std::memcpy(&id, event.data(), sizeof(id));
        if (id == ZMQ_EVENT_ACCEPTED)
            ++m_receivers;
        else if (id == ZMQ_EVENT_DISCONNECTED && m_receivers > 0)
            --m_receivers;
    }
    return m_receivers;
}

void StreamSender::Release(void*, void* hint)
{
    // On libzmq's I/O thread, once the frame's last copy is written out or dropped.
    Lease* lease = static_cast<Lease*>(hint);
    StreamSender* owner = lease->owner;
    FrameSlot* slot = lease->slot;
    owner->m_pool.Give(slot);
    owner->m_inFlight.fetch_sub(1, std::memory_order_release);
}

bool StreamSender::Push(void* header, void* data)
{
    zmq::message_t& h = *static_cast<zmq::message_t*>(header);
    zmq::socket_t& push = m_sockets->push;
    for (;;) {
        // Both parts or none: libzmq takes a message's further parts once it took the first.
        const zmq::send_flags more = data ? zmq::send_flags::sndmore : zmq::send_flags::none;
        if (push.send(h, more | zmq::send_flags::dontwait)) {
            if (data)
                push.send(*static_cast<zmq::message_t*>(data), zmq::send_flags::none);
            m_lastProgress = Clock::now();
            return true;
        }
        if (m_finishing.load() && Clock::now() - m_lastProgress > m_settings.drainStall)
            return false;
        zmq::pollitem_t item{push.handle(), 0, ZMQ_POLLOUT, 0};
        zmq::poll(&item, 1, std::chrono::milliseconds(kPollMs));
        ConnectedReceivers();
    }
}

void StreamSender::Run()
{
    try {
        SendSeries();
        for (;;) {
            // Read before looking, so that a slot handed just before the end is still seen.
            const bool last = m_finishing.load();
            FrameSlot* slot = m_pool.Next();
            if (!slot) {
                if (last)
                    break;
                zmq::pollitem_t item{m_sockets->events.handle(), 0, ZMQ_POLLIN, 0};
                zmq::poll(&item, 1, std::chrono::milliseconds(1));
                ConnectedReceivers();
                continue;
            }
            SendFrame(slot);
        }
        // The frames libzmq still holds go out before the end message counts them.
        m_lastProgress = Clock::now();
        for (uint32_t left = m_inFlight.load(std::memory_order_acquire);
             left != 0 && Clock::now() - m_lastProgress < m_settings.drainStall;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const uint32_t now = m_inFlight.load(std::memory_order_acquire);
            if (now < left)
                m_lastProgress = Clock::now();
            left = now;
        }
        SendEnd();
    } catch (const std::exception&) {
        // libzmq failed under the sockets: nothing more can be sent, and what is left counts
        // as not sent.
    }
}

// One copy to each receiver connected now (PUSH would hand a single copy to one node) and one to
// the watchers.
void StreamSender::SendToEveryone(const std::string& text)
{
    const int copies = ConnectedReceivers();
    for (int i = 0; i < copies; ++i) {
        zmq::message_t h(text.data(), text.size());
        if (!Push(&h, nullptr))
            break;
    }
    if (m_sockets->pub) {
        zmq::message_t h(text.data(), text.size());
        m_sockets->pub.send(h, zmq::send_flags::dontwait);
    }
}

void StreamSender::SendSeries()
{
    Json series = {{DETPROXY_STREAM_FIELD_TYPE, DETPROXY_STREAM_TYPE_SERIES},
                   {DETPROXY_STREAM_FIELD_VERSION, DETPROXY_STREAM_VERSION},
                   {DETPROXY_STREAM_FIELD_SERIES, m_info.series},
                   {DETPROXY_STREAM_FIELD_FRAMES, m_info.plannedFrames},
                   {DETPROXY_STREAM_FIELD_SHAPE, {m_info.height, m_info.width}},
                   {DETPROXY_STREAM_FIELD_DTYPE, DETPROXY_STREAM_DTYPE_UINT16},
                   {DETPROXY_STREAM_FIELD_ENCODING, EncodingName(m_settings.encoding)},
                   {DETPROXY_STREAM_FIELD_INTERVAL_MS, m_info.intervalMs},
                   {DETPROXY_STREAM_FIELD_ATTRIBUTES, Json::parse(m_info.attributesJson)}};
    const std::string text = series.dump();
    // One to each receiver connected now; a receiver that connects later learns the series
    // from its frames, which carry everything but the attributes.
    SendToEveryone(text);
}

void StreamSender::SendFrame(FrameSlot* slot)
{
    Lease& lease = m_leases[slot];
    lease.owner = this;
    lease.slot = slot;
    const size_t bytes = size_t(slot->width) * slot->height * 2;
    const Json header = {{DETPROXY_STREAM_FIELD_TYPE, DETPROXY_STREAM_TYPE_FRAME},
                         {DETPROXY_STREAM_FIELD_SERIES, m_info.series},
                         {DETPROXY_STREAM_FIELD_FRAME, slot->frame},
                         {DETPROXY_STREAM_FIELD_TIMESTAMP, Seconds(slot->wall)},
                         {DETPROXY_STREAM_FIELD_SHAPE, {slot->height, slot->width}},
                         {DETPROXY_STREAM_FIELD_DTYPE, DETPROXY_STREAM_DTYPE_UINT16},
                         {DETPROXY_STREAM_FIELD_ENCODING, EncodingName(m_settings.encoding)}};
    const std::string text = header.dump();
    void* payload = slot->pixels;
    size_t payloadBytes = bytes;
    if (m_settings.encoding == StreamEncoding::kBslz4) {
        // The chunk the HDF5 writer stores for these pixels, into the slot's own buffer: it
        // stays with the slot until libzmq gives both back.
        if (!detrecord::EncodeChunk(detrecord::ChunkCompression::Bslz4, slot->pixels, bytes / 2,
                                    lease.encoded)) {
            m_pool.Give(slot);
            m_notEncoded.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        payload = lease.encoded.data();
        payloadBytes = lease.encoded.size();
    }
    // The slot's own memory goes out; Release gives it back when libzmq is done with every copy.
    m_inFlight.fetch_add(1, std::memory_order_relaxed);
    zmq::message_t data(payload, payloadBytes, &StreamSender::Release, &lease);
    if (m_sockets->pub) {
        // The watchers' copy shares the data; PUB drops it where a watcher's queue is full.
        zmq::message_t h(text.data(), text.size()), d;
        d.copy(data);
        if (m_sockets->pub.send(h, zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
            m_sockets->pub.send(d, zmq::send_flags::none);
            m_watched.fetch_add(1, std::memory_order_relaxed);
        }
    }
    zmq::message_t h(text.data(), text.size());
    if (Push(&h, &data))
        m_sent.fetch_add(1, std::memory_order_relaxed);
    else
        m_queueFull.fetch_add(1, std::memory_order_relaxed);
    // A message not taken still holds the slot: closing it here calls Release.
}

void StreamSender::SendEnd()
{
    const StreamCounts c = Counts();
    const Json end = {{DETPROXY_STREAM_FIELD_TYPE, DETPROXY_STREAM_TYPE_END},
                      {DETPROXY_STREAM_FIELD_SERIES, m_info.series},
                      {DETPROXY_STREAM_FIELD_FRAMES, m_info.plannedFrames},
                      {DETPROXY_STREAM_FIELD_SENT, c.sent},
                      {DETPROXY_STREAM_FIELD_NOT_SENT, c.notSent}};
    const std::string text = end.dump();
    m_lastProgress = Clock::now();
    SendToEveryone(text);
}

}  // namespace detctl
