// What a test's threads find wrong: kept from any thread, and reported as failures of the test by
// the thread that runs it (the first ones in full, then how many there were).
#ifndef DETPROXY_TESTS_FAULT_LOG_H
#define DETPROXY_TESTS_FAULT_LOG_H

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class FaultLog
{
public:
    void Add(const std::string& what);
    // Reports the faults found so far to the running test, and forgets them.
    void Report();
    void Clear();

private:
    static constexpr size_t kKept = 20;
    std::mutex m_lock;
    std::vector<std::string> m_first;
    size_t m_count = 0;
};

}  // namespace testing_support

#endif
