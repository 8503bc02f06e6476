/* The checks of a C client, as one in another language would be: it reaches IDetector through the
 * header's C view of the slots, whose order is pinned here slot by slot, so the order of the C++
 * class and the ABI of its slots are held to what clients compile against. Against the simulated
 * detector, every slot must reach its own operation with its arguments (and on 32-bit Windows pop
 * exactly them). One line per failed check. */
#include "slot_checks.h"

#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>

#if __STDC_HOSTED__
#  include <string.h>
#else
void* memset(void* p, int value, size_t n);
void* memcpy(void* to, const void* from, size_t n);
int memcmp(const void* a, const void* b, size_t n);
#endif

#define SLOT_AT(member, index) \
    _Static_assert(offsetof(struct IDetectorVtbl, member) == (index) * sizeof(void*), #member)
SLOT_AT(SendBlock, 0);
SLOT_AT(GetAttr, 1);
SLOT_AT(SetAttr, 2);
SLOT_AT(Invoke, 3);
SLOT_AT(Signal, 4);
SLOT_AT(GetAttrCount, 5);
SLOT_AT(GetAttrIDList, 6);
SLOT_AT(GetAttrInfo, 7);
SLOT_AT(GetCommandCount, 8);
SLOT_AT(GetCommandInfoList, 9);
SLOT_AT(GetCmdParamCount, 10);
SLOT_AT(GetCmdParamInfo, 11);
SLOT_AT(Reserved1, 12);
SLOT_AT(Reserved2, 13);
SLOT_AT(Reserved3, 14);
SLOT_AT(Reserved4, 15);
_Static_assert(sizeof(struct IDetectorVtbl) == 16 * sizeof(void*), "IDetector has 16 slots");

typedef struct IDetectorVtbl IDetectorVtbl;

/* The simulated detector's model, as far as these checks read it. */
enum
{
    ATTR_LAST_ERROR = 5003,
    ATTR_EXPOSURE_MS = 5010,
    ATTR_BINNING = 5012,
    ATTR_TRIGGER_COUNT = 5020,
    ATTR_BLOCK_COUNT = 5021,
    ATTR_BLOCK_CHECKSUM = 5022,
    UNKNOWN_ATTR = 4999,
    CMD_RESET = 2001,
    CMD_READ_CALIBRATION = 2005,
    CMD_READ_DEFECT_MAP = 3022,
    UNKNOWN_CMD = 1234,
    RESULT_UNKNOWN_ATTRIBUTE = 101,
    RESULT_OUT_OF_RANGE = 104,
    RESULT_UNKNOWN_COMMAND = 105,
    RESULT_BAD_PARAMETERS = 106,
    VALUE_INTEGER = 0,
    DIRECTION_OUT = 1
};

/* Byte offsets inside the records. */
enum
{
    VALUE_TYPE_AT = 0,
    VALUE_INTEGER_AT = 4,
    INFO_ID_AT = 0,
    COMMAND_ID_AT = 0,
    COMMAND_PARAMS_AT = 4,
    PARAM_INDEX_AT = 0,
    PARAM_TYPE_AT = 4,
    PARAM_DIRECTION_AT = 8,
    PARAM_NAME_AT = 16,
    BLOCK_TYPE_AT = 0,
    BLOCK_LENGTH_AT = 4,
    BLOCK_DATA_AT = 8
};

enum { UNTOUCHED = 0xA5, NO_RESULT = -1 };

/* Outputs sized for the largest write of any slot, so that a slot reaching the wrong operation
 * writes into this and not over the stack. */
static struct
{
    uint8_t record[4096];
    int32_t ids[MAX_ATTR_IDS];
    struct CommandInfo commands[MAX_COMMAND_INFOS];
    struct CmdParamInfo params[MAX_CMD_PARAM_INFOS];
    uint8_t data[1024];
} g_out;

static int g_failures;
const char* volatile g_slotCheckStep = "start-up";
/* Which way the checks reach the operations, at the start of each failed check's line. */
static const char* g_route = "";

/* Appends text to a line of the report, cut at its end. */
typedef struct
{
    char text[512];
    size_t length;
} Line;

static void Append(Line* line, const char* text)
{
    while (*text && line->length + 1 < sizeof(line->text))
        line->text[line->length++] = *text++;
}

static void AppendNumber(Line* line, uint32_t magnitude, int negative)
{
    char digits[12];
    size_t n = sizeof(digits);
    digits[--n] = '\0';
    do {
        digits[--n] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative)
        digits[--n] = '-';
    Append(line, digits + n);
}

static void Format(Line* line, const char* format, va_list args)
{
    for (const char* f = format; *f; ++f) {
        if (*f != '%' || !f[1]) {
            const char one[2] = {*f, '\0'};
            Append(line, one);
            continue;
        }
        switch (*++f) {
        case 'd': {
            const int32_t v = va_arg(args, int32_t);
            AppendNumber(line, v < 0 ? 0u - (uint32_t)v : (uint32_t)v, v < 0);
            break;
        }
        case 'u':
            AppendNumber(line, va_arg(args, uint32_t), 0);
            break;
        case 's':
            Append(line, va_arg(args, const char*));
            break;
        default: {
            const char one[3] = {'%', *f, '\0'};
            Append(line, one);
        }
        }
    }
    line->text[line->length] = '\0';
}

void Report(const char* format, ...)
{
    Line line = {{0}, 0};
    va_list args;
    va_start(args, format);
    Format(&line, format, args);
    va_end(args);
    ReportLine(line.text);
}

static void Fail(const char* format, ...)
{
    Line line = {{0}, 0};
    Append(&line, "FAIL: ");
    Append(&line, g_route);
    va_list args;
    va_start(args, format);
    Format(&line, format, args);
    va_end(args);
    ReportLine(line.text);
    g_failures++;
}

#define CHECK(condition, ...) ((condition) ? (void)0 : Fail(__VA_ARGS__))

static int32_t Word(const void* record, size_t at)
{
    int32_t v;
    memcpy(&v, (const uint8_t*)record + at, sizeof(v));
    return v;
}

static void PutWord(void* record, size_t at, int32_t v)
{
    memcpy((uint8_t*)record + at, &v, sizeof(v));
}

static int AllBytes(const void* p, size_t n, uint8_t value)
{
    for (size_t i = 0; i < n; ++i)
        if (((const uint8_t*)p)[i] != value)
            return 0;
    return 1;
}

#if defined(__i386__) || defined(_M_IX86)
/* Calls fn as a thiscall member of self with count argument words and stores where ESP ended
 * relative to before the arguments were pushed: 0 when the callee popped exactly them. Zero words
 * lie above the arguments, so a callee that reads or pops more than it was given finds zeros. */
int32_t CallCountingPops(IDetector* self, const void* fn, const int32_t* args, int32_t count,
                         int32_t* espShift) __asm__("detproxy_call_counting_pops");
__asm__(".text\n"
        ".p2align 4\n"
        "detproxy_call_counting_pops:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %ebx\n"
        "  pushl %esi\n"
        "  movl $16, %ecx\n"
        "1: pushl $0\n"
        "  loop 1b\n"
        "  movl %esp, %ebx\n"
        "  movl 16(%ebp), %esi\n"
        "  movl 20(%ebp), %ecx\n"
        "  jecxz 3f\n"
        "2: pushl -4(%esi,%ecx,4)\n"
        "  loop 2b\n"
        "3: movl 8(%ebp), %ecx\n"
        "  call *12(%ebp)\n"
        "  movl %esp, %edx\n"
        "  subl %ebx, %edx\n"
        "  movl 24(%ebp), %ecx\n"
        "  movl %edx, (%ecx)\n"
        "  leal -8(%ebp), %esp\n"
        "  popl %esi\n"
        "  popl %ebx\n"
        "  popl %ebp\n"
        "  ret\n");

typedef struct
{
    const char* name;
    size_t slot;  /* offsetof(IDetectorVtbl, member) */
    int32_t count;
    int32_t args[5];
    int32_t result;
} PopCase;

#define SLOT(member) #member, offsetof(IDetectorVtbl, member)
#define ADDR(p) ((int32_t)(intptr_t)(p))

/* Every slot once through the counting thunk, each with a call of known result: mostly the
 * service's refusal of an unknown id, which differs between most operations. The checks after
 * this one tell the rest apart. */
static int CheckPops(IDetector* d)
{
    static struct BlockData block;
    static struct AttrValue value;
    static int32_t count;
    const PopCase cases[] = {
        {SLOT(SendBlock), 1, {ADDR(&block)}, NO_RESULT},
        {SLOT(GetAttr), 2, {UNKNOWN_ATTR, ADDR(g_out.record)}, RESULT_UNKNOWN_ATTRIBUTE},
        {SLOT(SetAttr), 2, {UNKNOWN_ATTR, ADDR(&value)}, RESULT_UNKNOWN_ATTRIBUTE},
        {SLOT(Invoke), 3, {UNKNOWN_CMD, 0, 0}, RESULT_UNKNOWN_COMMAND},
        {SLOT(Signal), 0, {0}, ERR_OK},
        {SLOT(GetAttrCount), 1, {ADDR(&count)}, ERR_OK},
        {SLOT(GetAttrIDList), 2, {ADDR(g_out.ids), 2}, ERR_OK},
        {SLOT(GetAttrInfo), 2, {UNKNOWN_ATTR, ADDR(g_out.record)}, RESULT_UNKNOWN_ATTRIBUTE},
        {SLOT(GetCommandCount), 1, {ADDR(&count)}, ERR_OK},
        {SLOT(GetCommandInfoList), 2, {ADDR(g_out.commands), 2}, ERR_OK},
        {SLOT(GetCmdParamCount), 2, {UNKNOWN_CMD, ADDR(&count)}, RESULT_UNKNOWN_COMMAND},
        {SLOT(GetCmdParamInfo), 3, {UNKNOWN_CMD, ADDR(g_out.params), 2}, RESULT_UNKNOWN_COMMAND},
        {SLOT(Reserved1), 2, {1, 2}, ERR_UNAVAILABLE},
        {SLOT(Reserved2), 0, {0}, ERR_UNAVAILABLE},
        {SLOT(Reserved3), 5, {1, 2, 3, 4, 5}, ERR_UNAVAILABLE},
        {SLOT(Reserved4), 4, {1, 2, 3, 4}, ERR_UNAVAILABLE},
    };
    const int before = g_failures;
    const uint8_t* vtbl = *(const uint8_t* const*)d;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const PopCase* c = &cases[i];
        g_slotCheckStep = c->name;
        int32_t shift = 0;
        const int32_t result =
            CallCountingPops(d, *(const void* const*)(vtbl + c->slot), c->args, c->count, &shift);
        CHECK(shift == 0, "%s (slot %u) popped %d bytes, its arguments take %d", c->name,
              (unsigned)(c->slot / sizeof(void*)), 4 * c->count + shift, 4 * c->count);
        CHECK(c->result == NO_RESULT || result == c->result, "%s returned %d, expected %d",
              c->name, result, c->result);
    }
    return g_failures == before;
}

