#include "proxy/process_end_notice.h"

#include "platform/time_text.h"
#include "protocol/region_access.h"
#include "util/elapsed.h"

bool ProcessEndNotice::Withdraw(uint32_t waitMs)
{
    m_flag.store(nullptr);
    const uint32_t start = platform::TickCount();
    // A notice writes one word: a few yields see it done, unless it was preempted; then real
    // pauses, since it may run at a lower priority than this thread.
    for (int polls = 0; m_writers.load() != 0; ++polls) {
        if (ElapsedSince(start) >= waitMs)
            return false;
        platform::SleepMs(polls < 64 ? 0 : 1);
    }
    return true;
}

void ProcessEndNotice::Notice()
{
    m_writers.fetch_add(1);
    if (int32_t* flag = m_flag.load())
        StoreRelease(*flag, 1);
    m_writers.fetch_sub(1);
}
