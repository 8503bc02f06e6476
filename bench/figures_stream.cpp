// Figures of the frame stream: frames per second (and MB per second) that the stream sender
// delivers to one PULL receiver, fed as fast as its pool takes frames, against a raw libzmq PUSH
// (zmq_send, one copy) of the same bytes to the same kind of receiver; and, with detctl run as a user runs it, the
// share of a 50 frames/s series of 2048 x 1024 frames that reaches a receiver, against the frames
// the tool received from the simulator. Sender and receivers talk over the loopback address.
#include "rig.h"

#include "frame_pool.h"
#include "stream_sender.h"

#include "probe.h"
#include "os/processes.h"
#include "util/text_utils.h"

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

constexpr double kFrameMb = double(kFrameBytes) / (1 << 20);
// As many receiver-side messages as the sender's queue holds (record/stream_sender.h).
constexpr int kHighWater = 8;

// A PULL receiver on a thread of its own: counts frame messages until an end message, or until
// `frames` of them came (the raw floor sends no end). Seconds from the first message to the last.
class PullReceiver
{
public:
    PullReceiver(zmq::context_t& context, const std::string& endpoint, int frames)
        : m_socket(context, zmq::socket_type::pull), m_frames(frames)
    {
        m_socket.set(zmq::sockopt::rcvhwm, kHighWater);
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.set(zmq::sockopt::rcvtimeo, 20000);
        m_socket.connect(endpoint);
        m_thread = std::thread([this] { Run(); });
    }
    ~PullReceiver()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits for the receiver's end; frames received.
    int Join()
    {
        m_thread.join();
        return m_received;
    }
    double Seconds() const { return Rig::MsSince(m_first) / 1000 - Rig::MsSince(m_last) / 1000; }

private:
    void Run()
    {
        for (;;) {
            zmq::message_t header;
            if (!m_socket.recv(header))
                return;  // nothing for the receive timeout: the sender is gone
            if (m_received == 0)
                m_first = ClockTicks();
            const bool frame = header.more();
            while (header.more()) {
                zmq::message_t part;
                if (!m_socket.recv(part))
                    return;
                header.swap(part);
            }
            if (!frame) {
                const std::string text(static_cast<const char*>(header.data()), header.size());
                if (text.find("\"end\"") != std::string::npos)
                    return;
                continue;  // the series message
            }
            m_last = ClockTicks();
            if (++m_received == m_frames)
                return;
        }
    }

    zmq::socket_t m_socket;
    int m_frames;
    int m_received = 0;
    int64_t m_first = 0, m_last = 0;
    std::thread m_thread;
};

std::vector<uint16_t> Pattern()
{
    std::vector<uint16_t> frame(kFramePixels);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint16_t(i * 7);
    return frame;
}

// The sender with a pool of 64 frames, fed from this thread as fast as the pool gives slots back;
// frames per second the receiver got.
double SenderRate(zmq::context_t& context, const std::vector<uint16_t>& frame, int frames)
{
    detctl::FramePool pool(kFramePixels, 64 * uint64_t(kFrameBytes));
    detctl::StreamSettings settings;
    settings.push.zmq = "tcp://127.0.0.1:*";
    settings.pushHighWater = kHighWater;
    detctl::StreamSender sender(pool, settings);
    PullReceiver receiver(context, sender.PushEndpoint(), frames);
    // The receiver connected before the series starts, as a node does.
    platform::SleepMs(200);
    detctl::SeriesInfo info;
    info.series = 1;
    info.plannedFrames = uint32_t(frames);
    info.width = kDim1;
    info.height = kDim2;
    sender.Begin(info);
    // A full pool waits a millisecond, as a callback's next frame would come later: a feeder
    // spinning on it would only take a core from the sender.
    for (int i = 0; i < frames; ++i)
        while (!sender.Offer(i, kDim1, kDim2, frame.data()))
            platform::SleepMs(1);
    sender.Finish();
    const int received = receiver.Join();
    const double seconds = receiver.Seconds();
    return received == frames && seconds > 0 ? (frames - 1) / seconds : 0;
}

