#include "operation_table.h"

#include "davrel/ids.h"
#include "davrel/records.h"
#include "davrel/results.h"
#include "detector/detector_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace testing_support {
namespace {

constexpr OperationCase kValidCalls[] = {
    {"SendBlock", Mailbox::SendBlock,
     [](IDetector* d, Buffers& b) { d->SendBlock(&b.block); return kNoResult; }, 0, ""},
    {"GetAttr", Mailbox::GetAttr,
     [](IDetector* d, Buffers& b) { return d->GetAttr(model::ATTR_EXPOSURE_MS, &b.value); }, 0, ""},
    {"SetAttr", Mailbox::SetAttr,
     [](IDetector* d, Buffers& b) { return d->SetAttr(model::ATTR_EXPOSURE_MS, &b.value); }, 0, ""},
    {"Invoke", Mailbox::Invoke,
     [](IDetector* d, Buffers& b) {
         b.records[0] = model::BlobParam(b.data, sizeof(b.data));
         return d->Invoke(model::CMD_READ_CALIBRATION, b.records, 1);
     }, 0, ""},
    {"Signal", Mailbox::Signal, [](IDetector* d, Buffers&) { return d->Signal(); }, 0, ""},
    {"GetAttrCount", Mailbox::GetAttrCount,
     [](IDetector* d, Buffers& b) { return d->GetAttrCount(&b.count); }, 0, ""},
    {"GetAttrIDList", Mailbox::GetAttrIDList,
     [](IDetector* d, Buffers& b) { return d->GetAttrIDList(b.ids, 4); }, 0, ""},
    {"GetAttrInfo", Mailbox::GetAttrInfo,
     [](IDetector* d, Buffers& b) { return d->GetAttrInfo(model::ATTR_GAIN, &b.info); }, 0, ""},
    {"GetCommandCount", Mailbox::GetCommandCount,
     [](IDetector* d, Buffers& b) { return d->GetCommandCount(&b.count); }, 0, ""},
    {"GetCommandInfoList", Mailbox::GetCommandInfoList,
     [](IDetector* d, Buffers& b) { return d->GetCommandInfoList(b.commands, 2); }, 0, ""},
    {"GetCmdParamCount", Mailbox::GetCmdParamCount,
     [](IDetector* d, Buffers& b) {
         return d->GetCmdParamCount(model::CMD_READ_DEFECT_MAP, &b.count);
     }, 0, ""},
    {"GetCmdParamInfo", Mailbox::GetCmdParamInfo,
     [](IDetector* d, Buffers& b) {
         return d->GetCmdParamInfo(model::CMD_READ_DEFECT_MAP, b.params, 3);
     }, 0, ""},
};

static_assert(OneRowPerMailbox(kValidCalls), "one valid call per mailbox, in the mailbox table's order");

constexpr OperationCase kRefusedCalls[] = {
    {"GetAttrNullValue", Mailbox::GetAttr,
     [](IDetector* d, Buffers&) { return d->GetAttr(model::ATTR_GAIN, nullptr); },
     ERR_INVALID_PARAM, ""},
    {"GetAttrOfflineIdNullValue", Mailbox::GetAttr,
     [](IDetector* d, Buffers&) { return d->GetAttr(model::ATTR_STATE, nullptr); },
     ERR_INVALID_PARAM, ""},
    {"SetAttrNullValue", Mailbox::SetAttr,
     [](IDetector* d, Buffers&) { return d->SetAttr(-17, nullptr); }, ERR_INVALID_PARAM,
     "SetAttr failed, Parameter can not be null, AttrID = -17"},
    {"InvokeNullArray", Mailbox::Invoke,
     [](IDetector* d, Buffers&) { return d->Invoke(model::CMD_RESET, nullptr, 3); },
     ERR_INVALID_PARAM, "Invoke failed, Parameter can not be null while nParCount = 3"},
    {"GetAttrCountNull", Mailbox::GetAttrCount,
     [](IDetector* d, Buffers&) { return d->GetAttrCount(nullptr); }, ERR_INVALID_PARAM, ""},
    {"GetAttrIDListNull", Mailbox::GetAttrIDList,
     [](IDetector* d, Buffers&) { return d->GetAttrIDList(nullptr, 5); }, ERR_INVALID_PARAM,
     ""},
    {"GetAttrIDListNullBeforeLimit", Mailbox::GetAttrIDList,
     [](IDetector* d, Buffers&) { return d->GetAttrIDList(nullptr, 1025); },
     ERR_INVALID_PARAM, ""},
    {"GetAttrIDList1025", Mailbox::GetAttrIDList,
     [](IDetector* d, Buffers& b) { return d->GetAttrIDList(b.ids, 1025); },
     ERR_INVALID_PARAM, "GetAttrIDList() failed, too much attrs to get"},
    {"GetAttrInfoNull", Mailbox::GetAttrInfo,
     [](IDetector* d, Buffers&) { return d->GetAttrInfo(model::ATTR_GAIN, nullptr); },
     ERR_INVALID_PARAM, ""},
    {"GetCommandCountNull", Mailbox::GetCommandCount,
     [](IDetector* d, Buffers&) { return d->GetCommandCount(nullptr); }, ERR_INVALID_PARAM,
     ""},
    {"GetCommandInfoListNull", Mailbox::GetCommandInfoList,
     [](IDetector* d, Buffers&) { return d->GetCommandInfoList(nullptr, 401); },
     ERR_INVALID_PARAM, ""},
    {"GetCommandInfoList401", Mailbox::GetCommandInfoList,
     [](IDetector* d, Buffers& b) { return d->GetCommandInfoList(b.commands, 401); },
     ERR_INVALID_PARAM, "GetCommandInfoList() failed, too much command to get"},
    {"GetCmdParamCountNull", Mailbox::GetCmdParamCount,
     [](IDetector* d, Buffers&) { return d->GetCmdParamCount(model::CMD_RESET, nullptr); },
     ERR_INVALID_PARAM, ""},
    {"GetCmdParamInfoNull", Mailbox::GetCmdParamInfo,
     [](IDetector* d, Buffers&) { return d->GetCmdParamInfo(model::CMD_RESET, nullptr, 1); },
     ERR_INVALID_PARAM, ""},
    {"GetCmdParamInfo11", Mailbox::GetCmdParamInfo,
     [](IDetector* d, Buffers& b) { return d->GetCmdParamInfo(model::CMD_RESET, b.params, 11); },
     ERR_INVALID_PARAM, "GetCmdParamInfo() failed, too much command info to get"},
};

// Refused on the count alone: reading that many records would run far past the array.
constexpr OperationCase kOverCountCalls[] = {
    {"InvokeCountOneRecordBeyondTheArea", Mailbox::Invoke,
     [](IDetector* d, Buffers& b) {
         b.records[0] = model::ValueParam(0);
         return d->Invoke(model::CMD_RESET, b.records,
                          int32_t(region::kParamsSize / CMD_PARAM_SIZE) + 1);
     },
     ERR_PARAMS_TOO_LARGE, ""},
    {"InvokeCountIntMax", Mailbox::Invoke,
     [](IDetector* d, Buffers& b) {
         b.records[0] = model::ValueParam(0);
         return d->Invoke(model::CMD_RESET, b.records, INT_MAX);
     },
     ERR_PARAMS_TOO_LARGE, ""},
};

constexpr BadBlobCase kBadBlobCalls[] = {
    {"InvokeNegativeBlobLength",
     [](IDetector* d, Buffers& b) {
         b.records[0] = model::ValueParam(0);
         b.records[1] = model::BlobParam(b.data, -1);
         return d->Invoke(model::CMD_RESET, b.records, 2);
     },
     1, "Invoke failed, blob parameter 1 has nLen = -1 and no readable data"},
    {"InvokeBlobWithoutData",
     [](IDetector* d, Buffers& b) {
         b.records[0] = model::BlobParam(nullptr, 8);
         return d->Invoke(model::CMD_RESET, b.records, 1);
     },
     0, "Invoke failed, blob parameter 0 has nLen = 8 and no readable data"},
};

}  // namespace

