// The Invoke reply copy-back: whatever the peer left in the parameter area and whatever the
// caller's records say, only the caller's buffer of the reply record is written, as the layout
// rule and the caller's capacity allow, and nothing is read or written outside the area, the
// caller's records and that buffer.
#include "copy_back_input.h"
#include "support/checks.h"
#include "support/format.h"

#include "protocol/params.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t kBufferFill = 0xC3;

int32_t CommandOf(const CopyBackInput& in)
{
    switch (in.command) {
    case 0: return 2005;
    case 1: return 3022;
    case 2: return 2006;
    default: return in.rawCommand;
    }
}

// Where the reply's records and data lie by the layout rule: every record inside the area,
// then each blob's data in record order, none past the end. Records up to the first one that
// breaks the rule.
struct LaidOut
{
    int32_t type;
    uint32_t offset;
    uint32_t len;
};

std::vector<LaidOut> LayOut(const std::vector<uint8_t>& area, int32_t count)
{
    std::vector<LaidOut> laid;
    if (count <= 0 || uint64_t(count) * CMD_PARAM_SIZE > area.size())
        return laid;
    uint64_t offset = uint64_t(count) * CMD_PARAM_SIZE;
    for (int32_t i = 0; i < count; ++i) {
        CmdParam r;
        std::memcpy(&r, area.data() + size_t(i) * CMD_PARAM_SIZE, sizeof(r));
        const bool hasData = r.nType == PARAM_BLOB && r.nLen != 0;
        if (hasData && (r.nLen < 0 || offset + uint64_t(r.nLen) > area.size()))
            break;
        laid.push_back({r.nType, uint32_t(offset), hasData ? uint32_t(r.nLen) : 0});
        offset += hasData ? uint64_t(r.nLen) : 0;
    }
    return laid;
}

// Area content that shows where a copy came from.
const std::vector<uint8_t>& Pattern()
{
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> p(0x10000);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(i * 7 + 3);
        return p;
    }();
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CopyBackInput in = Decode<CopyBackInput>(data, size);
    const int32_t command = CommandOf(in);

    // The caller's array holds exactly the records it counts, each blob at its own buffer.
    const int32_t nParCount = in.callerCount;
    const size_t n = nParCount > 0 ? size_t(nParCount) : 0;
    std::unique_ptr<CmdParam[]> records(new CmdParam[n]);
    std::vector<std::unique_ptr<GuardedBuffer>> buffers(n);
    for (size_t i = 0; i < n; ++i) {
        const CopyBackCaller c = i < in.caller.size() ? in.caller[i] : CopyBackCaller{7, 0, 1};
        CmdParam& r = records[i];
        std::memset(&r, int(0x50 + i), sizeof(r));
        r.nType = c.nType;
        r.nLen = c.nLen;
        r.pData = nullptr;
        if (!(c.nullData & 1)) {
            buffers[i] = std::make_unique<GuardedBuffer>(c.nLen > 0 ? size_t(c.nLen) : 0,
                                                         kBufferFill);
            r.pData = buffers[i]->Data();
        }
    }
    const std::vector<CmdParam> callerBefore(records.get(), records.get() + n);
    const CmdParam* pParams = (in.nullParams & 1) ? nullptr : records.get();

    GuardedBuffer area(in.areaSize, 0);
    std::memcpy(area.Data(), Pattern().data(), area.Size());
    for (size_t i = 0; i < in.reply.size(); ++i) {
        const size_t at = i * CMD_PARAM_SIZE;
        if (at >= area.Size())
            break;
        CmdParam r;
        std::memcpy(&r, area.Data() + at, std::min(sizeof(r), area.Size() - at));
        r.nType = in.reply[i].nType;
        r.nLen = in.reply[i].nLen;
        r.pData = reinterpret_cast<void*>(uintptr_t(in.reply[i].pData));
        std::memcpy(area.Data() + at, &r, std::min(sizeof(r), area.Size() - at));
    }
    const std::vector<uint8_t> areaBefore(area.Data(), area.Data() + area.Size());

    const ReplyCopy outcome = CopyReplyData(area.Data(), uint32_t(area.Size()), in.replyCount,
                                            command, pParams, nParCount);

    // What must have happened.
    const int32_t k = command == 2005 ? 0 : command == 3022 ? 2 : -1;
    const bool target = k >= 0 && pParams && nParCount > k &&
                        callerBefore[size_t(k)].nType == PARAM_BLOB &&
                        callerBefore[size_t(k)].nLen > 0 && callerBefore[size_t(k)].pData;
    const bool walked = target && in.replyCount > k;
    std::vector<uint8_t> areaAfter = areaBefore;
    ReplyCopy expected = ReplyCopy::None;
    std::vector<uint8_t> buffer;
    if (target)
        buffer.assign(size_t(callerBefore[size_t(k)].nLen), kBufferFill);
    if (walked) {
        const std::vector<LaidOut> laid = LayOut(areaBefore, in.replyCount);
        for (size_t i = 0; i < laid.size(); ++i) {
            if (laid[i].len == 0)
                continue;
            void* at = area.Data() + laid[i].offset;
            std::memcpy(areaAfter.data() + i * CMD_PARAM_SIZE + offsetof(CmdParam, pData), &at,
                        sizeof(at));
        }
        if (laid.size() <= size_t(k)) {
            expected = ReplyCopy::Malformed;
            buffer.assign(buffer.size(), 0);
        } else if (const LaidOut& reply = laid[size_t(k)]; reply.type == PARAM_BLOB && reply.len) {
            if (reply.len > buffer.size()) {
                expected = ReplyCopy::Cleared;
                buffer.assign(buffer.size(), 0);
            } else {
                expected = ReplyCopy::Copied;
                std::memcpy(buffer.data(), areaBefore.data() + reply.offset, reply.len);
            }
        }
    }

    FUZZ_CHECK(outcome == expected);
    FUZZ_CHECK(area.GuardsIntact());
    FUZZ_CHECK(SameBytes(area.Data(), areaAfter.data(), area.Size()));
    FUZZ_CHECK(SameBytes(records.get(), callerBefore.data(), n * sizeof(CmdParam)));
    for (size_t i = 0; i < n; ++i) {
        if (!buffers[i])
            continue;
        FUZZ_CHECK(buffers[i]->GuardsIntact());
        const uint8_t* got = buffers[i]->Data();
        if (target && i == size_t(k)) {
            FUZZ_CHECK(SameBytes(got, buffer.data(), buffer.size()));
        } else {
            FUZZ_CHECK(AllBytes(got, buffers[i]->Size(), kBufferFill));
        }
    }
    return 0;
}
