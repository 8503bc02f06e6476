// Packing the caller's records: whatever the records say and however their owner changes them
// while they are packed, each is read once and in order, the outcome and the area follow from
// the records as read, and nothing is read or written outside the caller's memory as read and
// the area.
#include "pack_input.h"
#include "support/checks.h"
#include "support/format.h"

#include "protocol/params.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t kAreaFill = 0xA5;
constexpr size_t kLargestArea = 0xFFFF;
constexpr int32_t kSelfContained = 7;

struct Caller
{
    std::vector<CmdParam> records;
    std::vector<PackCallerRecord> inputs;
    std::vector<std::unique_ptr<GuardedBuffer>> buffers;  // the data, and kDataElsewhere's
};

// The caller's count records; an empty list stands for self-contained ones.
Caller MakeCaller(const PackInput& in, size_t count)
{
    Caller c;
    for (size_t i = 0; i < count; ++i) {
        const PackCallerRecord input = in.records.empty()
                                           ? PackCallerRecord{kSelfContained, 0, 1, kKeep, 0}
                                           : in.records[i % in.records.size()];
        CmdParam r;
        std::memset(&r, int(0x20 + i), sizeof(r));
        r.nType = input.nType;
        r.nLen = input.nLen;
        r.pData = nullptr;
        if (!(input.nullData & 1)) {
            const size_t len =
                input.nLen > 0 && size_t(input.nLen) <= kLargestArea ? size_t(input.nLen) : 1;
            c.buffers.push_back(std::make_unique<GuardedBuffer>(len, uint8_t(0x60 + i)));
            r.pData = c.buffers.back()->Data();
        }
        c.records.push_back(r);
        c.inputs.push_back(input);
    }
    return c;
}

void ChangeAfterRead(Caller& c, size_t i)
{
    CmdParam& r = c.records[i];
    const PackCallerRecord& input = c.inputs[i];
    switch (input.change % kChangeCount) {
    case kLengthGrows: r.nLen = int32_t(uint32_t(r.nLen) + uint32_t(input.changeValue)); break;
    case kLengthSet: r.nLen = input.changeValue; break;
    case kDataCleared: r.pData = nullptr; break;
    case kTypeFlips:
        r.nType = r.nType == PARAM_BLOB ? kSelfContained : PARAM_BLOB;
        r.nLen = input.changeValue;
        break;
    case kDataElsewhere:
        c.buffers.push_back(std::make_unique<GuardedBuffer>(0, 0));
        r.pData = c.buffers.back()->Data();
        break;
    default: break;
    }
}

bool BadBlob(const CmdParam& r)
{
    return r.nType == PARAM_BLOB && (r.nLen < 0 || (r.nLen > 0 && r.pData == nullptr));
}