bool AllBytes(const void* p, size_t bytes, uint8_t value)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < bytes; ++i)
        if (b[i] != value)
            return false;
    return true;
}

Buffers::Buffers()
{
    std::memset(this, kUntouched, sizeof(*this));
}

bool OutputsUntouched(const Buffers& b)
{
    return AllBytes(&b.value, sizeof(b.value), kUntouched) &&
           AllBytes(&b.info, sizeof(b.info), kUntouched) &&
           AllBytes(&b.count, sizeof(b.count), kUntouched) &&
           AllBytes(b.ids, sizeof(b.ids), kUntouched) &&
           AllBytes(b.commands, sizeof(b.commands), kUntouched) &&
           AllBytes(b.params, sizeof(b.params), kUntouched) &&
           AllBytes(b.data, sizeof(b.data), kUntouched);
}

std::span<const OperationCase> ValidCalls()
{
    return kValidCalls;
}

std::span<const OperationCase> RefusedCalls()
{
    return kRefusedCalls;
}

std::span<const OperationCase> OverCountCalls()
{
    return kOverCountCalls;
}

std::span<const BadBlobCase> BadBlobCalls()
{
    return kBadBlobCalls;
}

int32_t CallResult(Mailbox box, int32_t result)
{
    return MailboxOf(box).resultOffset != 0 ? result : kNoResult;
}

std::pair<uint8_t*, size_t> MailboxBody(SharedRegion& r, Mailbox box)
{
    const size_t size = box == Mailbox::Invoke ? 4096 : MailboxOf(box).size;
    auto* body = reinterpret_cast<uint8_t*>(&PendingWord(r, box)) + sizeof(int32_t);
    return {body, size - sizeof(int32_t)};
}

void FillBody(SharedRegion& r, Mailbox box)
{
    const auto [p, n] = MailboxBody(r, box);
    std::memset(p, kUntouched, n);
}

bool BodyUntouched(SharedRegion& r, Mailbox box)
{
    const auto [p, n] = MailboxBody(r, box);
    return AllBytes(p, n, kUntouched);
}

void ExpectEveryOperationNotConnected(IDetector* d)
{
    for (const OperationCase& c : ValidCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        EXPECT_EQ(c.call(d, b), CallResult(c.box, ERR_NOT_CONNECTED));
        EXPECT_TRUE(OutputsUntouched(b));
    }
}

void ExpectEveryOperationAnswered(IDetector* d)
{
    for (const OperationCase& c : ValidCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        b.value = model::EncodeValue(model::Value::Integer(300));  // in range: SetAttr takes it
        EXPECT_EQ(c.call(d, b), CallResult(c.box, c.expected));
    }
}

}  // namespace testing_support
