/**
 * @file
 * Public interface of DetProxy.dll: the exported functions, the IDetector interface, the flat C
 * functions beside it, the event callback and the result codes. Include this header and link your
 * width's import library (lib/x86 or lib/x64 DetProxy.lib).
 *
 * A session: CreateDetectorObj() starts the service for a work directory and hands out an
 * IDetector; the client reads and writes attributes (GetAttr, SetAttr), runs the detector's
 * commands (Invoke) and receives its events through the callback; DestroyDetectorObj() ends it.
 * Acquisition is no operation of its own: it is a command of the detector. With the simulator
 * (include/davrel/) it is started by Invoke of command 4001 with up to four value records (frame
 * count, nDim1, nDim2, interval in ms), stopped by command 4002, and every frame arrives as an
 * image event (1001) until the end event 4100 (see davrel/acquisition.h, and davrel/contract_c.h
 * for C).
 *
 * Threads: every operation may be called from any thread, also from several at once and from
 * inside the event callback; operations that read (GetAttr, the counts and lists) and those that
 * write (SendBlock, SetAttr, Invoke, Signal) take two separate locks, so one of each kind runs at
 * a time, the others wait their turn. DestroyDetectorObj() must not race an operation of the same
 * object started after it, and is refused from inside the object's own callback.
 */
#ifndef DETPROXY_DETPROXY_H
#define DETPROXY_DETPROXY_H

#include <stdint.h>

#include "detproxy/version.h"

#if defined(_WIN32)
/// The calling convention of every exported function and of the event callback, in both widths.
#  define DETPROXY_CDECL __cdecl
#  if defined(DETPROXY_BUILDING_DLL)
/// Marks the library's exports: dllimport for clients.
#    define DETPROXY_API __declspec(dllexport)
#  else
/// Marks the library's exports: dllimport for clients.
#    define DETPROXY_API __declspec(dllimport)
#  endif
#else
/// No calling convention of its own outside Windows.
#  define DETPROXY_CDECL
/// Nothing to mark outside Windows.
#  define DETPROXY_API
#endif

/**
 * Result codes of the proxy. Any other value an operation returns is a result the service itself
 * returned, passed through (the simulator's are 101 and up, davrel/results.h). An operation
 * decides in one order: its arguments, the connection, a destroy that has begun, a pending
 * mailbox, then (Invoke) the packing of the records; the first test that fails gives the result.
 */
enum
{
    ERR_OK = 0,                ///< Done; the service answered 0.
    ERR_NO_REPLY = 2,          ///< The exchange ended without a reply (shutdown, abort, disconnect).
    ERR_ALREADY_EXISTS = 3,    ///< Start-up only: the work directory is in use.
    ERR_BUSY = 5,              ///< The operation's mailbox is still pending.
    ERR_NOT_CONNECTED = 6,     ///< No running service (never connected, or heartbeat lost).
    ERR_UNAVAILABLE = 7,       ///< Start-up: the service could not be launched; reserved slots.
    ERR_START_TIMEOUT = 10,    ///< Start-up only: no heartbeat within 15 s.
    ERR_SHARED_MEMORY = 11,    ///< Start-up only: the shared region could not be created or mapped.
    ERR_INVALID_PARAM = 20,    ///< A required pointer is null, a count exceeds its limit, a bad
                               ///< record; for the flat functions also an object that is not live.
    ERR_PARAMS_TOO_LARGE = 38  ///< Invoke: records and data do not fit the parameter area.
};

/**
 * Record sizes and list limits. A record's content is agreed between the client and the service
 * (for the simulator: davrel/records.h, davrel/contract_c.h); the proxy copies records byte for
 * byte. Only CmdParam has fields that the proxy reads.
 */
