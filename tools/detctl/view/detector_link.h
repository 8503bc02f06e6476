// The view's connection to the detector: the proxy with its event callback, which only counts
// and copies each frame into the latest-wins slots, and the requests the page makes (attributes,
// writes, start and stop), answered as JSON on the one thread that calls them.
#ifndef DETCTL_VIEW_DETECTOR_LINK_H
#define DETCTL_VIEW_DETECTOR_LINK_H

#include "catalog.h"
#include "detctl.h"
#include "latest_frame.h"
#include "output.h"
#include "session.h"

#include "davrel/acquisition.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace detctl::view {

// What the callback counts; read by the server thread.
struct StreamCounters
{
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> notPosted{0};
    std::atomic<uint32_t> unusable{0};      // image events without a whole first image
    std::atomic<uint32_t> tooLarge{0};      // frames larger than the slots
    std::atomic<uint64_t> latencySum{0};    // since the reader last drained them
    std::atomic<uint32_t> latencyCount{0};
    std::atomic<uint32_t> latencyMax{0};
    std::atomic<bool> streaming{false};
};

// A request the page got wrong: answered as an error, the connection and the stream go on.
struct BadRequest : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The request's "type" when it is a text, else empty; never throws whatever the page sent.
std::string RequestType(const Json& request) noexcept;

class DetectorLink
{
public:
    // Connects (throws Exit like every command) and reads the attributes' descriptions; frames
    // up to the settings' size fit the slots.
    DetectorLink(const GlobalOptions& global, const model::AcquisitionSettings& settings);
    ~DetectorLink();
    DetectorLink(const DetectorLink&) = delete;
    DetectorLink& operator=(const DetectorLink&) = delete;

    LatestFrame& Frames() { return m_frames; }
    StreamCounters& Counters() { return m_counters; }

    // A request of the page, {"type": ...}, and its answer. Throws BadRequest.
    Json Handle(const Json& request);

    Json AttributeList();
    Json Start();
    Json Stop();

private:
    Json Set(const Json& request);
    const model::Attribute& Find(const Json& key) const;
    Json Reading(const model::Attribute& attribute);

    model::AcquisitionSettings m_settings;
    LatestFrame m_frames;
    StreamCounters m_counters;
    std::unique_ptr<Session> m_session;  // last: destroyed first, so no callback outlives the rest
    std::vector<AttributeEntry> m_attributes;
};

}  // namespace detctl::view

#endif
