// A proxy object that never connected: what the client sees of one that lost its service.
#include "proxy/det_proxy.h"

#include "operation_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(UnconnectedProxy, ReservedSlotsAreUnavailable)
{
    CDetProxy proxy;
    EXPECT_EQ(proxy.Reserved1(1, 2), ERR_UNAVAILABLE);
    EXPECT_EQ(proxy.Reserved2(), ERR_UNAVAILABLE);
    EXPECT_EQ(proxy.Reserved3(1, 2, 3, 4, 5), ERR_UNAVAILABLE);
    EXPECT_EQ(proxy.Reserved4(1, 2, 3, 4), ERR_UNAVAILABLE);
}

TEST(UnconnectedProxy, OperationsReportNotConnected)
{
    CDetProxy proxy;
    testing_support::ExpectEveryOperationNotConnected(&proxy);
    EXPECT_EQ(proxy.Invoke(1, nullptr, 0), ERR_NOT_CONNECTED);  // also without records
    proxy.SendBlock(nullptr);  // silent
}

TEST(UnconnectedProxy, OfflineAttributesClearTheirFirstTwoWords)
{
    CDetProxy proxy;
    for (int32_t id : {5002, 5003}) {
        AttrValue value;
        std::memset(value.bytes, 0xAB, sizeof(value.bytes));
        EXPECT_EQ(proxy.GetAttr(id, &value), ERR_OK);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(value.bytes[i], 0) << i;
        for (size_t i = 8; i < sizeof(value.bytes); ++i)
            ASSERT_EQ(value.bytes[i], 0xAB) << i;
    }
    AttrValue untouched;
    std::memset(untouched.bytes, 0xAB, sizeof(untouched.bytes));
    EXPECT_EQ(proxy.GetAttr(5001, &untouched), ERR_NOT_CONNECTED);
    EXPECT_EQ(untouched.bytes[0], 0xAB);
    EXPECT_EQ(proxy.GetAttr(5002, nullptr), ERR_INVALID_PARAM);
}

}  // namespace
