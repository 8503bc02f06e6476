/* A client written in C, as one in another language would be: it reaches IDetector through a
 * vtable laid out here by hand, so the order of the C++ class and the ABI of its slots are held to
 * what clients compile against. Against the simulated detector, every slot must pop exactly its
 * arguments and reach its own operation with them. One line per failed check; exit 0 only when
 * all pass. */
#include "detproxy/detproxy.h"

#include <windows.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#define THISCALL __attribute__((thiscall))

typedef struct IDetectorVtbl
{
    void(THISCALL* SendBlock)(IDetector*, const struct BlockData*);
    int32_t(THISCALL* GetAttr)(IDetector*, int32_t, struct AttrValue*);
    int32_t(THISCALL* SetAttr)(IDetector*, int32_t, const struct AttrValue*);
    int32_t(THISCALL* Invoke)(IDetector*, int32_t, struct CmdParam*, int32_t);
    int32_t(THISCALL* Signal)(IDetector*);
    int32_t(THISCALL* GetAttrCount)(IDetector*, int32_t*);
    int32_t(THISCALL* GetAttrIDList)(IDetector*, int32_t*, int32_t);
    int32_t(THISCALL* GetAttrInfo)(IDetector*, int32_t, struct AttrInfo*);
    int32_t(THISCALL* GetCommandCount)(IDetector*, int32_t*);
    int32_t(THISCALL* GetCommandInfoList)(IDetector*, struct CommandInfo*, int32_t);
    int32_t(THISCALL* GetCmdParamCount)(IDetector*, int32_t, int32_t*);
    int32_t(THISCALL* GetCmdParamInfo)(IDetector*, int32_t, struct CmdParamInfo*, int32_t);
    int32_t(THISCALL* Reserved1)(IDetector*, int32_t, int32_t);
    int32_t(THISCALL* Reserved2)(IDetector*);
    int32_t(THISCALL* Reserved3)(IDetector*, int32_t, int32_t, int32_t, int32_t, int32_t);
    int32_t(THISCALL* Reserved4)(IDetector*, int32_t, int32_t, int32_t, int32_t);
} IDetectorVtbl;
_Static_assert(sizeof(IDetectorVtbl) == 16 * sizeof(void*), "IDetector has 16 slots");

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
static const char* g_step = "start-up";

static void Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("FAIL: ", stdout);
    vprintf(format, args);
    fputc('\n', stdout);
    va_end(args);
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
        g_step = c->name;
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
    g_step = "attribute tables";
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
    g_step = "attribute values";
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
    g_step = "command tables";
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
    g_step = "invoke";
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
    g_step = "reserved";
    CHECK(v->Reserved1(d, 1, 2) == ERR_UNAVAILABLE, "Reserved1 not unavailable");
    CHECK(v->Reserved2(d) == ERR_UNAVAILABLE, "Reserved2 not unavailable");
    CHECK(v->Reserved3(d, 1, 2, 3, 4, 5) == ERR_UNAVAILABLE, "Reserved3 not unavailable");
    CHECK(v->Reserved4(d, 1, 2, 3, 4) == ERR_UNAVAILABLE, "Reserved4 not unavailable");
}

/* A slot that reaches the wrong operation may take a number for a pointer: say where, not only
 * that the process died. */
static LONG WINAPI Crashed(EXCEPTION_POINTERS* e)
{
    printf("FAIL: exception 0x%08lx during %s\n", e->ExceptionRecord->ExceptionCode, g_step);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* <build>\ from <build>\bin\<this>.exe, with the trailing backslash. */
static int BuildDir(char* dir, size_t size)
{
    const DWORD n = GetModuleFileNameA(NULL, dir, (DWORD)size);
    if (n == 0 || n >= size)
        return 0;
    for (int cut = 0; cut < 2; ++cut) {
        char* slash = strrchr(dir, '\\');
        if (!slash)
            return 0;
        *slash = '\0';
    }
    strcat(dir, "\\");
    return 1;
}

/* An existing directory with no files left by an earlier run. */
static int FreshWorkDir(const char* dir)
{
    char pattern[MAX_PATH * 2];
    char file[MAX_PATH * 2];
    WIN32_FIND_DATAA found;
    CreateDirectoryA(dir, NULL);
    snprintf(pattern, sizeof(pattern), "%s*", dir);
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                snprintf(file, sizeof(file), "%s%s", dir, found.cFileName);
                DeleteFileA(file);
            }
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    const DWORD attributes = GetFileAttributesA(dir);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int main(void)
{
    SetUnhandledExceptionFilter(Crashed);
    char build[MAX_PATH], path[MAX_PATH * 2], work[MAX_PATH * 2];
    if (!BuildDir(build, sizeof(build))) {
        puts("FAIL: cannot tell the build directory from the executable's path");
        return 2;
    }
    snprintf(path, sizeof(path), "%ssdk\\KelSys.dll", build);
    if (!LoadLibraryA(path)) {
        printf("FAIL: cannot load %s\n", path);
        return 2;
    }
    snprintf(path, sizeof(path), "%swork", build);
    CreateDirectoryA(path, NULL);
    snprintf(work, sizeof(work), "%swork\\CClient_SlotOrder\\", build);
    if (!FreshWorkDir(work)) {
        printf("FAIL: cannot prepare %s\n", work);
        return 2;
    }

    IDetector* d = CreateDetectorObj(work, NULL, 0, 0);
    if (!d) {
        printf("FAIL: CreateDetectorObj returned null, see %sProxy.Log\n", work);
        return 1;
    }
    /* Typed calls through slots that pop a wrong amount would run on with a shifted stack. */
    if (CheckPops(d)) {
        const IDetectorVtbl* v = *(const IDetectorVtbl* const*)d;
        /* The pop checks signalled and sent a block: start from the defaults. */
        CHECK(v->Invoke(d, CMD_RESET, NULL, 0) == ERR_OK, "Invoke of the reset failed");
        CheckAttributeTables(d, v);
        CheckAttributeValues(d, v);
        CheckCommandTables(d, v);
        CheckInvoke(d, v);
        CheckReserved(d, v);
    }
    g_step = "DestroyDetectorObj";
    DestroyDetectorObj(d);
    printf("%d failed check(s)\n", g_failures);
    return g_failures ? 1 : 0;
}