enum
{
    BLOCK_DATA_SIZE = 652,      ///< Bytes of a BlockData.
    ATTR_VALUE_SIZE = 524,      ///< Bytes of an AttrValue.
    ATTR_INFO_SIZE = 932,       ///< Bytes of an AttrInfo.
    COMMAND_INFO_SIZE = 132,    ///< Bytes of a CommandInfo.
    CMD_PARAM_INFO_SIZE = 408,  ///< Bytes of a CmdParamInfo.
    CMD_PARAM_SIZE = 536,       ///< A CmdParam of the 32-bit build, and every record in the region.
    CMD_PARAM_SIZE_X64 = 544,   ///< A CmdParam of the 64-bit build: pData is 8 bytes, 8-aligned.
    PARAM_BLOB = 100,           ///< CmdParam::nType of a record whose data lies at pData, nLen bytes.
    MAX_ATTR_IDS = 1024,        ///< GetAttrIDList: most identifiers per call.
    MAX_COMMAND_INFOS = 400,    ///< GetCommandInfoList: most records per call.
    MAX_CMD_PARAM_INFOS = 10,   ///< GetCmdParamInfo: most records per call.
    EVENT_DATA_SIZE = 58720256  ///< Bytes of the event data area: an event's data never exceeds it.
};

/// A block for SendBlock: opaque bytes for the service.
struct BlockData { uint8_t bytes[BLOCK_DATA_SIZE]; /**< The record's bytes. */ };
/// An attribute's value, as GetAttr reads and SetAttr writes it: opaque bytes.
struct AttrValue { uint8_t bytes[ATTR_VALUE_SIZE]; /**< The record's bytes. */ };
/// What GetAttrInfo says of one attribute: opaque bytes.
struct AttrInfo { uint8_t bytes[ATTR_INFO_SIZE]; /**< The record's bytes. */ };
/// One entry of GetCommandInfoList: opaque bytes.
struct CommandInfo { uint8_t bytes[COMMAND_INFO_SIZE]; /**< The record's bytes. */ };
/// One entry of GetCmdParamInfo, describing a command's parameter: opaque bytes.
struct CmdParamInfo { uint8_t bytes[CMD_PARAM_INFO_SIZE]; /**< The record's bytes. */ };

/**
 * One Invoke parameter. A PARAM_BLOB record carries nLen (>= 0) bytes at pData in the caller's
 * memory, and the service's reply data is copied back there; any other record is
 * self-contained and its last eight bytes are content too.
 * In the 64-bit build pData is a native pointer: the record is 544 bytes (4 bytes of padding
 * before pData), and the proxy packs each record into the region's 536-byte form. There a
 * record that is not a blob carries nLen and the low 32 bits of pData as its last eight bytes.
 */
struct CmdParam
{
    int32_t nType;         ///< PARAM_BLOB, or a type of the service's for a self-contained record.
    uint8_t content[524];  ///< The record's own content.
    int32_t nLen;          ///< A blob's byte count at pData.
    void* pData;           ///< A blob's data in the caller's memory.
};

#if defined(__cplusplus)
/// A compile-time check where the language has one; nothing in C89.
#  define DETPROXY_STATIC_ASSERT(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/// A compile-time check where the language has one; nothing in C89.
#  define DETPROXY_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#else
/// A compile-time check where the language has one; nothing in C89.
#  define DETPROXY_STATIC_ASSERT(condition, text)
#endif
DETPROXY_STATIC_ASSERT(sizeof(void*) != 4 || sizeof(struct CmdParam) == CMD_PARAM_SIZE,
                       "CmdParam is 536 bytes on the 32-bit target");
DETPROXY_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(struct CmdParam) == CMD_PARAM_SIZE_X64,
                       "CmdParam is 544 bytes on the 64-bit target");

/**
 * The event callback, called on the proxy's own event thread, one event at a time.
 *
 * @param nValue1, nValue2, nValue3, nValue4 The event's values as the service wrote them (for the
 *        simulator's frames: frame number, frames not posted, the service's millisecond tick, 0).
 * @param nEventCode What happened: EVENT_IMAGE and the other image events, or a code of the
 *        service's own (the simulator's end of a stream is 4100).
 * @param pEventInfo 256 bytes of event information in place in the shared region, whose content
 *        is the service's (the simulator leaves them zero); valid until the callback returns.
 * @param nDataLen, pEventData The event data and its byte count; pEventData is null unless
 *        nDataLen > 0: check it before using it.
 *
 * For the image events (IsDetectorImageEvent()) the data begins with an ImageHeader and two
 * images of nDim1 x nDim2 16-bit pixels follow it. The service can still write into the region
 * while the callback runs, the header included: copy the ImageHeader once and work with that
 * copy. The data area holds at most EVENT_DATA_SIZE bytes, and the proxy passes nDataLen and the
 * dimensions on as the service wrote them: DetectorImage1() and DetectorImage2() find the images
 * relative to pEventData and check the header's dimensions against nDataLen and the data area.
 * Never read pixels through ImageHeader::pImage1 or pImage2.
 *
 * Every pointer is valid only until the callback returns: copy what you keep. The next event is
 * posted only after the callback has returned, so a slow callback holds up the detector. The
 * callback may call the operations of its own and other proxies. It must return, and must not
 * throw: an exception cannot cross into the proxy's thread from another module and ends the
 * process. DestroyDetectorObj() waits for a callback in progress to return (logging every 5 s
 * while it waits), so the callback must never wait for the thread that destroys its proxy, nor
 * for a lock that thread holds while destroying. DestroyDetectorObj() called from inside the
 * callback for the proxy that calls it is refused (it returns at once and destroys nothing);
 * destroy the proxy from another thread.
 */
