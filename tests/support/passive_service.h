// A test that needs exact control of the service side runs the simulator in its passive
// scenario and plays the service in-process with the same endpoint code the simulator uses.
#ifndef DETPROXY_TESTS_PASSIVE_SERVICE_H
#define DETPROXY_TESTS_PASSIVE_SERVICE_H

#include "endpoint/service_endpoint.h"

#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

class PassiveService
{
public:
    // Writes the passive scenario into workDir and starts playing the service: open the region
    // once the proxy has created it, beat every beatIntervalMs, answer mailboxes through handler
    // (none: leave them pending), close the region when the proxy shuts down.
    explicit PassiveService(const std::wstring& workDir, IServiceHandler* handler = nullptr,
                            uint32_t beatIntervalMs = 100);
    ~PassiveService();
    PassiveService(const PassiveService&) = delete;
    PassiveService& operator=(const PassiveService&) = delete;

    // True once the region is open (the proxy created it).
    bool WaitOpen(uint32_t timeoutMs = 10000);
    ServiceEndpoint& Endpoint() { return m_endpoint; }
    SharedRegion& Region() { return m_endpoint.Region(); }

    // Whether the region, when the service first saw it, read 0 everywhere but nProxyBeat (1).
    bool WasFreshWhenOpened() const { return m_freshWhenOpened; }
    void SetBeating(bool beating) { m_beating = beating; }
    // Whether the proxy's shutdown has been seen (the region is closed then).
    bool ShutdownSeen() const { return m_shutdownSeen; }
    bool WaitShutdown(uint32_t timeoutMs);
    // Ends the service thread and closes the region.
    void Stop();

private:
    void Run(std::wstring regionName, uint32_t beatIntervalMs);

    ServiceEndpoint m_endpoint;
    IServiceHandler* m_handler;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_freshWhenOpened{false};
    std::atomic<bool> m_beating{true};
    std::atomic<bool> m_shutdownSeen{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace testing_support

#endif
