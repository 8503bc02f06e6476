// The IDetector operations as rows, one valid call per mailbox of the layout's mailbox table,
// beside the calls refused on their arguments, and the caller's buffers and mailbox bytes that
// show what a call wrote. A new operation is one row of ValidCalls (the build fails without it).
#ifndef DETPROXY_TESTS_OPERATION_TABLE_H
#define DETPROXY_TESTS_OPERATION_TABLE_H

#include "detproxy/detproxy.h"
#include "protocol/mailboxes.h"
#include "protocol/shared_region.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace testing_support {

// Buffers and mailbox bodies are filled with it, so that any write shows.
constexpr uint8_t kUntouched = 0xA5;
// What a row's call returns for SendBlock, which has no result.
constexpr int32_t kNoResult = -1;

bool AllBytes(const void* p, size_t bytes, uint8_t value);

// Buffers large enough for every call of the tables below, filled with kUntouched.
struct Buffers
{
    AttrValue value;
    AttrInfo info;
    BlockData block;
    int32_t count;
    int32_t ids[MAX_ATTR_IDS + 1];
    CommandInfo commands[MAX_COMMAND_INFOS + 1];
    CmdParamInfo params[MAX_CMD_PARAM_INFOS + 1];
    CmdParam records[3];
    uint8_t data[64];

    Buffers();
};

// Everything an operation may write for the caller, as distinct from its inputs.
bool OutputsUntouched(const Buffers& b);

using Call = int32_t (*)(IDetector*, Buffers&);

// Whether a table of operations holds one row per mailbox, in the order of kMailboxes and named
// after them: a mailbox without a row would go untested by every test that runs over the rows.
template <class Row, size_t N>
constexpr bool OneRowPerMailbox(const Row (&rows)[N])
{
    if (N != size_t(kMailboxCount))
        return false;
    for (int i = 0; i < kMailboxCount; ++i)
        if (rows[i].box != kMailboxes[i].box || std::string_view(rows[i].name) != kMailboxes[i].name)
            return false;
    return true;
}

struct OperationCase
{
    const char* name;
    Mailbox box;
    Call call;
    int32_t expected;
    std::string_view debugLine;  // the debug line the call logs, or empty for none
};

// A valid call of every mailbox operation, in the order of kMailboxes and named after them.
std::span<const OperationCase> ValidCalls();
// Refused arguments: the same outcome whether connected or not, since they are checked first.
std::span<const OperationCase> RefusedCalls();

// Invoke with more records than the parameter area can hold. The count alone refuses them, before
// a record is read, but only where the packing would begin: a disconnected proxy answers
// ERR_NOT_CONNECTED and a busy mailbox ERR_BUSY first.
std::span<const OperationCase> OverCountCalls();

// Bad blob records. Each record is read once, as it is packed, so these are refused only once
// the proxy is connected and the mailbox is free; what was packed before them stays unposted.
struct BadBlobCase
{
    const char* name;
    Call call;
    size_t badRecord;
    std::string_view debugLine;
};
std::span<const BadBlobCase> BadBlobCalls();

// What a row's call of box returns once its operation ends with result.
int32_t CallResult(Mailbox box, int32_t result);

// The bytes of a mailbox behind its flag (at most the first 4 KiB of the Invoke mailbox).
std::pair<uint8_t*, size_t> MailboxBody(SharedRegion& r, Mailbox box);
void FillBody(SharedRegion& r, Mailbox box);
bool BodyUntouched(SharedRegion& r, Mailbox box);

// Every valid call of a proxy without a connection reports ERR_NOT_CONNECTED and writes none
// of the caller's outputs.
void ExpectEveryOperationNotConnected(IDetector* d);
// Every valid call of a proxy connected to the simulated detector gets the row's result.
void ExpectEveryOperationAnswered(IDetector* d);

}  // namespace testing_support

#endif
