#include "detector/simulated_detector.h"

#include "davrel/ids.h"
#include "davrel/results.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace model;

SimulatedDetector::SimulatedDetector(const Scenario& scenario, CLog& log)
    : m_scenario(scenario), m_log(log), m_acquisition(scenario, log, m_values),
      m_malformed(MalformedReplyFrom(scenario, log))
{
    Reset();
}

void SimulatedDetector::Reset()
{
    m_values.clear();
    for (const SimulatedAttribute& a : Attributes()) {
        m_values[a.id] = a.initial;
        // "initial.<Name> = value": another start value, held to the attribute's range.
        const std::string key = "initial." + std::string(a.name.begin(), a.name.end());
        if (!m_scenario.Has(key) || a.type == kText || a.access != kReadWrite)
            continue;
        const std::string text = m_scenario.Text(key);
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        const bool parsed = !text.empty() && *end == '\0' &&
                            (a.type == kReal || (number >= INT32_MIN && number <= INT32_MAX &&
                                                 number == std::floor(number)));
        const Value v = a.type == kInteger ? Value::Integer(int32_t(number)) : Value::Real(number);
        if (parsed && CheckValue(a, v) == 0)
            m_values[a.id] = v;
        else
            m_log.always(L"scenario: %s = %s is no value of the attribute, ignored",
                         std::wstring(key.begin(), key.end()).c_str(),
                         std::wstring(text.begin(), text.end()).c_str());
    }
}

FrameSettings SimulatedDetector::Frames() const
{
    return FrameSettingsFrom(AcquisitionSettings(), m_values, m_scenario);
}

int32_t SimulatedDetector::Result(int32_t result)
{
    if (result != 0)
        m_values[ATTR_LAST_ERROR] = Value::Integer(result);
    return result;
}

void SimulatedDetector::SendBlock(const uint8_t* record)
{
    const Block block = DecodeBlock(record);
    m_values[ATTR_BLOCK_COUNT].integer += 1;
    m_values[ATTR_BLOCK_CHECKSUM].integer = BlockChecksum(block);
}

int32_t SimulatedDetector::GetAttr(int32_t id, uint8_t* record)
{
    const auto it = m_values.find(id);
    if (it == m_values.end()) {
        std::memset(record, 0, ATTR_VALUE_SIZE);
        return Result(RESULT_UNKNOWN_ATTRIBUTE);
    }
    const AttrValue encoded = EncodeValue(it->second);
    std::memcpy(record, encoded.bytes, sizeof(encoded.bytes));
    return 0;
}

int32_t SimulatedDetector::CheckValue(const Attribute& a, const Value& v) const
{
    if (v.type != a.type)
        return RESULT_WRONG_TYPE;
    if (a.type == kInteger && (v.integer < a.minimum || v.integer > a.maximum))
        return RESULT_OUT_OF_RANGE;
    // Written as a negation so that a NaN is out of range too.
    if (a.type == kReal && !(v.real >= a.minimum && v.real <= a.maximum))
        return RESULT_OUT_OF_RANGE;
    return 0;
}

int32_t SimulatedDetector::SetAttr(int32_t id, const uint8_t* record)
{
    const Attribute* a = FindAttribute(id);
    if (!a)
        return Result(RESULT_UNKNOWN_ATTRIBUTE);
    if (a->access != kReadWrite)
        return Result(RESULT_READ_ONLY);
    const Value v = DecodeValue(record);
    if (const int32_t refused = CheckValue(*a, v))
        return Result(refused);
    m_values[id] = v;
    return 0;
}

int32_t SimulatedDetector::Invoke(InvokeMailbox& box)
{
    const InvokeRequest request = ReadInvokeRequest(box);
    int32_t result = 0;
    if (m_acquisition.HandleCommand(request, &result))
        return Result(result);
    if (request.cmdId == CMD_STOP_BEATING) {
        m_log.always(L"stop beating on request");
        m_beatStopRequested = true;
        return 0;
    }
    if (request.cmdId == CMD_END_HOSTILITY)
        return 0;  // honest already
    return Result(InvokeModelCommand(request, box));
}