#endif

/* Reads an integer attribute; INT32_MIN when it cannot be read as one. */
static int32_t ReadInteger(IDetector* d, const IDetectorVtbl* v, int32_t id)
{
    struct AttrValue* value = (struct AttrValue*)g_out.record;
    memset(g_out.record, UNTOUCHED, sizeof(g_out.record));
    const int32_t result = v->GetAttr(d, id, value);
    CHECK(result == ERR_OK, "GetAttr(%d) returned %d", id, result);
    CHECK(Word(value, VALUE_TYPE_AT) == VALUE_INTEGER, "GetAttr(%d) gave value type %d", id,
          Word(value, VALUE_TYPE_AT));
    return result == ERR_OK && Word(value, VALUE_TYPE_AT) == VALUE_INTEGER
               ? Word(value, VALUE_INTEGER_AT)
               : INT32_MIN;
}

static int32_t WriteInteger(IDetector* d, const IDetectorVtbl* v, int32_t id, int32_t integer)
{
    struct AttrValue value;
    memset(&value, 0, sizeof(value));
    PutWord(&value, VALUE_TYPE_AT, VALUE_INTEGER);
    PutWord(&value, VALUE_INTEGER_AT, integer);
    return v->SetAttr(d, id, &value);
}

static int Listed(const int32_t* ids, int32_t n, int32_t id)
{
    for (int32_t i = 0; i < n; ++i)
        if (ids[i] == id)
            return 1;
    return 0;
}

