#include "detector_link.h"

#include "os.h"

#include "davrel/ids.h"

#include <algorithm>
#include <cstring>

namespace detctl::view {

namespace {

std::atomic<DetectorLink*> g_link{nullptr};

void UpdateMax(std::atomic<uint32_t>& max, uint32_t value)
{
    uint32_t seen = max.load(std::memory_order_relaxed);
    while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void TakeFrame(DetectorLink& link, int32_t frame, int32_t notPosted, int32_t postedAt,
               int32_t dataLen, const void* data)
{
    const uint32_t now = os::SystemTick();
    StreamCounters& c = link.Counters();
    ImageHeader h{};
    if (data && dataLen >= int32_t(sizeof(h)))
        std::memcpy(&h, data, sizeof(h));  // the service can still write: each field once
    const uint16_t* image = DetectorImage1(&h, data, dataLen);
    if (!image) {
        c.unusable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The service stamps the frame with the same system-wide tick.
    const uint32_t latency = now - uint32_t(postedAt);
    c.latencySum.fetch_add(latency, std::memory_order_relaxed);
    c.latencyCount.fetch_add(1, std::memory_order_relaxed);
    UpdateMax(c.latencyMax, latency);
    c.notPosted.store(uint32_t(notPosted), std::memory_order_relaxed);
    if (!link.Frames().Offer(uint32_t(frame), uint32_t(h.nDim1), uint32_t(h.nDim2), image))
        c.tooLarge.fetch_add(1, std::memory_order_relaxed);
    c.received.fetch_add(1, std::memory_order_release);
}

void DETPROXY_CDECL OnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2, void*,
                            int32_t nValue3, int32_t, int32_t nDataLen, void* pEventData)
{
    DetectorLink* link = g_link.load();
    if (!link)
        return;
    if (nEventCode == EVENT_IMAGE)
        TakeFrame(*link, nValue1, nValue2, nValue3, nDataLen, pEventData);
    else if (nEventCode == model::EVENT_ACQUISITION_ENDED)
        link->Counters().streaming = false;
}

}  // namespace

std::string RequestType(const Json& request) noexcept
{
    try {
        if (request.is_object()) {
            const auto type = request.find("type");
            if (type != request.end() && type->is_string())
                return type->get<std::string>();
        }
    } catch (...) {  // only an allocation can fail here
    }
    return {};
}

DetectorLink::DetectorLink(const GlobalOptions& global, const model::AcquisitionSettings& settings)
    : m_settings(settings), m_frames(size_t(settings.dim1) * size_t(settings.dim2))
{
    g_link = this;
    try {
        m_session = std::make_unique<Session>(global, &OnEvent);
        m_attributes = ReadAttributes(*m_session);
    } catch (...) {
        m_session.reset();
        g_link = nullptr;
        throw;
    }
}

DetectorLink::~DetectorLink()
{
    if (m_counters.streaming)
        m_session->Invoke(model::CMD_STOP_ACQUISITION, nullptr, 0);
    m_session.reset();  // the proxy is destroyed: no callback runs any more
    g_link = nullptr;
}

Json DetectorLink::Handle(const Json& request)
{
    const std::string type = RequestType(request);
    if (type.empty())
        throw BadRequest("a request is a JSON object with a \"type\" that is a text");
    if (type == "attributes")
        return AttributeList();
    if (type == "set")
        return Set(request);
    if (type == "start")
        return Start();
    if (type == "stop")
        return Stop();
    throw BadRequest("unknown request type '" + type + "'");
}

Json DetectorLink::Reading(const model::Attribute& a)
{
    Json j = AttributeJson(a);
    j.erase("kind");
    AttrValue record{};
    const int32_t result = m_session->GetAttr(a.id, &record);
    j["result"] = result;
    if (result == ERR_OK)
        j["value"] = ValueJson(model::DecodeValue(record));
    else
        j["meaning"] = ResultText(result);
    return j;
}

Json DetectorLink::AttributeList()
{
    Json list = Json::array();
    for (const AttributeEntry& entry : m_attributes)
        if (entry.infoResult == ERR_OK)
            list.push_back(Reading(entry.info));
    return {{"type", "attributes"}, {"list", list}};
}

const model::Attribute& DetectorLink::Find(const Json& key) const
{
    std::string text;
    if (key.is_number_integer())
        text = std::to_string(key.get<int64_t>());
    else if (key.is_string())
        text = key.get<std::string>();
    else
        throw BadRequest("\"attribute\" is a name or an id");
    const model::Attribute* a = FindAttribute(m_attributes, text);
    if (!a)
        throw BadRequest("no attribute named '" + text + "'");
    return *a;
}

// Checked against the attribute's description as `detctl set` checks it, then read back.
Json DetectorLink::Set(const Json& request)
{
    if (!request.contains("attribute") || !request.contains("value"))
        throw BadRequest("a write names its \"attribute\" and its \"value\"");
    const model::Attribute& a = Find(request["attribute"]);
    if (a.access != model::kReadWrite)
        throw BadRequest(Utf8(a.name) + " is read-only");
    const Json& given = request["value"];
    std::string text;
    if (given.is_string())
        text = given.get<std::string>();
    else if (given.is_number())
        text = given.dump();
    else
        throw BadRequest(Utf8(a.name) + ": the value is a number or a text");
    model::Value value;
    try {
        value = ParseValue(a, text);
    } catch (const Exit& e) {
        throw BadRequest(e.what());
    }
    const AttrValue record = model::EncodeValue(value);
    const int32_t result = m_session->SetAttr(a.id, &record);
    if (result != ERR_OK)
        throw BadRequest(Utf8(a.name) + ": SetAttr refused: " + ResultText(result));
    return {{"type", "written"}, {"attribute", Reading(a)}};
}

Json DetectorLink::Start()
{
    CmdParam records[4];
    model::WriteAcquisitionParams(m_settings, records);
    const int32_t result = m_session->Invoke(model::CMD_START_ACQUISITION, records, 4);
    if (result == ERR_OK)
        m_counters.streaming = true;
    else if (result == ERR_NOT_CONNECTED)
        m_counters.streaming = false;  // no service, no stream, whatever it was doing before
    Json j = {{"type", "state"},
              {"started", result == ERR_OK},
              {"streaming", m_counters.streaming.load()},
              {"result", result}};
    if (result != ERR_OK)
        j["meaning"] = "StartAcquisition refused: " + ResultText(result);
    return j;
}

Json DetectorLink::Stop()
{
    const int32_t result = m_session->Invoke(model::CMD_STOP_ACQUISITION, nullptr, 0);
    if (result == ERR_OK || result == ERR_NOT_CONNECTED)
        m_counters.streaming = false;
    Json j = {{"type", "state"}, {"streaming", m_counters.streaming.load()}, {"result", result}};
    if (result != ERR_OK)
        j["meaning"] = "StopAcquisition refused: " + ResultText(result);
    return j;
}

}  // namespace detctl::view
