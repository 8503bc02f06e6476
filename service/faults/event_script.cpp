#include "faults/event_script.h"

#include "davrel/image_event.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {
bool ParseInt(const std::string& text, int32_t* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || v < INT32_MIN || v > UINT32_MAX)
        return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(v));  // 0xFFFFFFFF reads as -1
    return true;
}

bool ParseStep(const std::string& text, ScriptStep* step, std::string* error)
{
    std::istringstream in(text);
    std::string field;
    bool hasCode = false;
    while (in >> field) {
        const size_t eq = field.find('=');
        const std::string name = field.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : field.substr(eq + 1);
        bool ok = false;
        if (name == "code") {
            ok = hasCode = ParseInt(value, &step->code);
        } else if (name == "values") {
            std::istringstream parts(value);
            std::string part;
            int n = 0;
            ok = true;
            while (ok && std::getline(parts, part, ','))
                ok = n < 4 && ParseInt(part, &step->values[n++]);
            ok = ok && n == 4;
            step->hasValues = ok;
        } else if (name == "dims") {
            const size_t x = value.find('x');
            ok = x != std::string::npos && ParseInt(value.substr(0, x), &step->dim1) &&
                 ParseInt(value.substr(x + 1), &step->dim2);
        } else if (name == "len") {
            ok = step->hasLen = ParseInt(value, &step->dataLen);
        } else if (name == "count") {
            ok = ParseInt(value, &step->count) && step->count >= 0;
        } else if (name == "interval") {
            int32_t ms = 0;
            ok = ParseInt(value, &ms) && ms >= 0;
            step->intervalMs = static_cast<uint32_t>(ms);
        }
        if (!ok) {
            *error = "bad field '" + field + "' in step '" + text + "'";
            return false;
        }
    }
    if (!hasCode) {
        *error = "no code in step '" + text + "'";
        return false;
    }
    return true;
}
}  // namespace

bool ParseEventScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error)
{
    steps->clear();
    std::istringstream in(text);
    std::string stepText;
    while (std::getline(in, stepText, ';')) {
        if (stepText.find_first_not_of(" \t") == std::string::npos)
            continue;
        ScriptStep step;
        if (!ParseStep(stepText, &step, error)) {
            steps->clear();
            return false;
        }
        steps->push_back(step);
    }
    return true;
}

EventScript::EventScript(const Scenario& scenario, CLog& log) : m_log(log)
{
    const std::string text = scenario.Text("event_script");
    if (text.empty())
        return;
    std::string error;
    if (!ParseEventScript(text, &m_steps, &error)) {
        // A half-run script would mislead the test that wrote it more than none at all.
        m_log.always(L"event script refused: %s", std::wstring(error.begin(), error.end()).c_str());
        return;
    }
    m_delayMs = static_cast<uint32_t>(scenario.Int("event_script_delay_ms", 0));
    m_log.always(L"event script: %d steps", static_cast<int>(m_steps.size()));
}

void EventScript::Tick(ServiceEndpoint& endpoint, uint32_t now)
{
    if (m_finished)
        return;
    if (!m_started) {
        m_started = true;
        m_lastAt = now + m_delayMs;
    }
    // Steps with nothing (left) to post.
    while (!Done() && m_inStep >= m_steps[m_step].count) {
        ++m_step;
        m_inStep = 0;
    }
    if (Done()) {
        m_finished = true;
        if (!m_steps.empty())
            m_log.always(L"event script done: %u events posted", m_index);
        return;
    }
    const ScriptStep& step = m_steps[m_step];
    if (int32_t(now - m_lastAt) < int32_t(step.intervalMs) || !endpoint.EventBlockFree())
        return;
    Post(endpoint, step);
    m_lastAt = now;
    if (++m_inStep >= step.count) {
        ++m_step;
        m_inStep = 0;
    }
}

void EventScript::Post(ServiceEndpoint& endpoint, const ScriptStep& step)
{
    uint8_t* data = endpoint.EventData();
    int32_t dataLen = step.dataLen;
    if (IsDetectorImageEvent(step.code)) {
        model::WriteImageData(data, step.dim1, step.dim2, m_index);
        if (!step.hasLen)
            dataLen = static_cast<int32_t>(model::ImageEventBytes(step.dim1, step.dim2));
    } else if (step.dataLen > 0) {
        const uint32_t n = std::min<uint32_t>(uint32_t(step.dataLen), region::kEventDataSize);
        for (uint32_t i = 0; i < n; ++i)
            data[i] = ScriptDataByte(i);
    }
    EventValues v;
    v.nEventCode = step.code;
    if (step.hasValues) {
        v.nValue1 = step.values[0];
        v.nValue2 = step.values[1];
        v.nValue3 = step.values[2];
        v.nValue4 = step.values[3];
    } else {
        v.nValue1 = static_cast<int32_t>(m_index);
    }
    v.nDataLen = dataLen;
    uint8_t info[region::kEventInfoSize] = {};
    std::snprintf(reinterpret_cast<char*>(info), sizeof(info), "event %u", m_index);
    endpoint.PostEvent(v, info);
    ++m_index;
}