static void CheckAttributeTables(IDetector* d, const IDetectorVtbl* v)
{
    g_slotCheckStep = "attribute tables";
    int32_t count = -1;
    CHECK(v->GetAttrCount(d, &count) == ERR_OK, "GetAttrCount failed");
    memset(g_out.ids, UNTOUCHED, sizeof(g_out.ids));
    CHECK(v->GetAttrIDList(d, g_out.ids, MAX_ATTR_IDS) == ERR_OK, "GetAttrIDList failed");
    int32_t listed = 0;
    while (listed < MAX_ATTR_IDS && g_out.ids[listed] != 0)
        listed++;
    CHECK(listed > 0 && count == listed, "GetAttrCount says %d, GetAttrIDList lists %d", count,
          listed);
    CHECK(AllBytes(g_out.ids + listed, sizeof(int32_t) * (size_t)(MAX_ATTR_IDS - listed), 0),
          "GetAttrIDList: entries beyond the table are not zero");
    const int32_t used[] = {ATTR_LAST_ERROR, ATTR_EXPOSURE_MS, ATTR_BINNING, ATTR_TRIGGER_COUNT,
                            ATTR_BLOCK_COUNT, ATTR_BLOCK_CHECKSUM};
    for (size_t i = 0; i < sizeof(used) / sizeof(used[0]); ++i)
        CHECK(Listed(g_out.ids, listed, used[i]), "GetAttrIDList lacks %d", used[i]);

    struct AttrInfo* info = (struct AttrInfo*)g_out.record;
    for (int32_t i = 0; i < listed; ++i) {
        const int32_t id = g_out.ids[i];
        memset(g_out.record, UNTOUCHED, sizeof(g_out.record));
        const int32_t result = v->GetAttrInfo(d, id, info);
        CHECK(result == ERR_OK && Word(info, INFO_ID_AT) == id,
              "GetAttrInfo(%d) returned %d with the record of %d", id, result,
              Word(info, INFO_ID_AT));
    }
    memset(g_out.record, UNTOUCHED, sizeof(g_out.record));
    CHECK(v->GetAttrInfo(d, UNKNOWN_ATTR, info) == RESULT_UNKNOWN_ATTRIBUTE &&
              AllBytes(info, ATTR_INFO_SIZE, 0),
          "GetAttrInfo of an unknown id: not the service's refusal with a cleared record");
}

