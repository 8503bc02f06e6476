#include "fault_log.h"

#include <gtest/gtest.h>

namespace testing_support {

void FaultLog::Add(const std::string& what)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_first.size() < kKept)
        m_first.push_back(what);
    ++m_count;
}

void FaultLog::Report()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::string& f : m_first)
        ADD_FAILURE() << f;
    EXPECT_EQ(m_count, 0u) << "faults in all";
    m_first.clear();
    m_count = 0;
}

void FaultLog::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_first.clear();
    m_count = 0;
}

}  // namespace testing_support