// libzmq alone: a PUSH socket sending the same header and pixels with zmq_send, which copies
// them once into the message, as the product copies each frame once out of the region.
double RawRate(zmq::context_t& context, const std::vector<uint16_t>& frame, int frames)
{
    zmq::socket_t push(context, zmq::socket_type::push);
    push.set(zmq::sockopt::sndhwm, kHighWater);
    push.set(zmq::sockopt::linger, 5000);
    push.bind("tcp://127.0.0.1:*");
    PullReceiver receiver(context, push.get(zmq::sockopt::last_endpoint), frames);
    platform::SleepMs(200);
    const std::string header = "{\"type\":\"frame\",\"series\":1,\"frame\":0,\"shape\":[1024,2048],"
                               "\"dtype\":\"uint16\",\"encoding\":\"none\",\"timestamp\":0}";
    for (int i = 0; i < frames; ++i) {
        push.send(zmq::buffer(header), zmq::send_flags::sndmore);
        push.send(zmq::buffer(frame.data(), kFrameBytes), zmq::send_flags::none);
    }
    const int received = receiver.Join();
    const double seconds = receiver.Seconds();
    return received == frames && seconds > 0 ? (frames - 1) / seconds : 0;
}

void DeliveredRate(Rig& rig, std::vector<Figure>& figures)
{
    Figure f{"stream: 2048x1024 frames/s delivered to one PULL receiver",
             "raw libzmq PUSH of the same bytes", "frames/s"};
    Figure mb{"stream: MB/s delivered to one PULL receiver", "raw libzmq PUSH of the same bytes",
              "MB/s"};
    const int frames = rig.Pick(200, 40);
    zmq::context_t context(1);
    const std::vector<uint16_t> frame = Pattern();
    Interleave(
        rig.Pick(4, 1), f,
        [&](std::vector<double>& samples) {
            if (const double rate = SenderRate(context, frame, frames); rate > 0) {
                samples.push_back(rate);
                mb.product.push_back(rate * kFrameMb);
            }
        },
        [&](std::vector<double>& samples) {
            if (const double rate = RawRate(context, frame, frames); rate > 0) {
                samples.push_back(rate);
                mb.baseline.push_back(rate * kFrameMb);
            }
        });
    figures.push_back(f);
    figures.push_back(mb);
}

// A free port of the loopback address, as libzmq chooses one.
std::string FreeLoopbackEndpoint(zmq::context_t& context)
{
    zmq::socket_t probe(context, zmq::socket_type::push);
    probe.bind("tcp://127.0.0.1:*");
    return probe.get(zmq::sockopt::last_endpoint);
}

void WholeSeries(Rig& rig, std::vector<Figure>& figures)
{
    Figure f{"stream: frames of a 50/s series of 2048x1024 delivered by detctl --stream",
             "frames detctl received from the simulator", "frames"};
    const int frames = rig.Pick(250, 50);
    const std::wstring folder = GetDirectoryPart(GetModuleFilePath(L""));
    const std::wstring build = GetDirectoryPart(RemovePathSeparator(folder));
    zmq::context_t context(1);
    int round = 0;
    for (int r = 0; r < rig.Pick(2, 1); ++r) {
        const std::string endpoint = FreeLoopbackEndpoint(context);
        PullReceiver receiver(context, endpoint, frames);
        const std::wstring work = rig.WorkDir("stream-" + std::to_string(round++));
        const std::wstring args = L"--sdk \"" + RemovePathSeparator(build + L"sdk\\") +
                                  L"\" --work-dir \"" + RemovePathSeparator(work) +
                                  L"\" --json acquire --frames " + std::to_wstring(frames) +
                                  L" --size 2048x1024 --interval 20 --stream " +
                                  platform::Utf8ToWide(endpoint);
        const platform::ProcessOutput out =
            platform::RunProcessWithOutput(build + L"bin\\detctl.exe", args);
        const int delivered = receiver.Join();
        const nlohmann::json report = nlohmann::json::parse(out.out, nullptr, false);
        if (out.exitCode != 0 || !report.is_object()) {
            std::printf("bench: detctl acquire --stream failed (%d): %s\n", out.exitCode,
                        out.err.c_str());
            continue;
        }
        f.product.push_back(delivered);
        f.baseline.push_back(report["received"].get<double>());
    }
    figures.push_back(f);
}

}  // namespace

void RunStreamFigures(Rig& rig, std::vector<Figure>& figures)
{
    DeliveredRate(rig, figures);
    WholeSeries(rig, figures);
}

}  // namespace bench
