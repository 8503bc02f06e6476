// Packing Invoke parameters into the parameter area and finding reply data in it again, over a
// heap copy of the area with guard bytes behind it.
#include "protocol/params.h"
#include "protocol/shared_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kArea = region::kParamsSize;
constexpr size_t kGuard = 4096;
constexpr uint8_t kUntouched = 0xA5;

class ParamArea : public ::testing::Test
{
protected:
    void SetUp() override { m_buffer.assign(kArea + kGuard, kUntouched); }
    uint8_t* Area() { return m_buffer.data(); }
    RegionCmdParam& RecordAt(size_t index)
    {
        return reinterpret_cast<RegionCmdParam*>(Area())[index];
    }
    // An address in the area as the area's pData words hold it.
    uint32_t AreaWord(size_t offset) { return width::RegionAddress(Area() + offset); }
    // Bytes from 'from' to the end of the guard that differ from the fill.
    size_t TouchedFrom(size_t from) const
    {
        size_t n = 0;
        for (size_t i = from; i < m_buffer.size(); ++i)
            n += m_buffer[i] != kUntouched;
        return n;
    }
    bool GuardIntact() const { return TouchedFrom(kArea) == 0; }

    std::vector<uint8_t> m_buffer;
};

CmdParam Record(int32_t type, int32_t len, void* data, uint8_t fill)
{
    CmdParam r;
    std::memset(&r, fill, sizeof(r));
    r.nType = type;
    r.nLen = len;
    r.pData = data;
    return r;
}

struct LayoutCase
{
    const char* name;
    std::vector<int32_t> blobLens;  // -1: a self-contained record
    std::vector<size_t> dataAt;     // where each record's data must lie; 0: none
};

class PackLayout : public ParamArea, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PackLayout, RecordsThenDataInRecordOrder)
{
    const LayoutCase& c = GetParam();
    std::vector<std::vector<uint8_t>> data;
    std::vector<CmdParam> records;
    for (size_t i = 0; i < c.blobLens.size(); ++i) {
        const int32_t len = c.blobLens[i];
        data.emplace_back(len > 0 ? size_t(len) : 1, uint8_t(0x10 + i));
        records.push_back(len < 0 ? Record(7, 0x01020304, reinterpret_cast<void*>(0x1234), uint8_t(i))
                                  : Record(PARAM_BLOB, len, data.back().data(), uint8_t(i)));
    }
    const std::vector<CmdParam> before = records;

    ASSERT_EQ(PackParams(records.data(), int32_t(records.size()), Area(), kArea).result, ERR_OK);