static void CheckAttributeValues(IDetector* d, const IDetectorVtbl* v)
{
    g_slotCheckStep = "attribute values";
    CHECK(ReadInteger(d, v, ATTR_TRIGGER_COUNT) == 0, "trigger count not 0 at the start");
    CHECK(ReadInteger(d, v, ATTR_BLOCK_COUNT) == 0, "block count not 0 at the start");

    CHECK(v->Signal(d) == ERR_OK && v->Signal(d) == ERR_OK, "Signal failed");
    CHECK(ReadInteger(d, v, ATTR_TRIGGER_COUNT) == 2, "two Signal calls did not count 2 triggers");

    struct BlockData block;
    memset(&block, 0, sizeof(block));
    const int32_t length = 300;
    int32_t sum = 0;
    PutWord(&block, BLOCK_TYPE_AT, 3);
    PutWord(&block, BLOCK_LENGTH_AT, length);
    for (int32_t i = 0; i < length; ++i) {
        block.bytes[BLOCK_DATA_AT + i] = (uint8_t)(i * 7);
        sum += (uint8_t)(i * 7);
    }
    v->SendBlock(d, &block);
    CHECK(ReadInteger(d, v, ATTR_BLOCK_COUNT) == 1, "SendBlock did not count one block");
    CHECK(ReadInteger(d, v, ATTR_BLOCK_CHECKSUM) == sum, "SendBlock: checksum is not %d", sum);
    CHECK(ReadInteger(d, v, ATTR_TRIGGER_COUNT) == 2, "SendBlock counted as a trigger");

    const int32_t exposure = ReadInteger(d, v, ATTR_EXPOSURE_MS);
    const int32_t binning = ReadInteger(d, v, ATTR_BINNING);
    CHECK(WriteInteger(d, v, ATTR_EXPOSURE_MS, exposure + 150) == ERR_OK, "SetAttr failed");
    CHECK(ReadInteger(d, v, ATTR_EXPOSURE_MS) == exposure + 150, "SetAttr: exposure not read back");
    CHECK(ReadInteger(d, v, ATTR_BINNING) == binning, "SetAttr of the exposure changed binning");
    CHECK(WriteInteger(d, v, ATTR_BINNING, 1000) == RESULT_OUT_OF_RANGE,
          "SetAttr of binning 1000 not refused as out of range");
    CHECK(ReadInteger(d, v, ATTR_LAST_ERROR) == RESULT_OUT_OF_RANGE,
          "the refused SetAttr is not the last error");
    CHECK(WriteInteger(d, v, UNKNOWN_ATTR, 1) == RESULT_UNKNOWN_ATTRIBUTE,
          "SetAttr of an unknown id not refused");
    memset(g_out.record, UNTOUCHED, sizeof(g_out.record));
    CHECK(v->GetAttr(d, UNKNOWN_ATTR, (struct AttrValue*)g_out.record) ==
                  RESULT_UNKNOWN_ATTRIBUTE &&
              AllBytes(g_out.record, ATTR_VALUE_SIZE, 0),
          "GetAttr of an unknown id: not the service's refusal with a cleared record");

    /* Reset restores the defaults and clears the counters: Invoke reached it with its command. */
    CHECK(v->Invoke(d, CMD_RESET, NULL, 0) == ERR_OK, "Invoke of the reset failed");
    CHECK(ReadInteger(d, v, ATTR_EXPOSURE_MS) == exposure, "the reset left the exposure changed");
    CHECK(ReadInteger(d, v, ATTR_TRIGGER_COUNT) == 0, "the reset left the trigger count");
}

