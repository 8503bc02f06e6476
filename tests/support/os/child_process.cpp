// The parts of ChildProcess that are the same on every system: ownership of the process moves,
// and the last owner ends it.
#include "os/processes.h"

#include <utility>

namespace platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_process(std::exchange(other.m_process, nullptr))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        Kill();
        m_process = std::exchange(other.m_process, nullptr);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    Kill();
}

}  // namespace platform