typedef void (DETPROXY_CDECL* DetectorEventCallback)(int32_t nValue1, int32_t nEventCode,
                                                     int32_t nValue2, void* pEventInfo,
                                                     int32_t nValue3, int32_t nValue4,
                                                     int32_t nDataLen, void* pEventData);

/// The event codes whose data begins with an ImageHeader.
enum
{
    EVENT_IMAGE = 1001,   ///< An image event (the simulator's frames).
    EVENT_IMAGE2 = 1002,  ///< An image event.
    EVENT_IMAGE3 = 1012   ///< An image event.
};

/// Whether nEventCode is one of the events whose data begins with an ImageHeader, and whose
/// pImage1 and pImage2 the proxy writes.
static inline int IsDetectorImageEvent(int32_t nEventCode)
{
    return nEventCode == EVENT_IMAGE || nEventCode == EVENT_IMAGE2 || nEventCode == EVENT_IMAGE3;
}

/// The start of an image event's data: the images' dimensions and two address words.
struct ImageHeader
{
    int32_t nDim1;       ///< Pixels per row, as the service wrote it (unchecked).
    int32_t nDim2;       ///< Rows, as the service wrote it (unchecked).
    int32_t nReserved1;  ///< Reserved.
    uint32_t pImage1;    ///< Address of the first image in the client's process (64-bit: its low
                         ///< 32 bits only). A region word: do not read pixels through it.
    int32_t nReserved2;  ///< Reserved.
    uint32_t pImage2;    ///< Address of the second image, nDim1 * nDim2 * 2 bytes behind the
                         ///< first (64-bit: its low 32 bits only). A region word, as pImage1.
};

/**
 * The first (index 0) or second (index 1) image of an image event's data, found from pEventData:
 * the header's size on, then nDim1 * nDim2 * 2 bytes per image.
 * @param header The client's own copy of the header at pEventData.
 * @param pEventData, nDataLen The callback's arguments.
 * @param index 0 or 1.
 * @return The image's pixels, rows of nDim1; null when a dimension is not positive, or when the
 *         header and the images up to this one do not fit nDataLen or the data area. The sums
 *         are taken in 64 bits.
 */
static inline const uint16_t* DetectorImageAt(const struct ImageHeader* header,
                                              const void* pEventData, int32_t nDataLen,
                                              int32_t index)
{
    uint64_t imageBytes, end;
    if (!header || !pEventData || nDataLen <= 0 || header->nDim1 <= 0 || header->nDim2 <= 0)
        return 0;
    /* Each factor is below 2^31, so the product fits in 64 bits. */
    imageBytes = (uint64_t)header->nDim1 * (uint64_t)header->nDim2 * 2u;
    if (imageBytes > EVENT_DATA_SIZE)
        return 0;
    end = sizeof(struct ImageHeader) + imageBytes * (uint64_t)(index + 1);
    if (end > (uint64_t)nDataLen || end > EVENT_DATA_SIZE)
        return 0;
    return (const uint16_t*)((const uint8_t*)pEventData + sizeof(struct ImageHeader) +
                             imageBytes * (uint64_t)index);
}

/// The first image of an image event's data, or null (DetectorImageAt() with index 0).
static inline const uint16_t* DetectorImage1(const struct ImageHeader* header,
                                             const void* pEventData, int32_t nDataLen)
{
    return DetectorImageAt(header, pEventData, nDataLen, 0);
}

/// The second image of an image event's data, or null (DetectorImageAt() with index 1).
static inline const uint16_t* DetectorImage2(const struct ImageHeader* header,
                                             const void* pEventData, int32_t nDataLen)
{
    return DetectorImageAt(header, pEventData, nDataLen, 1);
}