    size_t end = CMD_PARAM_SIZE * records.size();
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const RegionCmdParam& copy = RecordAt(i);
        // nType, content and nLen lie alike in both forms.
        EXPECT_EQ(std::memcmp(&copy, &before[i], offsetof(RegionCmdParam, pData)), 0);
        if (c.dataAt[i] == 0) {
            EXPECT_EQ(copy.pData, width::RegionAddress(before[i].pData));  // self-contained, or a blob without data
            continue;
        }
        EXPECT_EQ(copy.pData, AreaWord(c.dataAt[i]));
        EXPECT_EQ(std::memcmp(Area() + c.dataAt[i], data[i].data(), size_t(c.blobLens[i])), 0);
        end = c.dataAt[i] + size_t(c.blobLens[i]);
    }
    EXPECT_EQ(TouchedFrom(end), 0u) << "written behind the data";
    EXPECT_EQ(std::memcmp(records.data(), before.data(), sizeof(CmdParam) * records.size()), 0)
        << "the caller's records changed";
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PackLayout,
    ::testing::Values(LayoutCase{"TwoSelfContainedThreeBlobs", {-1, -1, 10, 0, 7},
                                 {0, 0, 2680, 0, 2690}},
                      LayoutCase{"SelfContainedThenTwoBlobs", {-1, 4, 6}, {0, 1608, 1612}},
                      LayoutCase{"OnlySelfContained", {-1, -1}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamArea, NothingIsWrittenForNoRecords)
{
    CmdParam r = Record(PARAM_BLOB, 4, &r, 0);
    for (int32_t count : {0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(PackParams(&r, count, Area(), kArea).result, ERR_OK);
    }
    EXPECT_EQ(TouchedFrom(0), 0u);
}

struct SizeCase
{
    const char* name;
    std::vector<int64_t> blobLens;  // all blob records
    int32_t expected;
    size_t untouchedFrom = kArea;  // refused: the records before the overflow may be written
};

class PackSize : public ParamArea, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PackSize, TheWholeMustFitTheArea)
{
    const SizeCase& c = GetParam();
    std::vector<uint8_t> source(kArea, 0x3C);
    std::vector<CmdParam> records;
    for (int64_t len : c.blobLens)
        records.push_back(Record(PARAM_BLOB, int32_t(len), source.data(), 0));
    const int32_t count = int32_t(records.size());

    EXPECT_EQ(PackParams(records.data(), count, Area(), kArea).result, c.expected);
    EXPECT_EQ(TouchedFrom(c.untouchedFrom), 0u);
    if (c.expected == ERR_OK) {
        EXPECT_EQ(Area()[kArea - 1], 0x3C);
    }
}

constexpr int64_t kOneRecordRoom = int64_t(kArea) - CMD_PARAM_SIZE;
constexpr int64_t kTwoRecordRoom = int64_t(kArea) - 2 * CMD_PARAM_SIZE;

INSTANTIATE_TEST_SUITE_P(
    Limits, PackSize,
    ::testing::Values(
        SizeCase{"ExactFit", {kOneRecordRoom}, ERR_OK},
        SizeCase{"OneByteOver", {kOneRecordRoom + 1}, ERR_PARAMS_TOO_LARGE, 0},
        SizeCase{"ExactFitOverTwoBlobs", {kTwoRecordRoom - 5, 5}, ERR_OK},
        SizeCase{"OneByteOverTwoBlobs", {kTwoRecordRoom - 5, 6}, ERR_PARAMS_TOO_LARGE, kArea - 5},
        // In 32 bits the total would wrap round to 1608 bytes and pass.
        SizeCase{"TotalBeyondFourGigabytes", {INT_MAX, INT_MAX, 2}, ERR_PARAMS_TOO_LARGE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamArea, RecordsAloneCanFillTheArea)
{
    const int32_t fit = int32_t(kArea / CMD_PARAM_SIZE);
    std::vector<CmdParam> records(size_t(fit) + 1, Record(1, 0, nullptr, 0));
    EXPECT_EQ(PackParams(records.data(), fit + 1, Area(), kArea).result, ERR_PARAMS_TOO_LARGE);
    EXPECT_EQ(TouchedFrom(0), 0u);
    EXPECT_EQ(PackParams(records.data(), fit, Area(), kArea).result, ERR_OK);
    EXPECT_TRUE(GuardIntact());
}

TEST_F(ParamArea, ABlobThatCannotBePackedIsRefusedAsRead)
{
    uint8_t byte = 0;
    std::vector<uint8_t> source(kArea, 0x3C);
    struct Case
    {
        CmdParam record;
        int32_t expected;
    } cases[] = {
        {Record(PARAM_BLOB, -1, &byte, 0), ERR_INVALID_PARAM},
        {Record(PARAM_BLOB, INT_MIN, nullptr, 0), ERR_INVALID_PARAM},
        {Record(PARAM_BLOB, 1, nullptr, 0), ERR_INVALID_PARAM},
        {Record(PARAM_BLOB, 0, nullptr, 0), ERR_OK},
        {Record(PARAM_BLOB, 1, &byte, 0), ERR_OK},
        {Record(7, -1, nullptr, 0), ERR_OK},  // self-contained: its last words are content
    };
    // Behind a record that fits and behind one that does not: a bad blob outranks the overflow.
    for (int32_t firstLen : {4, INT_MAX}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "first nLen " << firstLen << ", nType "
                                            << c.record.nType << " nLen " << c.record.nLen);
            m_buffer.assign(m_buffer.size(), kUntouched);
            const CmdParam records[2] = {Record(PARAM_BLOB, firstLen, source.data(), 0), c.record};
            const PackOutcome outcome = PackParams(records, 2, Area(), kArea);
            const int32_t expected =
                c.expected == ERR_OK && firstLen == INT_MAX ? ERR_PARAMS_TOO_LARGE : c.expected;
            EXPECT_EQ(outcome.result, expected);
            EXPECT_EQ(outcome.badRecord, expected == ERR_INVALID_PARAM ? 1 : -1);
            EXPECT_EQ(outcome.badLen, expected == ERR_INVALID_PARAM ? c.record.nLen : 0);
            if (expected == ERR_INVALID_PARAM) {
                EXPECT_EQ(TouchedFrom(CMD_PARAM_SIZE), firstLen == 4 ? 4u : 0u)
                    << "the bad record was written, or data other than record 0's";
            }
            EXPECT_TRUE(GuardIntact());
        }
    }
    EXPECT_EQ(PackParams(nullptr, 3, Area(), kArea).result, ERR_OK);
}

// Stands for the caller's array: every read goes through Read(), which counts it and can then
// change the record, as a client thread writing its records during the call could.
struct ObservedRecords
{
    explicit ObservedRecords(std::vector<CmdParam> initial) : records(std::move(initial)) {}

    std::vector<CmdParam> records;
    std::vector<int> reads;
    void (*changeAfterRead)(CmdParam&) = nullptr;

    CmdParam Read(int32_t i)
    {
        if (i < 0 || size_t(i) >= records.size()) {
            ADD_FAILURE() << "record " << i << " read, the array holds " << records.size();
            return Record(PARAM_BLOB, -1, nullptr, 0);
        }
        ++reads[size_t(i)];
        const CmdParam read = records[size_t(i)];
        if (changeAfterRead)
            changeAfterRead(records[size_t(i)]);
        return read;
    }
    PackOutcome Pack(int32_t count, uint8_t* area)
    {
        reads.assign(records.size(), 0);
        return PackRecords([this](int32_t i) { return Read(i); }, count, area, kArea);
    }
};

TEST_F(ParamArea, ACountTheRecordsCannotFitIsRefusedBeforeAnyRecordIsRead)
{
    const int32_t fit = int32_t(kArea / CMD_PARAM_SIZE);
    for (int32_t count : {fit + 1, INT_MAX}) {
        SCOPED_TRACE(count);
        uint8_t byte = 0;
        ObservedRecords one({Record(PARAM_BLOB, 1, &byte, 0)});
        EXPECT_EQ(one.Pack(count, Area()).result, ERR_PARAMS_TOO_LARGE);
        EXPECT_EQ(one.reads[0], 0);
        EXPECT_FALSE(RecordsFit(count, kArea));

        // The same over real memory: a single record between guard records that are bad blobs,
        // so that reading any of them would turn the refusal into ERR_INVALID_PARAM, or fault.
        const CmdParam guarded[3] = {Record(PARAM_BLOB, -1, nullptr, 0xEE),
                                     Record(PARAM_BLOB, 1, &byte, 0),
                                     Record(PARAM_BLOB, -1, nullptr, 0xEE)};
        EXPECT_EQ(PackParams(&guarded[1], count, Area(), kArea).result, ERR_PARAMS_TOO_LARGE);
        EXPECT_EQ(TouchedFrom(0), 0u);
    }
    EXPECT_TRUE(RecordsFit(fit, kArea));
}

// A record that its owner changes right after it has been read: the packing must go by the
// read, once, and the area must show exactly that.
struct ChangeCase
{
    const char* name;
    void (*change)(CmdParam&);
};

class ChangedAfterRead : public ParamArea, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedAfterRead, EachRecordIsReadOnceAndPackedAsRead)
{
    // The first blob fills the area exactly, so any byte copied by a later reading is too many.
    const int32_t room = int32_t(kArea) - 3 * CMD_PARAM_SIZE - 8;
    std::vector<uint8_t> big(size_t(room) + kGuard, 0x3C);
    std::vector<uint8_t> small(8 + kGuard, 0x4D);
    ObservedRecords set({Record(PARAM_BLOB, room, big.data(), 1),
                         Record(7, 0x01020304, reinterpret_cast<void*>(0x1234), 2),
                         Record(PARAM_BLOB, 8, small.data(), 3)});
    set.changeAfterRead = GetParam().change;
    const std::vector<CmdParam> asRead = set.records;

