#include "os/threads.h"

#include "platform/thread.h"

#include <chrono>

namespace platform {

ThreadOfId::ThreadOfId(uint32_t id)
{
    constexpr int kAsks = 8;
    for (int ask = 0; ask < kAsks && !m_thread.joinable(); ++ask) {
        const uint32_t starts = ThreadStartsTowardsId(id);
        // One at a time: a thread that ends at once frees its id for the next start.
        for (uint32_t i = 0; i < starts && !m_thread.joinable(); ++i) {
            std::atomic<uint32_t> seen{0};
            std::thread candidate([&seen, id, this] {
                const uint32_t self = CurrentThreadId();
                seen = self;
                if (self == id)
                    while (!m_release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            while (seen == 0)
                std::this_thread::yield();
            if (seen == id)
                m_thread = std::move(candidate);
            else
                candidate.join();
        }
    }
}

ThreadOfId::~ThreadOfId()
{
    m_release = true;
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace platform
