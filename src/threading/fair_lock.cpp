#include "threading/fair_lock.h"

#include "platform/handle.h"
#include "platform/process.h"
#include "platform/region.h"
#include "platform/thread.h"
#include "platform/time_text.h"
#include "platform/wait.h"
#include "util/elapsed.h"

namespace {
// How long the thread next in line polls for its turn before it blocks: as long as an exchange
// polls for its reply without pausing, so that a hand-over between quick exchanges costs no
// wake-up.
constexpr uint32_t kNextInLinePollMs = 10;
}  // namespace

CFairLock::CFairLock(uint32_t spinCount) : m_nSpinCount(spinCount) {}

void CFairLock::Enter()
{
    // Sequentially consistent throughout: a ticket drawn after Leave read m_nNextTicket is
    // sure to see the served count that Leave stored, so no waiter sleeps through its turn.
    const uint32_t ticket = m_nNextTicket.fetch_add(1);
    uint32_t serving = m_nNowServing.load();
    for (uint32_t spin = 0; serving != ticket && spin < m_nSpinCount; ++spin) {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
        serving = m_nNowServing.load();
    }
    bool nextInLine = false;
    uint32_t nextSince = 0;
    while (serving != ticket) {
        if (ticket - serving == 1 && !nextInLine) {
            nextInLine = true;
            nextSince = platform::TickCount();
        }
        if (nextInLine && ElapsedSince(nextSince) < kNextInLinePollMs)
            platform::SleepMs(0);
        else
            platform::WaitWhileEqual(m_nNowServing, serving);
        serving = m_nNowServing.load();
    }
}

void CFairLock::Leave()
{
    const uint32_t next = m_nNowServing.fetch_add(1) + 1;
    // Nobody drew a ticket since ours: nobody waits, and the wake is saved. Otherwise every
    // waiter looks again: one has its turn, one is now next in line and polls.
    if (m_nNextTicket.load() != next)
        platform::WakeAllWaiting(m_nNowServing);
}
