// Entry point of the test executables. The test framework keeps a watcher thread per thread that
// used its thread-local state (scoped traces, for one), which ends once the thread it watches has
// ended. Under Wine, ending the process while such a watcher still runs, by a normal exit or by
// terminating it, now and then crashes it after every test has passed. So the main thread ends
// first, the watchers follow, and the process ends with the run's outcome without further clean-up.
#include "os/processes.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    platform::EndProcessOnceAlone(result, 3000);
}
