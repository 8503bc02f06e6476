#include "threading/fair_lock.h"

#include "platform/thread.h"
#include "platform/time_text.h"
#include "platform/wait.h"
#include "util/elapsed.h"

namespace {
// How long the thread next in line polls for its turn before it blocks: as long as an exchange
// polls for its reply without pausing, so that a hand-over between quick exchanges costs no
// wake-up. It polls by yielding to any ready thread: a yield that gives way only to threads of
// its own priority would starve a holder of a lower one on a single processor.
constexpr uint32_t kNextInLinePollMs = 10;
// How often a thread that enters with a time limit looks at the lock again.
constexpr uint32_t kWithinPollMs = 1;

bool IsThreadId(uint32_t id, uint32_t givenUp, uint32_t passedOn)
{
    return id != 0 && id != givenUp && id != passedOn;
}
}  // namespace

CFairLock::CFairLock(uint32_t spinCount) : m_nSpinCount(spinCount) {}

// Sequentially consistent throughout: a ticket drawn after Leave read m_nNextTicket is sure to
// see the served count that Leave stored, so no waiter sleeps through its turn; and a turn given
// up is seen either by the thread that serves it or by the one that gave it up.

bool CFairLock::DrawSeatedTicket(uint32_t& ticket, uint32_t& serving)
{
    // Read before the ticket is drawn, so that the seat is written at once after it.
    const platform::ThreadIdentity self = platform::CurrentThreadIdentity();
    for (;;) {
        // The turn served first: it never passes the next ticket read after it.
        serving = m_nNowServing.load();
        uint32_t next = m_nNextTicket.load();
        if (next - serving >= kSeats)
            return false;
        if (m_nNextTicket.compare_exchange_weak(next, next + 1)) {
            ticket = next;
            break;
        }
    }
    // The seat is this ticket's alone: the ticket kSeats later cannot be drawn until this one
    // has been served. Who sits there is written before the ticket, which those who look at
    // the seat read first.
    Seat& seat = m_seats[ticket % kSeats];
    seat.createdLow.store(static_cast<uint32_t>(self.created));
    seat.createdHigh.store(static_cast<uint32_t>(self.created >> 32));
    seat.thread.store(self.id);
    seat.ticket.store(ticket);
    return true;
}

void CFairLock::Enter()
{
    uint32_t ticket = 0;
    uint32_t serving = 0;
    // A queue deeper than the seats: wait for the queue to move.
    while (!DrawSeatedTicket(ticket, serving))
        platform::WaitWhileEqual(m_nNowServing, serving);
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
            platform::YieldToReadyThread();
        else
            platform::WaitWhileEqual(m_nNowServing, serving);
        serving = m_nNowServing.load();
    }
}

uint32_t CFairLock::Queued() const
{
    const uint32_t serving = m_nNowServing.load();
    return m_nNextTicket.load() - serving;
}

void CFairLock::Leave()
{
    Serve(m_nNowServing.fetch_add(1) + 1);
}

void CFairLock::Serve(uint32_t next)
{
    while (PassGivenUpTurn(next))
        next = m_nNowServing.fetch_add(1) + 1;
    // Nobody drew a ticket since the one served last: nobody waits, and the wake is saved.
    // Otherwise every waiter looks again: one has its turn, one is now next in line and polls.
    if (m_nNextTicket.load() != next)
        platform::WakeAllWaiting(m_nNowServing);
}

bool CFairLock::PassGivenUpTurn(uint32_t ticket)
{
    Seat& seat = m_seats[ticket % kSeats];
    if (seat.ticket.load() != ticket)
        return false;
    uint32_t expected = kGivenUp;
    return seat.thread.compare_exchange_strong(expected, kPassedOn);
}

bool CFairLock::PassTurnOfEndedThread(uint32_t serving)
{
    Seat& seat = m_seats[serving % kSeats];
    if (seat.ticket.load() != serving)
        return false;
    // Another ticket's thread may be writing the seat by now, but only once this turn has
    // been served: then the turn is not passed on below, whatever was read.
    const platform::ThreadIdentity thread{
        seat.thread.load(),
        (uint64_t{seat.createdHigh.load()} << 32) | seat.createdLow.load()};
    if (!IsThreadId(thread.id, kGivenUp, kPassedOn) || platform::ThreadIsRunning(thread))
        return false;
    // Nobody else serves this turn: its thread is gone. Of several threads that find it so,
    // one passes it on.
    uint32_t expected = serving;
    if (!m_nNowServing.compare_exchange_strong(expected, serving + 1))
        return false;
    Serve(serving + 1);
    return true;
}

CFairLock::Attempt CFairLock::EnterWithin(uint32_t ms)
{
    Attempt attempt;
    const uint32_t start = platform::TickCount();
    uint32_t ticket = 0;
    uint32_t serving = 0;
    while (!DrawSeatedTicket(ticket, serving)) {
        if (PassTurnOfEndedThread(serving)) {
            ++attempt.turnsOfEndedThreads;
            continue;
        }
        if (ElapsedSince(start) >= ms)
            return attempt;
        platform::SleepMs(kWithinPollMs);
    }
    for (;; serving = m_nNowServing.load()) {
        if (serving == ticket) {
            attempt.entered = true;
            return attempt;
        }
        if (PassTurnOfEndedThread(serving)) {
            ++attempt.turnsOfEndedThreads;
            continue;
        }
        if (ElapsedSince(start) >= ms)
            break;
        platform::SleepMs(kWithinPollMs);
    }
    m_seats[ticket % kSeats].thread.store(kGivenUp);
    // The turn came meanwhile, before the thread serving it could see it given up.
    if (m_nNowServing.load() == ticket && PassGivenUpTurn(ticket))
        Leave();
    return attempt;
}
