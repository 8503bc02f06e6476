// Calls that must return in time: each thread of a test marks the call it is in, and the watchdog
// reports any that has not returned within the limit, by its thread's slot and its name, at once
// on the error stream (a hang the test cannot end still leaves its name behind) and to the test.
#ifndef DETPROXY_TESTS_CALL_WATCHDOG_H
#define DETPROXY_TESTS_CALL_WATCHDOG_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class CallWatchdog
{
public:
    CallWatchdog(size_t slots, uint32_t limitMs);
    ~CallWatchdog();
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    // Marks slot as inside call (a name that outlives the call) for the scope's life.
    class Scope
    {
    public:
        Scope(CallWatchdog& watchdog, size_t slot, const char* call);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CallWatchdog& m_watchdog;
        size_t m_slot;
    };

    // "slot 3: GetAttr has not returned after 5000 ms", once per overrun.
    std::vector<std::string> Overruns() const;
    bool Tripped() const { return m_tripped.load(); }

private:
    struct Slot
    {
        std::atomic<const char*> call{nullptr};
        std::atomic<uint32_t> since{0};
        std::atomic<uint32_t> generation{0};  // of the call, so one overrun is reported once
        uint32_t reported = UINT32_MAX;       // the watcher's own
    };
    void Watch();

    std::unique_ptr<Slot[]> m_slots;
    size_t m_count;
    uint32_t m_limitMs;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_tripped{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_overruns;
    std::thread m_thread;
};

}  // namespace testing_support

#endif