static void CheckCommandTables(IDetector* d, const IDetectorVtbl* v)
{
    g_slotCheckStep = "command tables";
    int32_t count = -1;
    CHECK(v->GetCommandCount(d, &count) == ERR_OK, "GetCommandCount failed");
    memset(g_out.commands, UNTOUCHED, sizeof(g_out.commands));
    CHECK(v->GetCommandInfoList(d, g_out.commands, MAX_COMMAND_INFOS) == ERR_OK,
          "GetCommandInfoList failed");
    int32_t listed = 0;
    while (listed < MAX_COMMAND_INFOS && Word(&g_out.commands[listed], COMMAND_ID_AT) != 0)
        listed++;
    CHECK(listed > 0 && count == listed, "GetCommandCount says %d, GetCommandInfoList lists %d",
          count, listed);
    CHECK(AllBytes(g_out.commands + listed,
                   sizeof(struct CommandInfo) * (size_t)(MAX_COMMAND_INFOS - listed), 0),
          "GetCommandInfoList: records beyond the table are not zero");

    int seenReadDefectMap = 0;
    for (int32_t i = 0; i < listed; ++i) {
        const int32_t id = Word(&g_out.commands[i], COMMAND_ID_AT);
        const int32_t described = Word(&g_out.commands[i], COMMAND_PARAMS_AT);
        int32_t n = -1;
        CHECK(v->GetCmdParamCount(d, id, &n) == ERR_OK && n == described,
              "GetCmdParamCount(%d) gave %d, the command's record says %d", id, n, described);
        if (n < 0 || n > MAX_CMD_PARAM_INFOS)
            continue;
        memset(g_out.params, UNTOUCHED, sizeof(g_out.params));
        CHECK(v->GetCmdParamInfo(d, id, g_out.params, MAX_CMD_PARAM_INFOS) == ERR_OK,
              "GetCmdParamInfo(%d) failed", id);
        for (int32_t k = 0; k < n; ++k)
            CHECK(Word(&g_out.params[k], PARAM_INDEX_AT) == k &&
                      Word(&g_out.params[k], PARAM_NAME_AT) != 0,
                  "GetCmdParamInfo(%d): record %d is not parameter %d", id, k, k);
        CHECK(AllBytes(g_out.params + n,
                       sizeof(struct CmdParamInfo) * (size_t)(MAX_CMD_PARAM_INFOS - n), 0),
              "GetCmdParamInfo(%d): records beyond its %d parameters are not zero", id, n);
        if (id == CMD_READ_DEFECT_MAP) {
            seenReadDefectMap = 1;
            CHECK(n == 3 && Word(&g_out.params[2], PARAM_TYPE_AT) == PARAM_BLOB &&
                      Word(&g_out.params[2], PARAM_DIRECTION_AT) == DIRECTION_OUT,
                  "GetCmdParamInfo(%d): the third parameter is not the output blob", id);
        }
    }
    CHECK(seenReadDefectMap, "GetCommandInfoList lacks %d", CMD_READ_DEFECT_MAP);
    int32_t n = -1;
    CHECK(v->GetCmdParamCount(d, UNKNOWN_CMD, &n) == RESULT_UNKNOWN_COMMAND && n == 0,
          "GetCmdParamCount of an unknown command: not refused with 0 parameters");
}

static void CheckInvoke(IDetector* d, const IDetectorVtbl* v)
{
    g_slotCheckStep = "invoke";
    struct CmdParam record[1];
    memset(record, 0, sizeof(record));
    record[0].nType = PARAM_BLOB;
    record[0].nLen = (int32_t)sizeof(g_out.data);
    record[0].pData = g_out.data;
    struct CmdParam sent[1];
    memcpy(sent, record, sizeof(sent));

    memset(g_out.data, UNTOUCHED, sizeof(g_out.data));
    CHECK(v->Invoke(d, CMD_READ_CALIBRATION, record, 0) == RESULT_BAD_PARAMETERS &&
              AllBytes(g_out.data, sizeof(g_out.data), UNTOUCHED),
          "Invoke(%d) without its record: not refused, or data written", CMD_READ_CALIBRATION);

    CHECK(v->Invoke(d, CMD_READ_CALIBRATION, record, 1) == ERR_OK, "Invoke(%d) failed",
          CMD_READ_CALIBRATION);
    CHECK(memcmp(record, sent, sizeof(sent)) == 0, "Invoke changed the caller's record");
    /* The reply is UTF-16 text up to its NUL, the rest of the buffer as it was. */
    size_t end = 0;
    while (end + 1 < sizeof(g_out.data) && (g_out.data[end] | g_out.data[end + 1]) != 0)
        end += 2;
    CHECK(end > 0 && end + 1 < sizeof(g_out.data) &&
              AllBytes(g_out.data + end + 2, sizeof(g_out.data) - end - 2, UNTOUCHED),
          "Invoke(%d): record 0 does not hold the text reply", CMD_READ_CALIBRATION);

    CHECK(v->Invoke(d, UNKNOWN_CMD, NULL, 0) == RESULT_UNKNOWN_COMMAND,
          "Invoke of an unknown command not refused");
}

