// Entry point of the test executables. The test framework keeps a watcher thread per thread that
// used its thread-local state (scoped traces, for one); under Wine, the normal process exit races
// with those watchers and now and then crashes after every test has passed. The run's outcome is
// known once the tests have run, so the process ends right there.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    platform::TerminateCurrentProcess(result);
}