// Checks outcome and area against the records as they were read, and returns how many of them
// had to be read.
size_t CheckPacked(const PackOutcome& outcome, const std::vector<CmdParam>& asRead, int32_t count,
                   GuardedBuffer& area)
{
    FUZZ_CHECK(area.GuardsIntact());
    const uint8_t* a = area.Data();
    if (count <= 0 || uint64_t(count) * CMD_PARAM_SIZE > area.Size()) {
        FUZZ_CHECK(outcome.result == (count <= 0 ? ERR_OK : ERR_PARAMS_TOO_LARGE));
        FUZZ_CHECK(AllBytes(a, area.Size(), kAreaFill));
        return 0;
    }
    const size_t n = size_t(count);
    const size_t read = std::min(n, asRead.size());
    const size_t bad = size_t(std::find_if(asRead.begin(), asRead.begin() + read, BadBlob) -
                              asRead.begin());
    const size_t mustRead = bad < read ? bad + 1 : n;
    FUZZ_CHECK(asRead.size() >= mustRead);

    // The area as packing up to the first refusal leaves it.
    std::vector<uint8_t> packed(area.Size(), kAreaFill);
    uint64_t used = uint64_t(n) * CMD_PARAM_SIZE;
    bool overflow = false;
    std::vector<std::pair<size_t, size_t>> pieces;  // offset and length of each copy
    for (size_t i = 0; i < bad && i < n; ++i) {
        CmdParam r = asRead[i];
        const uint32_t len = r.nType == PARAM_BLOB && r.nLen > 0 ? uint32_t(r.nLen) : 0;
        if (used + len > area.Size()) {
            overflow = true;
            break;
        }
        if (len > 0) {
            std::memcpy(packed.data() + used, r.pData, len);
            r.pData = area.Data() + used;
            pieces.emplace_back(size_t(used), size_t(len));
        }
        std::memcpy(packed.data() + i * CMD_PARAM_SIZE, &r, sizeof(r));
        pieces.emplace_back(i * CMD_PARAM_SIZE, size_t(CMD_PARAM_SIZE));
        used += len;
    }

    if (bad < read) {
        FUZZ_CHECK(outcome.result == ERR_INVALID_PARAM);
        FUZZ_CHECK(outcome.badRecord == int32_t(bad));
        FUZZ_CHECK(outcome.badLen == asRead[bad].nLen);
    } else {
        FUZZ_CHECK(outcome.result == (overflow ? ERR_PARAMS_TOO_LARGE : ERR_OK));
        FUZZ_CHECK(outcome.badRecord == -1 && outcome.badLen == 0);
    }
    if (outcome.result == ERR_OK) {
        FUZZ_CHECK(SameBytes(a, packed.data(), area.Size()));
    } else {
        // A refusal may leave copies of the records before the refused one, and their data;
        // each is there whole or not at all, and nothing else is written.
        for (const auto& [at, len] : pieces) {
            FUZZ_CHECK(AllBytes(a + at, len, kAreaFill) ||
                       SameBytes(a + at, packed.data() + at, len));
            std::copy(a + at, a + at + len, packed.data() + at);
        }
        FUZZ_CHECK(SameBytes(a, packed.data(), area.Size()));
    }
    return mustRead;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PackInput in = Decode<PackInput>(data, size);
    const int32_t count = in.count;
    const bool fits = RecordsFit(count, in.areaSize);
    const size_t n = count > 0 && fits ? size_t(count) : 0;

    // Read through a reader whose owner changes each record right after it was read.
    {
        Caller caller = MakeCaller(in, n);
        std::vector<CmdParam> asRead;
        GuardedBuffer area(in.areaSize, kAreaFill);
        const PackOutcome outcome = PackRecords(
            [&](int32_t i) {
                FUZZ_CHECK(i == int32_t(asRead.size()) && size_t(i) < n);  // once each, in order
                asRead.push_back(caller.records[size_t(i)]);
                ChangeAfterRead(caller, size_t(i));
                return asRead.back();
            },
            count, area.Data(), uint32_t(area.Size()));
        FUZZ_CHECK(CheckPacked(outcome, asRead, count, area) == asRead.size());
        for (auto& buffer : caller.buffers)
            FUZZ_CHECK(buffer->GuardsIntact());
    }

    // The same records over the caller's own array, which holds exactly count records.
    {
        Caller caller = MakeCaller(in, n);
        std::unique_ptr<CmdParam[]> array(new CmdParam[n]);
        std::copy(caller.records.begin(), caller.records.end(), array.get());
        GuardedBuffer area(in.areaSize, kAreaFill);
        const PackOutcome outcome =
            PackParams(array.get(), count, area.Data(), uint32_t(area.Size()));
        CheckPacked(outcome, caller.records, count, area);
        FUZZ_CHECK(SameBytes(array.get(), caller.records.data(), n * sizeof(CmdParam)));

        GuardedBuffer untouched(in.areaSize, kAreaFill);
        const uint32_t untouchedSize = uint32_t(untouched.Size());
        FUZZ_CHECK(PackParams(nullptr, count, untouched.Data(), untouchedSize).result == ERR_OK);
        CheckPacked(PackOutcome{}, {}, 0, untouched);
    }
    return 0;
}
