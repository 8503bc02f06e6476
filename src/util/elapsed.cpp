#include "util/elapsed.h"

#include "platform/time_text.h"

uint32_t ElapsedSince(uint32_t start)
{
    return ElapsedBetween(start, platform::TickCount());
}
