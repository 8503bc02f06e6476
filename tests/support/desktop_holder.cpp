// Holds the desktop for a test run. Under Wine the desktop process is started by the first
// process that needs it and inherits that process's output; started here, with the output going
// nowhere, it serves every test and holds no test's output open. Prints "ready" once the desktop
// is up, then waits until it is ended.
#include "os/threads.h"
#include "platform/time_text.h"

#include <cstdio>

int main()
{
    platform::UseDesktop();
    std::puts("ready");
    std::fflush(stdout);
    for (;;)
        platform::SleepMs(60000);
}