#ifdef __cplusplus
/**
 * The detector as the client sees it. Never delete it: hand it to DestroyDetectorObj().
 * Every operation returns a result code (ERR_OK, the proxy's other codes, or the service's own
 * result) except SendBlock. Each one is an exchange with the service that waits for its reply;
 * any thread may call it, also the event callback. The flat C functions (DetGetAttr() and the
 * others) reach the same operations without the vtable.
 */
class IDetector
{
public:
    /// Sends a block to the service. Its mailbox has no result, so a refusal does not show here
    /// (a null block, no connection, a pending mailbox, no reply): DetSendBlock() returns it.
    virtual void SendBlock(const BlockData* pBlock) = 0;
    /// Reads attribute nAttrID into *pValue. Attributes 5002 and 5003 read as 0 while no service
    /// is connected.
    virtual int32_t GetAttr(int32_t nAttrID, AttrValue* pValue) = 0;
    /// Writes *pValue to attribute nAttrID.
    virtual int32_t SetAttr(int32_t nAttrID, const AttrValue* pValue) = 0;
    /// Runs command nCmdID with nParCount records at pParams; blob records get the reply data
    /// back at their pData. Acquisition is such a command (davrel/acquisition.h).
    virtual int32_t Invoke(int32_t nCmdID, CmdParam* pParams, int32_t nParCount) = 0;
    /// Sends the service a signal (the simulator counts them: a software trigger).
    virtual int32_t Signal() = 0;
    /// The number of attributes, into *pCount.
    virtual int32_t GetAttrCount(int32_t* pCount) = 0;
    /// The first nCount attribute identifiers into pIDs (at most MAX_ATTR_IDS).
    virtual int32_t GetAttrIDList(int32_t* pIDs, int32_t nCount) = 0;
    /// What the service says of attribute nAttrID, into *pInfo.
    virtual int32_t GetAttrInfo(int32_t nAttrID, AttrInfo* pInfo) = 0;
    /// The number of commands, into *pCount.
    virtual int32_t GetCommandCount(int32_t* pCount) = 0;
    /// The first nCount command records into pInfos (at most MAX_COMMAND_INFOS).
    virtual int32_t GetCommandInfoList(CommandInfo* pInfos, int32_t nCount) = 0;
    /// The number of parameters of command nCmdID, into *pCount.
    virtual int32_t GetCmdParamCount(int32_t nCmdID, int32_t* pCount) = 0;
    /// The first nCount parameter records of command nCmdID into pInfos (at most
    /// MAX_CMD_PARAM_INFOS).
    virtual int32_t GetCmdParamInfo(int32_t nCmdID, CmdParamInfo* pInfos, int32_t nCount) = 0;
    /// Reserved: returns ERR_UNAVAILABLE.
    virtual int32_t Reserved1(int32_t, int32_t) = 0;
    /// Reserved: returns ERR_UNAVAILABLE.
    virtual int32_t Reserved2() = 0;
    /// Reserved: returns ERR_UNAVAILABLE.
    virtual int32_t Reserved3(int32_t, int32_t, int32_t, int32_t, int32_t) = 0;
    /// Reserved: returns ERR_UNAVAILABLE.
    virtual int32_t Reserved4(int32_t, int32_t, int32_t, int32_t) = 0;
};

