#include "platform/process_end.h"

#include "platform/process.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<void (*)()> g_processEndHandler{nullptr};
}

void SetProcessEndHandler(void (*handler)())
{
    g_processEndHandler = handler;
}

void OnProcessEnd()
{
    if (void (*handler)() = g_processEndHandler.load())
        handler();
}

}  // namespace platform
