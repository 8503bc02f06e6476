#include "endpoint/simulator.h"

#include "endpoint/proxy_watch.h"

#include "platform/time_text.h"
#include "util/elapsed.h"

#include <cstdlib>

namespace {
// How long a service that ignores the shutdown keeps the region.
constexpr int64_t kDefaultHoldMs = 25000;
// The exit code of a service that dies on purpose.
constexpr int kDiedExitCode = 5;
}  // namespace

BeatSettings BeatSettings::From(const Scenario& s)
{
    BeatSettings b;
    b.firstBeatDelayMs = s.Flag("never_beat") ? -1 : s.Int("first_beat_delay_ms", 0);
    b.intervalMs = static_cast<uint32_t>(s.Int("beat_interval_ms", 100));
    b.stopAfterMs = s.Int("stop_beat_after_ms", -1);
    b.startValue = static_cast<int32_t>(static_cast<uint32_t>(s.Int("beat_start", 1)));
    return b;
}

Simulator::Simulator(ServiceEndpoint& endpoint, const Scenario& scenario, CLog& log)
    : m_endpoint(endpoint), m_scenario(scenario), m_log(log), m_detector(scenario, log),
      m_addressRewrites(scenario, log),
      m_exitWhilePendingMs(scenario.Int("exit_while_event_pending_ms", -1))
{
    if (scenario.Has("hostile_seed"))
        m_hostile = std::make_unique<HostileDetector>(
            static_cast<uint64_t>(scenario.Int("hostile_seed", 0)), endpoint.Region(), log);
}

void Simulator::Die(const std::wstring& why)
{
    m_log.always(L"%s: exiting at once", why.c_str());
    std::_Exit(kDiedExitCode);
}

void Simulator::DieOnceAnEventIsHeld(uint32_t now)
{
    if (m_exitWhilePendingMs < 0)
        return;
    const bool pending = !m_endpoint.EventBlockFree();
    if (pending && !m_eventPending)
        m_eventPendingSince = now;
    m_eventPending = pending;
    if (pending && ElapsedBetween(m_eventPendingSince, now) >= uint64_t(m_exitWhilePendingMs))
        Die(L"an event has been pending " + std::to_wstring(m_exitWhilePendingMs) + L" ms");
}

int Simulator::Run()
{
    const BeatSettings beat = BeatSettings::From(m_scenario);
    const bool ignoreShutdown = m_scenario.Flag("ignore_shutdown");
    const int64_t proxyGoneMs = m_scenario.Int("proxy_gone_ms", ProxyWatch::kDefaultGoneMs);
    if (proxyGoneMs <= 0)
        m_log.always(L"a proxy whose beat stands still is never taken for gone");
    if (m_scenario.Has("hang_after_requests")) {
        const auto answers = static_cast<uint32_t>(m_scenario.Int("hang_after_requests", 0));
        m_endpoint.SetAnswerLimit(answers);
        m_log.always(L"answering %u requests, then none, still beating", answers);
    }
    const uint32_t start = platform::TickCount();
    bool beating = false;
    bool stopBeating = false;
    uint32_t firstBeatAt = 0;
    uint32_t lastBeatAt = 0;
    ProxyWatch proxy(proxyGoneMs, m_endpoint.ProxyBeat(), start);

    for (;;) {
        const uint32_t now = platform::TickCount();
        if (!beating && beat.firstBeatDelayMs >= 0 &&
            ElapsedBetween(start, now) >= uint64_t(beat.firstBeatDelayMs)) {
            m_endpoint.SetServiceBeat(beat.startValue);
            beating = true;
            firstBeatAt = lastBeatAt = now;
            proxy.FirstBeat(now);
            m_log.always(L"first beat");
        } else if (beating && !stopBeating && ElapsedBetween(lastBeatAt, now) >= beat.intervalMs) {
            if (beat.stopAfterMs >= 0 && ElapsedBetween(firstBeatAt, now) >= beat.stopAfterMs) {
                stopBeating = true;
                m_log.always(L"beat stopped after %d ms", static_cast<int>(beat.stopAfterMs));
            } else {
                m_endpoint.Beat();
                lastBeatAt = now;
                if (m_endpoint.Region().nServiceBeat == 0)
                    m_log.always(L"beat counter wrapped to 0");
            }
        }

        if (Hostile())
            m_endpoint.Serve(*m_hostile);
        else
            m_endpoint.Serve(m_detector);
        if (const MailboxInfo* box = m_endpoint.ExitRequested())
            Die(L"a request of " + platform::Utf8ToWide(box->name) + L" came");
        stopBeating = stopBeating || m_detector.BeatStopRequested();
        if (Hostile())
            m_hostile->Tick(now);
        else
            m_detector.Tick(m_endpoint, now);
        m_addressRewrites.Tick(m_endpoint);
        DieOnceAnEventIsHeld(now);

        if (m_endpoint.ShutdownRequested()) {
            m_log.always(L"shutdown requested");
            if (ignoreShutdown) {
                const int64_t hold = m_scenario.Int("hold_ms", kDefaultHoldMs);
                m_log.always(L"ignoring the shutdown, keeping the region for %d ms",
                             static_cast<int>(hold));
                platform::SleepMs(static_cast<uint32_t>(hold));
            }
            break;
        }
        if (proxy.Gone(m_endpoint.ProxyBeat(), beating, now)) {
            m_log.always(L"the proxy's beat has not changed for %u ms: the proxy is gone, "
                         L"closing the region",
                         proxy.SilentMs(now));
            break;
        }
        platform::SleepMs(1);
    }
    m_endpoint.Close();
    m_log.always(L"region closed, exiting");
    return 0;
}
