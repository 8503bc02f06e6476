#include "detproxy/detproxy.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace testing_support;

TEST(Probe, HealthyCreateDestroy)
{
    ASSERT_TRUE(LoadDriverModule());
    const std::wstring dir = FreshWorkDir("Probe");
    Stopwatch w;
    IDetector* d = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 1, 2);
    printf("create took %u\n", w.ElapsedMs());
    ASSERT_NE(d, nullptr);
    Stopwatch w2;
    DestroyDetectorObj(d);
    printf("destroy took %u\n", w2.ElapsedMs());
    for (auto& m : Messages(ReadLog(ProxyLog(dir)))) printf("P: %s\n", m.c_str());
    for (auto& m : Messages(ReadLog(ServiceLog(dir)))) printf("S: %s\n", m.c_str());
}
