// A periodic worker: calls one bound member function of T, then pauses m_nInterval ms, until it
// is interrupted.
#ifndef DETPROXY_THREADING_SIMPLE_JOB_H
#define DETPROXY_THREADING_SIMPLE_JOB_H

#include "threading/simple_thread.h"

#include <boost/chrono.hpp>
#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#include <cstdint>

template <class T>
class CSimpleJobT : public CSimpleThread
{
public:
    CSimpleJobT() : m_nInterval(50) {}
    ~CSimpleJobT() override
    {
        // The thread must end while the job it calls is still intact.
        Interrupt();
        Stop();
    }

    boost::function<void()> m_fnJob;
    uint32_t m_nInterval;

protected:
    void Run() override
    {
        if (!m_fnJob)
            return;
        try {
            for (;;) {
                m_fnJob();
                const uint32_t interval = m_nInterval;
                if (interval != 0)
                    boost::this_thread::sleep_until(boost::chrono::steady_clock::now() +
                                                    boost::chrono::milliseconds(interval));
                else
                    boost::this_thread::interruption_point();
            }
        } catch (const boost::thread_interrupted&) {
        }
    }
};

#endif