static void CheckReserved(IDetector* d, const IDetectorVtbl* v)
{
    g_slotCheckStep = "reserved";
    CHECK(v->Reserved1(d, 1, 2) == ERR_UNAVAILABLE, "Reserved1 not unavailable");
    CHECK(v->Reserved2(d) == ERR_UNAVAILABLE, "Reserved2 not unavailable");
    CHECK(v->Reserved3(d, 1, 2, 3, 4, 5) == ERR_UNAVAILABLE, "Reserved3 not unavailable");
    CHECK(v->Reserved4(d, 1, 2, 3, 4) == ERR_UNAVAILABLE, "Reserved4 not unavailable");
}

/* ---- Image events through the callback ---- */

enum
{
    CMD_START_ACQUISITION = 4001,
    EVENT_ACQUISITION_ENDED = 4100,
    VALUE_RECORD = 0,
    STREAM_FRAMES = 3,
    STREAM_DIM1 = 64,
    STREAM_DIM2 = 32,
    IMAGE_PIXELS = STREAM_DIM1 * STREAM_DIM2
};

/* Written by the proxy's event thread, read by the checks once the stream has ended. */
static struct
{
    atomic_int images;      /* image events whose data was the frame's */
    atomic_int badImages;   /* image events whose data was not */
    atomic_int lastBadWhy;  /* the last bad event's first failed check, as a line number */
    atomic_int ended;       /* 1 once EVENT_ACQUISITION_ENDED has come */
    atomic_int posted;      /* its count of frames posted */
    atomic_int notPosted;   /* its count of frames not posted */
} g_stream;

/* The test pattern's ramp at pixel (0, 0): the frame's phase, scaled to three quarters. */
static uint16_t FirstPixel(uint32_t frame)
{
    return (uint16_t)(((frame * 256u) & 0xFFFFu) * 3u / 4u);
}

/* 0 when the data is frame nValue1 of the stream's size, else the line of the failed check. */
static int ImageDataFault(int32_t frame, int32_t nDataLen, const uint8_t* data)
{
    const int32_t bytes = (int32_t)sizeof(struct ImageHeader) + 2 * IMAGE_PIXELS * 2;
    if (!data || nDataLen < bytes)
        return __LINE__;
    struct ImageHeader h;
    memcpy(&h, data, sizeof(h));
    if (h.nDim1 != STREAM_DIM1 || h.nDim2 != STREAM_DIM2 || h.nReserved1 != frame)
        return __LINE__;
    const uint8_t* first = data + sizeof(h);
    const uint8_t* second = first + 2 * IMAGE_PIXELS;
    uint16_t pixel;
    memcpy(&pixel, first, sizeof(pixel));
    if (pixel != FirstPixel((uint32_t)frame))
        return __LINE__;
    for (int32_t i = 0; i < IMAGE_PIXELS; ++i) {
        uint16_t a, b;
        memcpy(&a, first + 2 * i, sizeof(a));
        memcpy(&b, second + 2 * i, sizeof(b));
        if ((uint32_t)a + b != 0xFFFFu)
            return __LINE__;
    }
    return 0;
}

void DETPROXY_CDECL SlotChecksOnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2,
                                      void* pEventInfo, int32_t nValue3, int32_t nValue4,
                                      int32_t nDataLen, void* pEventData)
{
    if (nEventCode == EVENT_IMAGE) {
        const int why = pEventInfo ? ImageDataFault(nValue1, nDataLen, pEventData) : __LINE__;
        if (why) {
            atomic_store(&g_stream.lastBadWhy, why);
            atomic_fetch_add(&g_stream.badImages, 1);
        } else {
            atomic_fetch_add(&g_stream.images, 1);
        }
    } else if (nEventCode == EVENT_ACQUISITION_ENDED) {
        atomic_store(&g_stream.posted, nValue1);
        atomic_store(&g_stream.notPosted, nValue2);
        atomic_store(&g_stream.ended, 1);
    }
}

/* A short stream of small frames: each arrives through the callback with its arguments in place
 * and its data the frame's test pattern. */