extern "C" {
#else
/// The detector object: in C a struct whose first word points at its slots (IDetectorVtbl).
typedef struct IDetector IDetector;
#endif

/**
 * Starts the service for a work directory and connects to it.
 *
 * @param work_dir The work directory, ANSI text. The proxy logs to "Proxy.Log" in it, and names
 *        the shared region after it: one proxy per work directory, in any process. It must
 *        exist: the proxy makes no folder. Where the log cannot be opened (a folder that does not
 *        exist or cannot be written) the proxy still connects, and its log lines go to the
 *        debugger's output (OutputDebugString), each beginning "DetProxy: ".
 * @param pfnCallback The event callback (DetectorEventCallback). May be null: then the first
 *        event stays pending and the service posts no further one.
 * @param nServiceArg1, nServiceArg2 Passed to the service on its command line, after the work
 *        directory, unchanged: their meaning is the service's (the simulator logs and ignores
 *        them).
 * @return The detector, or null on any failure; the reason is in the log (or the debugger's
 *         output): the work directory in use, the service not found (the line names the path
 *         tried), no heartbeat within 15 s, no room for the region.
 *
 * While at least one proxy is connected the process holds a 1 ms system timer resolution
 * (timeBeginPeriod), and once a proxy has been created the DLL stays loaded until the process
 * ends, whatever FreeLibrary calls follow. It may be called from any thread.
 */
DETPROXY_API IDetector* DETPROXY_CDECL CreateDetectorObj(const char* work_dir,
                                                         DetectorEventCallback pfnCallback,
                                                         int32_t nServiceArg1,
                                                         int32_t nServiceArg2);

/**
 * Shuts the service down and frees the proxy. Null, and pointers this library did not hand out
 * or has already destroyed, are ignored.
 *
 * An operation another thread is inside ends with ERR_NO_REPLY; none may be started once the
 * destroy has begun. Waits for an event callback in progress to return, and is refused (does
 * nothing) from inside the object's own callback.
 * Do not call it from DllMain (a static object's destructor in a DLL runs there too): the
 * library survives it, but what it can do there is less. At the process's end the other threads
 * are gone; an operation lock one of them held is not waited for. Under the loader lock
 * (FreeLibrary) the workers' threads are not waited for to end, only for their jobs to return.
 * An operation lock that stays held for 3 s (a thread suspended inside an operation) is given
 * up on: the service is still told to shut down, and the proxy is left in place, not freed.
 */
DETPROXY_API void DETPROXY_CDECL DestroyDetectorObj(IDetector* pDetector);

/**
 * @name Flat C functions
 * One plain function per operation of IDetector, the object first, for callers that cannot use
 * the vtable: Microsoft's C compiler on 32-bit Windows (no __thiscall), ctypes, P/Invoke,
 * LabVIEW. All are __cdecl in both widths with undecorated names, and return what the
 * operation returns. Each first looks the object up among the live ones: null, a pointer this
 * library did not hand out, and one already destroyed are refused with ERR_INVALID_PARAM,
 * touching nothing. The look-up cannot make a call safe against a DestroyDetectorObj() of the
 * same object racing it on another thread (the same rule as for the vtable), nor tell a
 * destroyed object from a new one created later at the same address.
 * @{
 */
/// SendBlock, with its outcome: ERR_OK once the service has taken the block, else the reason.
DETPROXY_API int32_t DETPROXY_CDECL DetSendBlock(IDetector* pDetector, const struct BlockData* pBlock);
/// IDetector::GetAttr.
DETPROXY_API int32_t DETPROXY_CDECL DetGetAttr(IDetector* pDetector, int32_t nAttrID,
                                               struct AttrValue* pValue);
/// IDetector::SetAttr.
DETPROXY_API int32_t DETPROXY_CDECL DetSetAttr(IDetector* pDetector, int32_t nAttrID,
                                               const struct AttrValue* pValue);
/// IDetector::Invoke.
DETPROXY_API int32_t DETPROXY_CDECL DetInvoke(IDetector* pDetector, int32_t nCmdID,
                                              struct CmdParam* pParams, int32_t nParCount);
/// IDetector::Signal.
DETPROXY_API int32_t DETPROXY_CDECL DetSignal(IDetector* pDetector);
/// IDetector::GetAttrCount.
DETPROXY_API int32_t DETPROXY_CDECL DetGetAttrCount(IDetector* pDetector, int32_t* pCount);
/// IDetector::GetAttrIDList.
DETPROXY_API int32_t DETPROXY_CDECL DetGetAttrIDList(IDetector* pDetector, int32_t* pIDs,
                                                     int32_t nCount);
/// IDetector::GetAttrInfo.
DETPROXY_API int32_t DETPROXY_CDECL DetGetAttrInfo(IDetector* pDetector, int32_t nAttrID,
                                                   struct AttrInfo* pInfo);
/// IDetector::GetCommandCount.
DETPROXY_API int32_t DETPROXY_CDECL DetGetCommandCount(IDetector* pDetector, int32_t* pCount);
/// IDetector::GetCommandInfoList.
DETPROXY_API int32_t DETPROXY_CDECL DetGetCommandInfoList(IDetector* pDetector,
                                                          struct CommandInfo* pInfos,
                                                          int32_t nCount);
/// IDetector::GetCmdParamCount.
DETPROXY_API int32_t DETPROXY_CDECL DetGetCmdParamCount(IDetector* pDetector, int32_t nCmdID,
                                                        int32_t* pCount);
/// IDetector::GetCmdParamInfo.
DETPROXY_API int32_t DETPROXY_CDECL DetGetCmdParamInfo(IDetector* pDetector, int32_t nCmdID,
                                                       struct CmdParamInfo* pInfos,
                                                       int32_t nCount);
/** @} */

#ifdef __cplusplus
}
#endif

