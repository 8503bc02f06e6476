// What the operations refuse, against a service the test plays: arguments checked before
// anything is posted, a bad blob record found while packing, a busy mailbox and a stale flag,
// and every operation once the heartbeat is lost.
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "davrel/records.h"
#include "davrel/results.h"
#include "detector/detector_model.h"
#include "log_lines.h"
#include "operation_table.h"
#include "operations_fixture.h"
#include "test_support.h"

#include "protocol/region_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

TEST_F(Operations, RefusedArgumentsPostNothing)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    ExpectRefusedCalls(&m_service->Region());
}

TEST_F(Operations, ABadBlobRecordIsRefusedOnlyOnceTheMailboxIsFreeAndNothingIsPosted)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    SharedRegion& r = m_service->Region();
    const auto [body, bodySize] = MailboxBody(r, Mailbox::Invoke);
    for (const BadBlobCase& c : BadBlobCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        FillBody(r, Mailbox::Invoke);
        StoreRelease(r.invoke.nPending, 1);
        size_t before = Log().size();
        EXPECT_EQ(c.call(d, b), ERR_BUSY);
        EXPECT_TRUE(LogSince(before).empty());
        EXPECT_TRUE(BodyUntouched(r, Mailbox::Invoke)) << "a busy mailbox was written";

        StoreRelease(r.invoke.nPending, 0);
        before = Log().size();
        EXPECT_EQ(c.call(d, b), ERR_INVALID_PARAM);
        const std::vector<LogLine> added = LogSince(before);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].level, "DEBUG");
        EXPECT_EQ(added[0].message, c.debugLine);
        EXPECT_EQ(LoadAcquire(r.invoke.nPending), 0);
        EXPECT_TRUE(AllBytes(&r.invoke.nCmdID, sizeof(r.invoke.nCmdID), kUntouched));
        EXPECT_TRUE(AllBytes(&r.invoke.nParCount, sizeof(r.invoke.nParCount), kUntouched));
        // Only the records before the bad one may have been written.
        const uint8_t* from = r.invoke.params + c.badRecord * CMD_PARAM_SIZE;
        EXPECT_TRUE(AllBytes(from, size_t(body + bodySize - from), kUntouched));
    }
}

// The count is refused where the packing begins: after the connected and busy tests, which
// keep their own answers, and before anything is written or posted.
TEST_F(Operations, AnOverLongInvokeIsRefusedAfterTheBusyTestAndPostsNothing)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    SharedRegion& r = m_service->Region();
    for (const int32_t pending : {1, 0}) {
        for (const OperationCase& c : OverCountCalls()) {
            SCOPED_TRACE(std::string(pending ? "busy " : "free ") + c.name);
            Buffers b;
            FillBody(r, c.box);
            StoreRelease(r.invoke.nPending, pending);
            const size_t before = Log().size();
            EXPECT_EQ(c.call(d, b), pending ? ERR_BUSY : c.expected);
            EXPECT_TRUE(LogSince(before).empty());
            EXPECT_EQ(LoadAcquire(r.invoke.nPending), pending);
            EXPECT_TRUE(BodyUntouched(r, c.box));
        }
    }
    StoreRelease(r.invoke.nPending, 0);
}

TEST_F(Operations, AfterTheHeartbeatIsLostOperationsAreNotConnected)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    m_service->SetBeating(false);
    ASSERT_TRUE(WaitUntil(
        [&] {
            int32_t n;
            return d->GetAttrCount(&n) == ERR_NOT_CONNECTED;
        },
        5000, 1));
    // The shutdown the monitor started has finished: nothing more comes into the log.
    ASSERT_TRUE(WaitForLogLine(ProxyLog(m_dir), "End destroyed", 25000));

    ExpectEveryOperationNotConnected(d);
    // The two offline attributes are answered by the proxy itself: the first two words cleared.
    for (int32_t id : {model::ATTR_STATE, model::ATTR_LAST_ERROR}) {
        SCOPED_TRACE(id);
        Buffers b;
        EXPECT_EQ(d->GetAttr(id, &b.value), ERR_OK);
        EXPECT_TRUE(AllBytes(b.value.bytes, 8, 0));
        EXPECT_TRUE(AllBytes(b.value.bytes + 8, sizeof(b.value) - 8, kUntouched));
        EXPECT_EQ(model::DecodeValue(b.value).type, model::kInteger);
        EXPECT_EQ(model::DecodeValue(b.value).integer, 0);
    }
    Buffers b;
    EXPECT_EQ(d->GetAttr(5001, &b.value), ERR_NOT_CONNECTED);
    EXPECT_TRUE(AllBytes(&b.value, sizeof(b.value), kUntouched));
    EXPECT_EQ(d->Reserved1(1, 2), ERR_UNAVAILABLE);
    EXPECT_EQ(d->Reserved2(), ERR_UNAVAILABLE);
    EXPECT_EQ(d->Reserved3(1, 2, 3, 4, 5), ERR_UNAVAILABLE);
    EXPECT_EQ(d->Reserved4(1, 2, 3, 4), ERR_UNAVAILABLE);
    // Arguments are checked before the connection.
    ExpectRefusedCalls(nullptr);
    // A bad blob and an over-long count are found only while packing, which a disconnected
    // proxy never starts.
    for (const BadBlobCase& c : BadBlobCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        const size_t before = Log().size();
        EXPECT_EQ(c.call(d, b), ERR_NOT_CONNECTED);
        EXPECT_TRUE(LogSince(before).empty());
    }
    for (const OperationCase& c : OverCountCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        EXPECT_EQ(c.call(d, b), ERR_NOT_CONNECTED);
    }
}

TEST_F(Operations, APendingMailboxIsBusyAndAStaleFlagIsRefused)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    SharedRegion& r = m_service->Region();
    for (const OperationCase& c : ValidCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        FillBody(r, c.box);
        StoreRelease(PendingWord(r, c.box), 1);
        EXPECT_EQ(c.call(d, b), CallResult(c.box, ERR_BUSY));
        EXPECT_EQ(LoadAcquire(PendingWord(r, c.box)), 1);
        EXPECT_TRUE(BodyUntouched(r, c.box)) << "a busy mailbox was written";

        // Any other value passes the busy test, and the wait refuses it.
        StoreRelease(PendingWord(r, c.box), 2);
        EXPECT_EQ(c.call(d, b), CallResult(c.box, ERR_NO_REPLY));
        EXPECT_EQ(LoadAcquire(PendingWord(r, c.box)), 0);
    }
    // The inputs were written before the wait refused.
    EXPECT_EQ(r.getAttr.nAttrID, model::ATTR_EXPOSURE_MS);
    EXPECT_EQ(r.getAttrIDList.nCount, 4);
    EXPECT_EQ(r.getCmdParamInfo.nCmdID, model::CMD_READ_DEFECT_MAP);
    EXPECT_EQ(r.getCmdParamInfo.nCount, 3);
    EXPECT_EQ(r.invoke.nCmdID, model::CMD_READ_CALIBRATION);
    EXPECT_EQ(r.invoke.nParCount, 1);
    EXPECT_EQ(reinterpret_cast<CmdParam*>(r.invoke.params)->nType, PARAM_BLOB);
}

}  // namespace
