// Sends a series of frames to processing nodes over ZeroMQ, as include/detproxy/stream_protocol.h
// describes: a PUSH socket whose PULL receivers share the frames, and optionally a PUB socket for
// watchers that take what they can. The event callback only copies a frame into a slot of the
// frame pool (Offer); the sender thread sends the slots behind it, without copying them again
// (a slot goes back to the pool once libzmq has written it out), and is the only thread that
// touches the sockets. The callback never waits: a frame that finds no free slot is not sent.
#ifndef RECORD_STREAM_SENDER_H
#define RECORD_STREAM_SENDER_H

#include "frame_pool.h"
#include "stream_endpoint.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace detctl {

enum class StreamEncoding
{
    kNone,
    kBslz4,
};

struct StreamSettings
{
    StreamEndpoint push;
    StreamEndpoint monitor;  // port 0: no watchers' socket
    StreamEncoding encoding = StreamEncoding::kNone;
    // Messages each receiver's queue holds. Frames of 4 MB: 8 of them are 32 MB per receiver
    // on top of the pool, little even for a 32-bit process, and enough to ride out a pause.
    int pushHighWater = 8;
    // Watchers want the newest frame: two in their queue, the rest dropped.
    int monitorHighWater = 2;
    // At the end, how long the sender waits for a receiver to take anything more before the
    // frames still waiting count as not sent.
    std::chrono::milliseconds drainStall{5000};
};

// What the series message says beside the frame size.
struct SeriesInfo
{
    uint64_t series = 0;
    uint32_t plannedFrames = 0;
    uint32_t width = 0, height = 0;
    int32_t intervalMs = 0;
    std::string attributesJson = "{}";  // a JSON object: name -> value
};

struct StreamCounts
{
    uint32_t sent = 0;        // frames accepted by the PUSH socket
    uint32_t notSent = 0;     // planned - sent
    uint32_t noBuffer = 0;    // of them: no free slot when the frame came
    uint32_t queueFull = 0;   // of them: every receiver's queue still full at the end
    uint32_t notEncoded = 0;  // of them: the encoder failed
    uint32_t watched = 0;     // frames offered to the watchers
};

class StreamSender
{
public:
    // Binds the sockets; throws StreamBindError naming the address and libzmq's reason.
    StreamSender(FramePool& pool, const StreamSettings& settings);
    ~StreamSender();
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    // Starts the sender thread, which sends the series message first.
    void Begin(const SeriesInfo& info);
    // On the event thread: copies the image into a free slot for the sender. False, with nothing
    // kept, when no slot is free or the image is larger than a slot.
    bool Offer(int32_t frame, uint32_t width, uint32_t height, const uint16_t* pixels);
    // Once no callback runs any more: sends what is left (or gives up after drainStall without
    // progress), then the end message, and closes the sockets.
    void Finish();

    StreamCounts Counts() const;
    // The address the PUSH socket is bound at, its port chosen where the settings said "*".
    // Before Begin only: the sockets are the sender thread's after it.
    std::string PushEndpoint() const;
    // A series id not used before: the wall clock in microseconds.
    static uint64_t NewSeriesId();

private:
    struct Sockets;

    void Run();
    void SendSeries();
    void SendToEveryone(const std::string& text);
    void SendFrame(FrameSlot* slot);
    void SendEnd();
    // Sends both parts to the PUSH socket, waiting while every queue is full; false when it
    // gave up (only while finishing, after drainStall without progress).
    bool Push(void* header, void* data);
    int ConnectedReceivers();

    FramePool& m_pool;
    StreamSettings m_settings;
    SeriesInfo m_info;
    std::unique_ptr<Sockets> m_sockets;
    std::thread m_thread;
    std::atomic<bool> m_finishing{false};
    bool m_finished = false;

    std::atomic<uint32_t> m_noBuffer{0};
    std::atomic<uint32_t> m_sent{0}, m_queueFull{0}, m_notEncoded{0}, m_watched{0};
    // Slots libzmq still holds; each comes back through Release.
    std::atomic<uint32_t> m_inFlight{0};
    int m_receivers = 0;  // PULL peers connected, as the socket's monitor tells
    std::chrono::steady_clock::time_point m_lastProgress{};

    // What libzmq's free function needs to give a slot back; one per slot, made on the sender
    // thread when the slot is first sent. bslz4: the slot's encoded chunk lives here too.
    struct Lease
    {
        StreamSender* owner = nullptr;
        FrameSlot* slot = nullptr;
        std::vector<uint8_t> encoded;
    };
    static void Release(void* data, void* hint);
    std::unordered_map<FrameSlot*, Lease> m_leases;
};

struct StreamBindError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

}  // namespace detctl

#endif
