// What acquire's event callback keeps of a stream: counts and latencies of the frames, the time
// the callback held each one, and the frames it handed to the recorder or could not. Written
// by the event thread alone; read by the main thread while the stream runs and after it.
#ifndef DETCTL_STREAM_WATCH_H
#define DETCTL_STREAM_WATCH_H

#include "recorder.h"
#include "stream_sender.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace detctl {

struct HoldSummary
{
    double medianUs = 0, p99Us = 0, maxUs = 0;
    std::vector<double> samplesUs;  // the first kHoldSamples frames'
};

class StreamWatch
{
public:
    static constexpr uint32_t kHoldSamples = 4096;

    // recorder null: nothing is saved. every: each every-th frame received is offered to it.
    // stream null: nothing is streamed; otherwise every frame received is offered to it.
    StreamWatch(Recorder* recorder, uint32_t every, StreamSender* stream = nullptr);

    // A recorder made once the detector's settings are known; before the stream starts only.
    void RecordWith(Recorder* recorder) { m_recorder = recorder; }

    // The proxy's callback hands every event here.
    void OnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2, int32_t nValue3,
                 int32_t nDataLen, const void* pEventData);

    uint32_t Received() const { return m_received.load(std::memory_order_acquire); }
    uint32_t Malformed() const { return m_malformed.load(std::memory_order_acquire); }
    uint32_t NotSaved() const { return m_notSaved.load(std::memory_order_acquire); }
    // As the latest frame, or the end event once it came, says.
    int32_t NotPosted() const;
    bool Ended() const { return m_ended.load(std::memory_order_acquire); }
    double Rate() const;
    double AverageLatencyMs() const;
    uint32_t MaxLatencyMs() const { return m_latencyMax.load(std::memory_order_acquire); }
    HoldSummary Holds() const;

private:
    void TakeImage(int32_t frame, int32_t notPosted, int32_t postedAt, int32_t dataLen,
                   const void* data);

    Recorder* m_recorder;
    uint32_t m_every;
    StreamSender* m_stream;
    std::atomic<uint32_t> m_received{0}, m_malformed{0}, m_notSaved{0};
    std::atomic<int32_t> m_notPosted{0}, m_endNotPosted{0};
    std::atomic<bool> m_ended{false};
    std::atomic<uint32_t> m_firstTick{0}, m_lastTick{0};
    std::atomic<uint64_t> m_latencySum{0};
    std::atomic<uint32_t> m_latencyMax{0};
    // Allocated and touched before the stream: the callback only stores into it.
    std::unique_ptr<float[]> m_holdUs;
    std::atomic<uint32_t> m_holds{0};
    std::atomic<float> m_holdMax{0};
};

}  // namespace detctl

#endif