#ifndef __cplusplus
/* The C view of IDetector: the object's first word points at its 16 slots, in the order of the
   class. On 32-bit Windows the slots are thiscall (the object in ECX, the callee pops its
   arguments), which GCC and clang can declare in C; Microsoft's C compiler cannot, so there a C
   client uses the flat functions. On x64 and elsewhere the object is the first argument of the
   one calling convention. */
#  if defined(_WIN32) && !defined(_WIN64)
/// The slots' calling convention in C: thiscall on 32-bit Windows.
#    define DETPROXY_THISCALL __thiscall
#  else
/// The slots' calling convention in C: the platform's one outside 32-bit Windows.
#    define DETPROXY_THISCALL
#  endif
#  if !(defined(_MSC_VER) && !defined(__clang__) && defined(_M_IX86))
/// The slots of IDetector for C: d->lpVtbl->GetAttr(d, id, &value) calls IDetector::GetAttr.
struct IDetectorVtbl
{
    /// IDetector::SendBlock.
    void (DETPROXY_THISCALL *SendBlock)(IDetector* self, const struct BlockData* pBlock);
    /// IDetector::GetAttr.
    int32_t (DETPROXY_THISCALL *GetAttr)(IDetector* self, int32_t nAttrID, struct AttrValue* pValue);
    /// IDetector::SetAttr.
    int32_t (DETPROXY_THISCALL *SetAttr)(IDetector* self, int32_t nAttrID, const struct AttrValue* pValue);
    /// IDetector::Invoke.
    int32_t (DETPROXY_THISCALL *Invoke)(IDetector* self, int32_t nCmdID, struct CmdParam* pParams, int32_t nParCount);
    /// IDetector::Signal.
    int32_t (DETPROXY_THISCALL *Signal)(IDetector* self);
    /// IDetector::GetAttrCount.
    int32_t (DETPROXY_THISCALL *GetAttrCount)(IDetector* self, int32_t* pCount);
    /// IDetector::GetAttrIDList.
    int32_t (DETPROXY_THISCALL *GetAttrIDList)(IDetector* self, int32_t* pIDs, int32_t nCount);
    /// IDetector::GetAttrInfo.
    int32_t (DETPROXY_THISCALL *GetAttrInfo)(IDetector* self, int32_t nAttrID, struct AttrInfo* pInfo);
    /// IDetector::GetCommandCount.
    int32_t (DETPROXY_THISCALL *GetCommandCount)(IDetector* self, int32_t* pCount);
    /// IDetector::GetCommandInfoList.
    int32_t (DETPROXY_THISCALL *GetCommandInfoList)(IDetector* self, struct CommandInfo* pInfos, int32_t nCount);
    /// IDetector::GetCmdParamCount.
    int32_t (DETPROXY_THISCALL *GetCmdParamCount)(IDetector* self, int32_t nCmdID, int32_t* pCount);
    /// IDetector::GetCmdParamInfo.
    int32_t (DETPROXY_THISCALL *GetCmdParamInfo)(IDetector* self, int32_t nCmdID, struct CmdParamInfo* pInfos, int32_t nCount);
    /// Reserved.
    int32_t (DETPROXY_THISCALL *Reserved1)(IDetector* self, int32_t a, int32_t b);
    /// Reserved.
    int32_t (DETPROXY_THISCALL *Reserved2)(IDetector* self);
    /// Reserved.
    int32_t (DETPROXY_THISCALL *Reserved3)(IDetector* self, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
    /// Reserved.
    int32_t (DETPROXY_THISCALL *Reserved4)(IDetector* self, int32_t a, int32_t b, int32_t c, int32_t d);
};

/// The C view of the detector object.
struct IDetector
{
    const struct IDetectorVtbl* lpVtbl;  ///< The object's slots.
};
#  endif
#endif

#endif