static void CheckImageEvents(IDetector* d, const IDetectorVtbl* v)
{
    g_slotCheckStep = "image events";
    const int32_t settings[4] = {STREAM_FRAMES, STREAM_DIM1, STREAM_DIM2, 0};
    struct CmdParam records[4];
    memset(records, 0, sizeof(records));
    for (int i = 0; i < 4; ++i) {
        records[i].nType = VALUE_RECORD;
        PutWord(records[i].content, 0, settings[i]);
    }
    const int32_t result = v->Invoke(d, CMD_START_ACQUISITION, records, 4);
    CHECK(result == ERR_OK, "Invoke(%d) returned %d", CMD_START_ACQUISITION, result);
    if (result != ERR_OK)
        return;
    /* Three frames posted as soon as the block is free take milliseconds; a loaded machine may
     * stretch that by far, but not past 20 s. */
    for (int waited = 0; !atomic_load(&g_stream.ended) && waited < 20000; waited += 10)
        PauseMs(10);
    CHECK(atomic_load(&g_stream.ended), "the stream of %d frames did not end", STREAM_FRAMES);
    const int32_t posted = atomic_load(&g_stream.posted);
    CHECK(posted + atomic_load(&g_stream.notPosted) == STREAM_FRAMES && posted > 0,
          "the stream ended with %d frames posted, %d not posted", posted,
          atomic_load(&g_stream.notPosted));
    CHECK(atomic_load(&g_stream.images) == posted && atomic_load(&g_stream.badImages) == 0,
          "%d good and %d bad image events (the last failed the check of line %d) for %d posted",
          atomic_load(&g_stream.images), atomic_load(&g_stream.badImages),
          atomic_load(&g_stream.lastBadWhy), posted);
}

/* ---- The flat functions ---- */

/* A table of the flat functions in the slots' form, so that every check above runs through them
 * as well: each entry only forwards to its exported function. */
static void DETPROXY_THISCALL FlatSendBlock(IDetector* d, const struct BlockData* b)
{
    DetSendBlock(d, b);
}
static int32_t DETPROXY_THISCALL FlatGetAttr(IDetector* d, int32_t id, struct AttrValue* v)
{
    return DetGetAttr(d, id, v);
}
static int32_t DETPROXY_THISCALL FlatSetAttr(IDetector* d, int32_t id, const struct AttrValue* v)
{
    return DetSetAttr(d, id, v);
}
static int32_t DETPROXY_THISCALL FlatInvoke(IDetector* d, int32_t id, struct CmdParam* p, int32_t n)
{
    return DetInvoke(d, id, p, n);
}
static int32_t DETPROXY_THISCALL FlatSignal(IDetector* d)
{
    return DetSignal(d);
}
static int32_t DETPROXY_THISCALL FlatGetAttrCount(IDetector* d, int32_t* n)
{
    return DetGetAttrCount(d, n);
}
static int32_t DETPROXY_THISCALL FlatGetAttrIDList(IDetector* d, int32_t* ids, int32_t n)
{
    return DetGetAttrIDList(d, ids, n);
}
static int32_t DETPROXY_THISCALL FlatGetAttrInfo(IDetector* d, int32_t id, struct AttrInfo* i)
{
    return DetGetAttrInfo(d, id, i);
}
static int32_t DETPROXY_THISCALL FlatGetCommandCount(IDetector* d, int32_t* n)
{
    return DetGetCommandCount(d, n);
}
static int32_t DETPROXY_THISCALL FlatGetCommandInfoList(IDetector* d, struct CommandInfo* i,
                                                        int32_t n)
{
    return DetGetCommandInfoList(d, i, n);
}
static int32_t DETPROXY_THISCALL FlatGetCmdParamCount(IDetector* d, int32_t id, int32_t* n)
{
    return DetGetCmdParamCount(d, id, n);
}
static int32_t DETPROXY_THISCALL FlatGetCmdParamInfo(IDetector* d, int32_t id,
                                                     struct CmdParamInfo* i, int32_t n)
{
    return DetGetCmdParamInfo(d, id, i, n);
}
/* The reserved slots have no flat functions: the vtable's own stand in. */
static IDetectorVtbl FlatTable(const IDetectorVtbl* v)
{
    IDetectorVtbl t = *v;
    t.SendBlock = FlatSendBlock;
    t.GetAttr = FlatGetAttr;
    t.SetAttr = FlatSetAttr;
    t.Invoke = FlatInvoke;
    t.Signal = FlatSignal;
    t.GetAttrCount = FlatGetAttrCount;
    t.GetAttrIDList = FlatGetAttrIDList;
    t.GetAttrInfo = FlatGetAttrInfo;
    t.GetCommandCount = FlatGetCommandCount;
    t.GetCommandInfoList = FlatGetCommandInfoList;
    t.GetCmdParamCount = FlatGetCmdParamCount;
    t.GetCmdParamInfo = FlatGetCmdParamInfo;
    return t;
}

