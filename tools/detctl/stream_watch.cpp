#include "stream_watch.h"

#include "os.h"

#include "davrel/acquisition.h"
#include "detproxy/detproxy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace detctl {

StreamWatch::StreamWatch(Recorder* recorder, uint32_t every, StreamSender* stream)
    : m_recorder(recorder), m_every(std::max<uint32_t>(every, 1)), m_stream(stream),
      m_holdUs(new float[kHoldSamples])
{
    std::fill_n(m_holdUs.get(), kHoldSamples, 0.0f);
}

void StreamWatch::OnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2, int32_t nValue3,
                          int32_t nDataLen, const void* pEventData)
{
    const auto start = std::chrono::steady_clock::now();
    if (nEventCode == EVENT_IMAGE) {
        TakeImage(nValue1, nValue2, nValue3, nDataLen, pEventData);
    } else if (nEventCode == model::EVENT_ACQUISITION_ENDED) {
        m_endNotPosted.store(nValue2, std::memory_order_relaxed);
        m_ended.store(true, std::memory_order_release);
        return;
    } else {
        return;
    }
    const float us =
        std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - start).count();
    const uint32_t n = m_holds.load(std::memory_order_relaxed);
    if (n < kHoldSamples)
        m_holdUs[n] = us;
    m_holds.store(n + 1, std::memory_order_release);
    if (us > m_holdMax.load(std::memory_order_relaxed))
        m_holdMax.store(us, std::memory_order_relaxed);
}

void StreamWatch::TakeImage(int32_t frame, int32_t notPosted, int32_t postedAt, int32_t dataLen,
                            const void* data)
{
    const uint32_t now = os::SystemTick();
    ImageHeader h{};
    if (data && dataLen >= int32_t(sizeof(h)))
        std::memcpy(&h, data, sizeof(h));  // the service can still write: each field once
    // The images are found from the data's own address: the header's address words are the
    // service's to overwrite.
    const uint16_t* image1 = DetectorImage1(&h, data, dataLen);
    if (!DetectorImage2(&h, data, dataLen)) {
        m_malformed.fetch_add(1, std::memory_order_release);
        return;
    }
    const uint32_t received = m_received.load(std::memory_order_relaxed);
    // The service stamps the frame with the same system-wide tick.
    const uint32_t latency = now - uint32_t(postedAt);
    if (received == 0)
        m_firstTick.store(now, std::memory_order_relaxed);
    m_lastTick.store(now, std::memory_order_relaxed);
    m_latencySum.fetch_add(latency, std::memory_order_relaxed);
    if (latency > m_latencyMax.load(std::memory_order_relaxed))
        m_latencyMax.store(latency, std::memory_order_relaxed);
    m_notPosted.store(notPosted, std::memory_order_relaxed);
    if (m_recorder && received % m_every == 0 &&
        !m_recorder->Offer(frame, uint32_t(h.nDim1), uint32_t(h.nDim2), image1))
        m_notSaved.fetch_add(1, std::memory_order_relaxed);
    // The sender counts what it could not take.
    if (m_stream)
        m_stream->Offer(frame, uint32_t(h.nDim1), uint32_t(h.nDim2), image1);
    m_received.store(received + 1, std::memory_order_release);
}

int32_t StreamWatch::NotPosted() const
{
    return Ended() ? m_endNotPosted.load(std::memory_order_relaxed)
                   : m_notPosted.load(std::memory_order_relaxed);
}

double StreamWatch::Rate() const
{
    const uint32_t received = Received();
    const uint32_t span = m_lastTick.load(std::memory_order_relaxed) -
                          m_firstTick.load(std::memory_order_relaxed);
    return received > 1 && span > 0 ? (received - 1) * 1000.0 / span : 0.0;
}

double StreamWatch::AverageLatencyMs() const
{
    const uint32_t received = Received();
    return received ? double(m_latencySum.load(std::memory_order_relaxed)) / received : 0.0;
}

HoldSummary StreamWatch::Holds() const
{
    HoldSummary s;
    const uint32_t n = std::min(m_holds.load(std::memory_order_acquire), kHoldSamples);
    s.samplesUs.assign(m_holdUs.get(), m_holdUs.get() + n);
    s.maxUs = m_holdMax.load(std::memory_order_relaxed);
    if (n == 0)
        return s;
    std::vector<double> sorted = s.samplesUs;
    std::sort(sorted.begin(), sorted.end());
    s.medianUs = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    s.p99Us = sorted[std::max<size_t>(size_t(std::ceil(0.99 * n)), 1) - 1];
    return s;
}

}  // namespace detctl
