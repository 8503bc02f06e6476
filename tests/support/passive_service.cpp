#include "passive_service.h"

#include "test_support.h"

#include "platform/time_text.h"
#include "util/elapsed.h"
#include "util/text_utils.h"

namespace testing_support {

PassiveService::PassiveService(const std::wstring& workDir, IServiceHandler* handler,
                               uint32_t beatIntervalMs)
    : m_handler(handler)
{
    WriteScenario(workDir, "passive = 1\n");
    m_thread = std::thread(&PassiveService::Run, this, MakeObjectName(AddPathSeparator(workDir)),
                           beatIntervalMs);
}

PassiveService::~PassiveService()
{
    Stop();
}

void PassiveService::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool PassiveService::WaitOpen(uint32_t timeoutMs)
{
    return WaitUntil([this] { return m_open.load(); }, timeoutMs);
}

bool PassiveService::WaitShutdown(uint32_t timeoutMs)
{
    return WaitUntil([this] { return m_shutdownSeen.load(); }, timeoutMs);
}

void PassiveService::Run(std::wstring regionName, uint32_t beatIntervalMs)
{
    Stopwatch sinceStart;
    while (!m_stop && !m_endpoint.Open(regionName, 50)) {
        if (sinceStart.ElapsedMs() > 30000)
            return;
    }
    if (m_stop)
        return;
    {
        const SharedRegion& r = m_endpoint.Region();
        const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
        bool fresh = r.nProxyBeat == 1;
        for (size_t i = 0; fresh && i < sizeof(SharedRegion); ++i)
            fresh = bytes[i] == 0 || (i >= 4 && i < 8);
        m_freshWhenOpened = fresh;
    }
    m_open = true;
    uint32_t lastBeat = platform::TickCount() - beatIntervalMs;
    while (!m_stop) {
        if (m_beating && ElapsedSince(lastBeat) >= beatIntervalMs) {
            m_endpoint.Beat();
            lastBeat = platform::TickCount();
        }
        if (m_handler)
            m_endpoint.Serve(*m_handler);
        if (m_endpoint.ShutdownRequested()) {
            m_shutdownSeen = true;
            break;
        }
        platform::SleepMs(1);
    }
    m_endpoint.Close();
}

}  // namespace testing_support
