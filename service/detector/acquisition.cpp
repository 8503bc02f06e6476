#include "detector/acquisition.h"

#include "davrel/ids.h"
#include "davrel/image_event.h"
#include "davrel/records.h"
#include "davrel/results.h"
#include "platform/time_text.h"
#include "util/elapsed.h"

#include <algorithm>
#include <cwchar>
#include <string>

using namespace model;

namespace {
// Frames a detector holds for a client that has not yet taken the previous one.
constexpr uint64_t kBufferedFrames = 4;
}  // namespace

AcquisitionSettings AcquisitionSettingsFrom(const Scenario& s)
{
    AcquisitionSettings a;
    a.frames = static_cast<int32_t>(s.Int("acq_frames", a.frames));
    a.dim1 = static_cast<int32_t>(s.Int("acq_dim1", a.dim1));
    a.dim2 = static_cast<int32_t>(s.Int("acq_dim2", a.dim2));
    a.intervalMs = static_cast<int32_t>(s.Int("acq_interval_ms", a.intervalMs));
    return a;
}

FrameSettings FrameSettingsFrom(const AcquisitionSettings& stream,
                                const std::map<int32_t, Value>& attributes, const Scenario& scenario)
{
    FrameSettings f;
    f.dim1 = stream.dim1;
    f.dim2 = stream.dim2;
    const auto value = [&](int32_t id) {
        const auto it = attributes.find(id);
        return it == attributes.end() ? Value() : it->second;
    };
    f.exposureMs = value(ATTR_EXPOSURE_MS).integer;
    f.gain = value(ATTR_GAIN).real;
    f.binning = value(ATTR_BINNING).integer;
    f.raw = scenario.Has("sensor_seed");
    f.seed = static_cast<uint32_t>(scenario.Int("sensor_seed", 0));
    return f;
}

Acquisition::Acquisition(const Scenario& scenario, CLog& log,
                         const std::map<int32_t, Value>& attributes)
    : m_scenario(scenario), m_log(log), m_attributes(attributes), m_script(scenario, log)
{
}

bool Acquisition::HandleCommand(const InvokeRequest& request, int32_t* result)
{
    if (request.cmdId == CMD_START_ACQUISITION) {
        *result = Start(request);
        return true;
    }
    if (request.cmdId == CMD_STOP_ACQUISITION) {
        if (m_streaming)
            End(L"stopped on request");
        *result = 0;
        return true;
    }
    return false;
}

int32_t Acquisition::Start(const InvokeRequest& request)
{
    if (m_streaming || m_endPending)
        return RESULT_ALREADY_STREAMING;
    AcquisitionSettings s = AcquisitionSettingsFrom(m_scenario);
    int32_t* fields[4] = {&s.frames, &s.dim1, &s.dim2, &s.intervalMs};
    for (int32_t i = 0; request.ok && i < request.count && i < 4; ++i) {
        if (request.records[i].nType == PARAM_BLOB)
            return RESULT_BAD_PARAMETERS;
        *fields[i] = ParamValue(request.records[i]);
    }
    if (!request.ok || s.frames < 0 || s.intervalMs < 0 || ImageEventBytes(s.dim1, s.dim2) == 0) {
        m_log.always(L"acquisition refused: frames %d, %d x %d, interval %d ms", s.frames, s.dim1,
                     s.dim2, s.intervalMs);
        return RESULT_BAD_PARAMETERS;
    }
    m_settings = s;
    m_streaming = true;
    m_startPending = true;
    m_nextFrame = m_posted = m_notPosted = 0;
    m_lastPostedAt = 0;
    m_log.always(L"acquisition started: frames %d, %d x %d, interval %d ms", s.frames, s.dim1,
                 s.dim2, s.intervalMs);
    // The log formats no real numbers itself.
    m_frameSettings = FrameSettingsFrom(s, m_attributes, m_scenario);
    const FrameSettings& f = m_frameSettings;
    wchar_t frames[160];
    std::swprintf(frames, 160, L"exposure %d ms, gain %g, binning %d, %ls", f.exposureMs, f.gain,
                  f.binning, f.raw ? (L"raw, seed " + std::to_wstring(f.seed)).c_str() : L"corrected");
    m_log.always(L"frames: %s", frames);
    return 0;
}

void Acquisition::End(const wchar_t* why)
{
    m_streaming = false;
    m_endPending = true;
    m_log.always(L"acquisition %s: %u frames posted, %u not posted (client busy)", why, m_posted,
                 m_notPosted);
}

void Acquisition::Tick(ServiceEndpoint& endpoint, uint32_t now)
{
    if (m_streaming)
        StreamTick(endpoint, now);
    if (m_endPending && endpoint.EventBlockFree()) {
        EventValues v;
        v.nEventCode = EVENT_ACQUISITION_ENDED;
        v.nValue1 = static_cast<int32_t>(m_posted);
        v.nValue2 = static_cast<int32_t>(m_notPosted);
        v.nValue3 = m_settings.frames;
        endpoint.PostEvent(v);
        m_endPending = false;
    }
    m_script.Tick(endpoint, now);
}

void Acquisition::StreamTick(ServiceEndpoint& endpoint, uint32_t now)
{
    if (m_startPending) {
        m_startPending = false;
        m_startAt = now;
    }
    const uint32_t interval = static_cast<uint32_t>(m_settings.intervalMs);
    const bool free = endpoint.EventBlockFree();
    if (interval == 0) {
        if (!free)
            return;  // back to back: a frame waits for the client, none is skipped
    } else {
        const uint64_t due = uint64_t(m_nextFrame) * interval;
        const uint64_t elapsed = ElapsedBetween(m_startAt, now);
        if (elapsed < due)
            return;
        // A frame whose time came while the client still held the previous one waits for the
        // block, as in a detector's own buffer of a few frames; only once that buffer would be
        // full is it lost. The wait counts from the previous frame's post when that was later:
        // frames that a simulator late at its work catches up on are not the client's to lose.
        if (!free && elapsed < std::max(due, m_lastPostedAt) + kBufferedFrames * interval)
            return;
    }
    const uint32_t frame = m_nextFrame++;
    if (free) {
        const uint32_t bytes = m_frames.Write(endpoint.EventData(), m_frameSettings, frame);
        EventValues v;
        v.nEventCode = EVENT_IMAGE;
        v.nValue1 = static_cast<int32_t>(frame);
        v.nValue2 = static_cast<int32_t>(m_notPosted);
        v.nValue3 = static_cast<int32_t>(platform::TickCount());
        v.nDataLen = static_cast<int32_t>(bytes);
        endpoint.PostEvent(v);
        ++m_posted;
        m_lastPostedAt = ElapsedBetween(m_startAt, platform::TickCount());
    } else {
        ++m_notPosted;
    }
    if (m_settings.frames > 0 && m_nextFrame >= uint32_t(m_settings.frames))
        End(L"ended");
}