/* What only the flat SendBlock tells: its outcome. */
static void CheckFlatSendBlock(IDetector* d, const IDetectorVtbl* v)
{
    g_slotCheckStep = "DetSendBlock";
    struct BlockData block;
    memset(&block, 0, sizeof(block));
    PutWord(block.bytes, BLOCK_LENGTH_AT, 3);
    block.bytes[BLOCK_DATA_AT] = 1;
    const int32_t before = ReadInteger(d, v, ATTR_BLOCK_COUNT);
    int32_t result = DetSendBlock(d, &block);
    CHECK(result == ERR_OK, "DetSendBlock returned %d", result);
    CHECK(ReadInteger(d, v, ATTR_BLOCK_COUNT) == before + 1, "DetSendBlock sent no block");
    result = DetSendBlock(d, NULL);
    CHECK(result == ERR_INVALID_PARAM, "DetSendBlock of no block returned %d", result);
    CHECK(ReadInteger(d, v, ATTR_BLOCK_COUNT) == before + 1, "DetSendBlock of no block sent one");
}

/* Resets the stream's record for another run of CheckImageEvents. */
static void ForgetStream(void)
{
    atomic_store(&g_stream.images, 0);
    atomic_store(&g_stream.badImages, 0);
    atomic_store(&g_stream.lastBadWhy, 0);
    atomic_store(&g_stream.ended, 0);
    atomic_store(&g_stream.posted, 0);
    atomic_store(&g_stream.notPosted, 0);
}

static void RunChecksThrough(IDetector* d, const IDetectorVtbl* v)
{
    /* The pop checks signalled and sent a block: start from the defaults. */
    CHECK(v->Invoke(d, CMD_RESET, NULL, 0) == ERR_OK, "Invoke of the reset failed");
    CheckAttributeTables(d, v);
    CheckAttributeValues(d, v);
    CheckCommandTables(d, v);
    CheckInvoke(d, v);
    CheckReserved(d, v);
    ForgetStream();
    CheckImageEvents(d, v);
}

int RunSlotChecks(IDetector* d)
{
    g_failures = 0;
#if defined(__i386__) || defined(_M_IX86)
    /* Typed calls through slots that pop a wrong amount would run on with a shifted stack. */
    if (!CheckPops(d))
        return g_failures;
#endif
    const IDetectorVtbl* v = d->lpVtbl;
    RunChecksThrough(d, v);
    /* The same checks again, every operation reached through its flat function. */
    g_route = "flat: ";
    const IDetectorVtbl flat = FlatTable(v);
    RunChecksThrough(d, &flat);
    CheckFlatSendBlock(d, v);
    g_route = "";
    g_slotCheckStep = "done";
    return g_failures;
}

int CheckFlatRefusals(IDetector* destroyed)
{
    /* Null, a pointer to something else, and a destroyed object: each function refuses, touching
     * nothing (a look-up that dereferenced first would crash or scribble here). */
    static struct IDetector foreign;
    IDetector* const objects[3] = {NULL, &foreign, destroyed};
    const char* const names[3] = {"null", "a foreign object", "a destroyed object"};
    g_failures = 0;
    for (int i = 0; i < 3; ++i) {
        IDetector* d = objects[i];
        int32_t count = -7;
        struct AttrValue value;
        struct CmdParam record;
        memset(&value, 0, sizeof(value));
        memset(&record, 0, sizeof(record));
        memset(&g_out, UNTOUCHED, sizeof(g_out));
        g_slotCheckStep = names[i];
        const int32_t results[12] = {
            DetSendBlock(d, (const struct BlockData*)g_out.record),
            DetGetAttr(d, ATTR_EXPOSURE_MS, (struct AttrValue*)g_out.record),
            DetSetAttr(d, ATTR_EXPOSURE_MS, &value),
            DetInvoke(d, CMD_RESET, &record, 1),
            DetSignal(d),
            DetGetAttrCount(d, &count),
            DetGetAttrIDList(d, g_out.ids, 4),
            DetGetAttrInfo(d, ATTR_EXPOSURE_MS, (struct AttrInfo*)g_out.record),
            DetGetCommandCount(d, &count),
            DetGetCommandInfoList(d, g_out.commands, 2),
            DetGetCmdParamCount(d, CMD_READ_DEFECT_MAP, &count),
            DetGetCmdParamInfo(d, CMD_READ_DEFECT_MAP, g_out.params, 2)};
        for (int f = 0; f < 12; ++f)
            CHECK(results[f] == ERR_INVALID_PARAM, "flat function %d of %s returned %d", f,
                  names[i], results[f]);
        CHECK(count == -7 && AllBytes(&g_out, sizeof(g_out), UNTOUCHED),
              "a flat function wrote through its outputs for %s", names[i]);
    }
    g_slotCheckStep = "done";
    return g_failures;
}