int32_t SimulatedDetector::InvokeModelCommand(const InvokeRequest& request, InvokeMailbox& box)
{
    if (!FindCommand(request.cmdId))
        return RESULT_UNKNOWN_COMMAND;
    if (!request.ok)
        return RESULT_BAD_PARAMETERS;
    if (request.cmdId == CMD_RESET) {
        Reset();
        return 0;
    }
    const int32_t k = ReplyRecord(request.cmdId);
    if (k < 0)
        return 0;
    if (request.count <= k || request.records[k].nType != PARAM_BLOB)
        return RESULT_BAD_PARAMETERS;
    std::vector<uint8_t> reply;
    bool fromFlatImage = false;
    if (request.cmdId == CMD_READ_DEFECT_MAP) {
        if (ParamValue(request.records[0]) != 0)
            return RESULT_OUT_OF_RANGE;  // only the current map exists
        const int32_t format = ParamValue(request.records[1]);
        fromFlatImage = format == kFlatImageDefects;
        if (!fromFlatImage && format != kStoredDefects)
            return RESULT_BAD_PARAMETERS;
        if (fromFlatImage) {
            bool ok = false;
            reply = FlatImageDefects(request.data[k], uint32_t(request.records[k].nLen), &ok);
            if (!ok)
                return RESULT_BAD_PARAMETERS;
        }
    }
    if (!fromFlatImage)
        reply = ReplyData(request.cmdId, ReplyLengthFrom(m_scenario, request.cmdId), Frames());
    if (uint64_t(CMD_PARAM_SIZE) * uint64_t(request.count) + reply.size() > sizeof(box.params))
        return RESULT_BAD_PARAMETERS;
    WriteInvokeReply(box, {{k, reply}});
    DamageReply(box, k, m_malformed);
    m_log.always(L"command %d: %u bytes of reply data in record %d", request.cmdId,
                 static_cast<unsigned>(reply.size()), k);
    return 0;
}

int32_t SimulatedDetector::Signal()
{
    m_values[ATTR_TRIGGER_COUNT].integer += 1;
    return 0;
}

int32_t SimulatedDetector::GetAttrCount(int32_t* count)
{
    *count = static_cast<int32_t>(Attributes().size());
    return 0;
}

// The list mailboxes carry no count of their own: the proxy copies as many entries as it asked
// for, so that many are written, zero beyond the table.
int32_t SimulatedDetector::GetAttrIDList(int32_t wanted, int32_t* ids)
{
    const std::vector<SimulatedAttribute>& table = Attributes();
    const int32_t n = wanted < 0 ? 0 : wanted > MAX_ATTR_IDS ? MAX_ATTR_IDS : wanted;
    for (int32_t i = 0; i < n; ++i)
        ids[i] = size_t(i) < table.size() ? table[i].id : 0;
    return 0;
}

int32_t SimulatedDetector::GetAttrInfo(int32_t id, uint8_t* record)
{
    const Attribute* a = FindAttribute(id);
    if (!a) {
        std::memset(record, 0, ATTR_INFO_SIZE);
        return Result(RESULT_UNKNOWN_ATTRIBUTE);
    }
    const AttrInfo encoded = EncodeAttribute(*a);
    std::memcpy(record, encoded.bytes, sizeof(encoded.bytes));
    return 0;
}

int32_t SimulatedDetector::GetCommandCount(int32_t* count)
{
    *count = static_cast<int32_t>(Commands().size());
    return 0;
}

int32_t SimulatedDetector::GetCommandInfoList(int32_t wanted, uint8_t* records)
{
    const std::vector<Command>& table = Commands();
    const int32_t n = wanted < 0 ? 0 : wanted > MAX_COMMAND_INFOS ? MAX_COMMAND_INFOS : wanted;
    for (int32_t i = 0; i < n; ++i) {
        const CommandInfo encoded = size_t(i) < table.size() ? EncodeCommand(table[i]) : CommandInfo{};
        std::memcpy(records + size_t(i) * COMMAND_INFO_SIZE, encoded.bytes, COMMAND_INFO_SIZE);
    }
    return 0;
}

int32_t SimulatedDetector::GetCmdParamCount(int32_t cmd, int32_t* count)
{
    const Command* c = FindCommand(cmd);
    *count = c ? static_cast<int32_t>(c->params.size()) : 0;
    return c ? 0 : Result(RESULT_UNKNOWN_COMMAND);
}

int32_t SimulatedDetector::GetCmdParamInfo(int32_t cmd, int32_t wanted, uint8_t* records)
{
    const Command* c = FindCommand(cmd);
    const int32_t n =
        wanted < 0 ? 0 : wanted > MAX_CMD_PARAM_INFOS ? MAX_CMD_PARAM_INFOS : wanted;
    for (int32_t i = 0; i < n; ++i) {
        const CmdParamInfo encoded = c && size_t(i) < c->params.size()
                                         ? EncodeParameter(i, c->params[size_t(i)])
                                         : CmdParamInfo{};
        std::memcpy(records + size_t(i) * CMD_PARAM_INFO_SIZE, encoded.bytes,
                    CMD_PARAM_INFO_SIZE);
    }
    return c ? 0 : Result(RESULT_UNKNOWN_COMMAND);
}

void SimulatedDetector::Tick(ServiceEndpoint& endpoint, uint32_t now)
{
    m_acquisition.Tick(endpoint, now);
}
