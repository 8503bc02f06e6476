// A periodic worker: calls one bound member function of T, then pauses m_nInterval ms, until it
// is interrupted.
#ifndef DETPROXY_THREADING_SIMPLE_JOB_H
#define DETPROXY_THREADING_SIMPLE_JOB_H

#include "threading/simple_thread.h"

#include <boost/function.hpp>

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
        do {
            try {
                m_fnJob();
            } catch (...) {
                // A job that throws must not end the worker, nor the process.
            }
        } while (Pause(m_nInterval));
    }
};

#endif