    ASSERT_EQ(set.Pack(3, Area()).result, ERR_OK);

    EXPECT_EQ(set.reads, std::vector<int>(3, 1));
    EXPECT_TRUE(GuardIntact());
    const size_t dataAt[3] = {3 * CMD_PARAM_SIZE, 0, 3 * CMD_PARAM_SIZE + size_t(room)};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const RegionCmdParam& copy = RecordAt(i);
        // nType, content and nLen lie alike in both forms.
        EXPECT_EQ(std::memcmp(&copy, &asRead[i], offsetof(RegionCmdParam, pData)), 0);
        if (dataAt[i] == 0) {
            EXPECT_EQ(copy.pData, width::RegionAddress(asRead[i].pData));
            continue;
        }
        EXPECT_EQ(copy.pData, AreaWord(dataAt[i]));
        EXPECT_EQ(std::memcmp(Area() + dataAt[i], asRead[i].pData, size_t(asRead[i].nLen)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedAfterRead,
    ::testing::Values(
        ChangeCase{"LengthGrows", [](CmdParam& r) { r.nLen += int32_t(kGuard); }},
        ChangeCase{"LengthTurnsNegative", [](CmdParam& r) { r.nLen = -1; }},
        ChangeCase{"DataPointerCleared", [](CmdParam& r) { r.pData = nullptr; }},
        ChangeCase{"TypeFlips",
                   [](CmdParam& r) {
                       r.nType = r.nType == PARAM_BLOB ? 7 : PARAM_BLOB;
                       r.nLen = INT_MAX;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamArea, LocateReplyDataFollowsTheLayoutRule)
{
    const int32_t lens[] = {-1, 10, 0, 7};  // -1: self-contained
    for (size_t i = 0; i < 4; ++i)
        RecordAt(i) = width::ToRegionRecord(
            lens[i] < 0 ? Record(7, 99, reinterpret_cast<void*>(0x55), 0)
                        : Record(PARAM_BLOB, lens[i], reinterpret_cast<void*>(0x66), 0));
    int32_t valid = -1;
    EXPECT_EQ(LocateReplyData(Area(), 4, kArea, &valid), Area());
    EXPECT_EQ(valid, 4);
    EXPECT_EQ(RecordAt(0).pData, 0x55u);
    EXPECT_EQ(RecordAt(1).pData, AreaWord(4 * CMD_PARAM_SIZE));
    EXPECT_EQ(RecordAt(2).pData, 0x66u);
    EXPECT_EQ(RecordAt(3).pData, AreaWord(4 * CMD_PARAM_SIZE + 10));
}

// Replies written by a faulty or hostile service.
struct ReplyCase
{
    const char* name;
    int32_t count;
    std::vector<int64_t> blobLens;  // the leading records' nLen; kValue: a self-contained one
    int32_t expectValid;
};

constexpr int64_t kValue = INT64_MIN;

class MalformedReply : public ParamArea, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(MalformedReply, NothingOutsideTheAreaIsTouched)
{
    const ReplyCase& c = GetParam();
    for (size_t i = 0; i < c.blobLens.size(); ++i)
        RecordAt(i) = width::ToRegionRecord(
            c.blobLens[i] == kValue ? Record(7, -1, nullptr, 0)
                                    : Record(PARAM_BLOB, int32_t(c.blobLens[i]), nullptr, 0));
    int32_t valid = -1;
    EXPECT_EQ(LocateReplyData(Area(), c.count, kArea, &valid), Area());
    EXPECT_EQ(valid, c.expectValid);
    EXPECT_TRUE(GuardIntact());
    for (int32_t i = 0; i < c.expectValid; ++i) {
        const RegionCmdParam& r = RecordAt(size_t(i));
        if (r.nType == PARAM_BLOB && r.nLen > 0) {
            // Its offset in the area, from the address word (modulo 2^32, as it was written).
            const uint32_t at = r.pData - AreaWord(0);
            EXPECT_LE(uint64_t(at) + uint64_t(r.nLen), kArea);
        }
    }
}

constexpr int32_t kRecordsThatFit = int32_t(kArea / CMD_PARAM_SIZE);

INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedReply,
    ::testing::Values(
        ReplyCase{"HugeCount", INT_MAX, {8}, 0},
        ReplyCase{"RecordsOneBeyondTheArea", kRecordsThatFit + 1, {kValue, kValue}, 0},
        ReplyCase{"LengthPastTheArea", 3, {4, INT_MAX, 4}, 1},
        ReplyCase{"DataEndingAtTheAreaEnd", 2, {4, int64_t(kArea) - 2 * CMD_PARAM_SIZE - 4}, 2},
        ReplyCase{"DataOneBytePastTheAreaEnd", 2,
                  {4, int64_t(kArea) - 2 * CMD_PARAM_SIZE - 3}, 1},
        ReplyCase{"NegativeLength", 3, {4, -1, 4}, 1},
        ReplyCase{"SelfContainedWithNegativeContent", 2, {kValue, 4}, 2},
        ReplyCase{"SumsThatWouldWrap", 3, {INT_MAX, INT_MAX, 4}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The copy-back of commands 2005 and 3022 into the buffer that the caller's record names.
struct CopyBackCase
{
    const char* name;
    int32_t cmd;
    int32_t callerCount;  // record ReplyDataRecord(cmd) names the buffer, the others are values
    int32_t replyCount;
    std::vector<int64_t> replyLens;  // kValue: a self-contained record
    ReplyCopy expected;
    int32_t callerType = PARAM_BLOB;
};

constexpr int32_t kCapacity = 16;

class CopyBack : public ParamArea, public ::testing::WithParamInterface<CopyBackCase> {};

TEST_P(CopyBack, OnlyTheReplyRecordsDataReachesTheBufferAndOnlyIfItFits)
{
    const CopyBackCase& c = GetParam();
    const int32_t k = c.cmd == 3022 ? 2 : 0;
    // Each record's data, where it fits, filled with a byte of its own.
    uint64_t dataAt = uint64_t(CMD_PARAM_SIZE) * uint64_t(std::max(c.replyCount, 0));
    uint64_t replyDataAt = 0;
    for (size_t i = 0; i < c.replyLens.size(); ++i) {
        const int64_t len = c.replyLens[i];
        RecordAt(i) = width::ToRegionRecord(len == kValue ? Record(7, 5, nullptr, 0)
                                                          : Record(PARAM_BLOB, int32_t(len), nullptr, 0));
        if (len == kValue || len <= 0 || dataAt + uint64_t(len) > kArea)
            continue;
        std::memset(Area() + dataAt, 0x30 + int(i), size_t(len));
        if (int32_t(i) == k)
            replyDataAt = dataAt;
        dataAt += uint64_t(len);
    }
    std::vector<uint8_t> buffer(kCapacity + kGuard, kUntouched);
    std::vector<CmdParam> records(size_t(c.callerCount), Record(7, 1, nullptr, 0));
    if (k < c.callerCount)
        records[size_t(k)] = Record(c.callerType, kCapacity, buffer.data(), 0);
    const std::vector<CmdParam> before = records;

    EXPECT_EQ(CopyReplyData(Area(), kArea, c.replyCount, c.cmd, records.data(), c.callerCount),
              c.expected);

    std::vector<uint8_t> expected(buffer.size(), kUntouched);
    if (c.expected == ReplyCopy::Copied)
        std::memcpy(expected.data(), Area() + replyDataAt, size_t(c.replyLens[size_t(k)]));
    if (c.expected == ReplyCopy::Cleared || c.expected == ReplyCopy::Malformed)
        std::memset(expected.data(), 0, kCapacity);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(std::memcmp(records.data(), before.data(), sizeof(CmdParam) * records.size()), 0);
    EXPECT_TRUE(GuardIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CopyBack,
    ::testing::Values(
        CopyBackCase{"CalibrationFromRecordZero", 2005, 1, 1, {10}, ReplyCopy::Copied},
        CopyBackCase{"DefectMapFromRecordTwo", 3022, 3, 3, {kValue, 4, 10}, ReplyCopy::Copied},
        CopyBackCase{"ExactlyTheCapacity", 2005, 1, 1, {kCapacity}, ReplyCopy::Copied},
        CopyBackCase{"OneByteMoreThanTheCapacity", 2005, 1, 1, {kCapacity + 1},
                     ReplyCopy::Cleared},
        CopyBackCase{"OtherCommand", 2006, 1, 1, {10}, ReplyCopy::None},
        CopyBackCase{"CallerRecordIsAValue", 2005, 1, 1, {10}, ReplyCopy::None, 7},
        CopyBackCase{"CallerHasNoRecordTwo", 3022, 2, 3, {4, 4, 10}, ReplyCopy::None},
        CopyBackCase{"ReplyHasNoRecordTwo", 3022, 3, 2, {4, 4}, ReplyCopy::None},
        CopyBackCase{"ReplyRecordIsAValue", 2005, 1, 1, {kValue}, ReplyCopy::None},
        CopyBackCase{"NoReplyData", 2005, 1, 1, {0}, ReplyCopy::None},
        CopyBackCase{"RecordsPastTheArea", 2005, 1, INT_MAX, {10}, ReplyCopy::Malformed},
        CopyBackCase{"EarlierDataPastTheArea", 3022, 3, 3, {4, INT_MAX, 10},
                     ReplyCopy::Malformed},
        CopyBackCase{"NegativeLength", 2005, 1, 1, {-1}, ReplyCopy::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamArea, CopyBackWithoutACallersBufferWritesNothing)
{
    RecordAt(0) = width::ToRegionRecord(Record(PARAM_BLOB, 10, nullptr, 0));
    std::memset(Area() + CMD_PARAM_SIZE, 0x30, 10);
    std::vector<uint8_t> buffer(kGuard, kUntouched);
    const CmdParam cases[] = {Record(PARAM_BLOB, 0, buffer.data(), 0),
                              Record(PARAM_BLOB, -1, buffer.data(), 0),
                              Record(PARAM_BLOB, kCapacity, nullptr, 0)};
    for (const CmdParam& record : cases) {
        SCOPED_TRACE(record.nLen);
        EXPECT_EQ(CopyReplyData(Area(), kArea, 1, 2005, &record, 1), ReplyCopy::None);
    }
    EXPECT_EQ(CopyReplyData(Area(), kArea, 1, 2005, nullptr, 1), ReplyCopy::None);
    EXPECT_EQ(buffer, std::vector<uint8_t>(kGuard, kUntouched));
}

}  // namespace
