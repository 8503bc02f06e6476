// The shutdown flag that the notice at the process's end writes, published apart from the
// proxy's own view pointer. The notice runs on the exiting thread, and on POSIX the other
// threads still run then: one of them may be releasing the region (a heartbeat shutdown), so
// the view is unmapped only once the flag is withdrawn and no notice writes through it.
#ifndef DETPROXY_PROXY_PROCESS_END_NOTICE_H
#define DETPROXY_PROXY_PROCESS_END_NOTICE_H

#include <atomic>
#include <cstdint>

class ProcessEndNotice
{
public:
    static constexpr uint32_t kWithdrawWaitMs = 1000;

    void Publish(int32_t* flag) { m_flag.store(flag); }
    // No notice writes the flag once this returns true. False when one still did after waitMs:
    // the flag's memory must then stay as it is.
    bool Withdraw(uint32_t waitMs = kWithdrawWaitMs);
    // Writes 1 to the published flag, if there is one; takes no lock and never waits.
    void Notice();

private:
    // Sequentially consistent throughout: a notice that counted itself in before Withdraw read
    // the count is waited for, and one that counted itself in after it finds no flag.
    std::atomic<int32_t*> m_flag{nullptr};
    std::atomic<int32_t> m_writers{0};
};

#endif
