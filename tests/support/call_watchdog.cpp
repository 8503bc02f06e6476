#include "call_watchdog.h"

#include "platform/time_text.h"
#include "util/elapsed.h"

#include <cstdio>

namespace testing_support {

CallWatchdog::CallWatchdog(size_t slots, uint32_t limitMs)
    : m_slots(new Slot[slots]), m_count(slots), m_limitMs(limitMs),
      m_thread(&CallWatchdog::Watch, this)
{
}

CallWatchdog::~CallWatchdog()
{
    m_stop = true;
    m_thread.join();
}

CallWatchdog::Scope::Scope(CallWatchdog& watchdog, size_t slot, const char* call)
    : m_watchdog(watchdog), m_slot(slot)
{
    Slot& s = m_watchdog.m_slots[slot];
    s.generation.fetch_add(1);
    s.since = platform::TickCount();
    s.call = call;
}

CallWatchdog::Scope::~Scope()
{
    m_watchdog.m_slots[m_slot].call = nullptr;
}

std::vector<std::string> CallWatchdog::Overruns() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_overruns;
}

void CallWatchdog::Watch()
{
    while (!m_stop) {
        for (size_t i = 0; i < m_count; ++i) {
            Slot& s = m_slots[i];
            const uint32_t generation = s.generation.load();
            const char* call = s.call.load();
            const uint32_t took = ElapsedSince(s.since.load());
            if (!call || took < m_limitMs || s.reported == generation)
                continue;
            s.reported = generation;
            const std::string line = "slot " + std::to_string(i) + ": " + call +
                                     " has not returned after " + std::to_string(took) + " ms";
            std::fprintf(stderr, "watchdog: %s\n", line.c_str());
            std::fflush(stderr);
            std::lock_guard<std::mutex> guard(m_lock);
            m_overruns.push_back(line);
            m_tripped = true;
        }
        platform::SleepMs(20);
    }
}

}  // namespace testing_support
