// Public interface of DetProxy.dll: the two exported functions, the IDetector interface, the
// event callback and the result codes. Include this header and link the import library.
#ifndef DETPROXY_DETPROXY_H
#define DETPROXY_DETPROXY_H

#include <stdint.h>

#include "detproxy/version.h"

#if defined(_WIN32)
#  define DETPROXY_CDECL __cdecl
#  if defined(DETPROXY_BUILDING_DLL)
#    define DETPROXY_API __declspec(dllexport)
#  else
#    define DETPROXY_API __declspec(dllimport)
#  endif
#else
#  define DETPROXY_CDECL
#  define DETPROXY_API
#endif

// ---- Result codes. Any other value is a result the service itself returned, passed through. ----
enum
{
    ERR_OK = 0,
    ERR_NO_REPLY = 2,          // the exchange ended without a reply (shutdown, abort, disconnect)
    ERR_ALREADY_EXISTS = 3,    // start-up only: the work directory is in use
    ERR_BUSY = 5,              // the operation's mailbox is still pending
    ERR_NOT_CONNECTED = 6,     // no running service (never connected, or heartbeat lost)
    ERR_UNAVAILABLE = 7,       // start-up: the service could not be launched; reserved slots
    ERR_START_TIMEOUT = 10,    // start-up only: no heartbeat within 15 s
    ERR_SHARED_MEMORY = 11,    // start-up only: the shared region could not be created or mapped
    ERR_INVALID_PARAM = 20,    // a required pointer is null, a count exceeds its limit, a bad record
    ERR_PARAMS_TOO_LARGE = 38  // Invoke: records and data do not fit the parameter area
};

// ---- Records. Their content is agreed between the client and the service; the proxy copies them
// byte for byte. Only CmdParam has fields that the proxy reads. ----
enum
{
    BLOCK_DATA_SIZE = 652,
    ATTR_VALUE_SIZE = 524,
    ATTR_INFO_SIZE = 932,
    COMMAND_INFO_SIZE = 132,
    CMD_PARAM_INFO_SIZE = 408,
    CMD_PARAM_SIZE = 536,      // a CmdParam of the 32-bit build, and every record in the region
    CMD_PARAM_SIZE_X64 = 544,  // a CmdParam of the 64-bit build: pData is 8 bytes, 8-aligned
    PARAM_BLOB = 100,          // CmdParam::nType of a record whose data lies at pData, nLen bytes
    MAX_ATTR_IDS = 1024,       // GetAttrIDList: most identifiers per call
    MAX_COMMAND_INFOS = 400,   // GetCommandInfoList: most records per call
    MAX_CMD_PARAM_INFOS = 10,  // GetCmdParamInfo: most records per call
    EVENT_DATA_SIZE = 58720256 // bytes of the event data area: an event's data never exceeds it
};

struct BlockData { uint8_t bytes[BLOCK_DATA_SIZE]; };
struct AttrValue { uint8_t bytes[ATTR_VALUE_SIZE]; };
struct AttrInfo { uint8_t bytes[ATTR_INFO_SIZE]; };
struct CommandInfo { uint8_t bytes[COMMAND_INFO_SIZE]; };
struct CmdParamInfo { uint8_t bytes[CMD_PARAM_INFO_SIZE]; };

// One Invoke parameter. A PARAM_BLOB record carries nLen (>= 0) bytes at pData in the caller's
// memory; any other record is self-contained and its last eight bytes are content too.
// In the 64-bit build pData is a native pointer: the record is 544 bytes (4 bytes of padding
// before pData), and the proxy packs each record into the region's 536-byte form. There a
// record that is not a blob carries nLen and the low 32 bits of pData as its last eight bytes.
struct CmdParam
{
    int32_t nType;
    uint8_t content[524];
    int32_t nLen;
    void* pData;
};

#if defined(__cplusplus)
#  define DETPROXY_STATIC_ASSERT(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define DETPROXY_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#else
#  define DETPROXY_STATIC_ASSERT(condition, text)
#endif
DETPROXY_STATIC_ASSERT(sizeof(void*) != 4 || sizeof(struct CmdParam) == CMD_PARAM_SIZE,
                       "CmdParam is 536 bytes on the 32-bit target");
DETPROXY_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(struct CmdParam) == CMD_PARAM_SIZE_X64,
                       "CmdParam is 544 bytes on the 64-bit target");

// Event callback, called on the proxy's own event thread, one event at a time.
//   nValue1, nEventCode, nValue2, nValue3, nValue4: the event's values as the service wrote them.
//   pEventInfo: 256 bytes of event information, in place in the shared region.
//   nDataLen, pEventData: the event data and its byte count; pEventData is null unless nDataLen > 0:
//   check it before using it.
// For the image events 1001, 1002 and 1012 the data begins with an ImageHeader and two images of
// nDim1 x nDim2 16-bit pixels follow it. The service can still write into the region while the
// callback runs, the header included: copy the ImageHeader once and work with that copy. The data
// area holds at most 58,720,256 bytes, and the proxy passes nDataLen and the dimensions on as the
// service wrote them: check them against that size before reading. pImage1 and pImage2 are region
// words like any other: the service can overwrite them after the proxy wrote them, so never read
// pixels through them (in the 64-bit build they hold only the low 32 bits of the addresses);
// DetectorImage1 and DetectorImage2 (below) find the images relative to pEventData and check the
// header's dimensions against nDataLen and the data area.
// Every pointer is valid only until the callback returns: copy what you keep. The next event is
// posted only after the callback has returned, so a slow callback holds up the detector.
// The callback must return, and must not throw: an exception cannot cross into the proxy's thread
// from another module and ends the process. DestroyDetectorObj waits for a callback in progress to
// return (logging every 5 s while it waits), so the callback must never wait for the thread that
// destroys its proxy, nor for a lock that thread holds while destroying. DestroyDetectorObj called
// from inside the callback for the proxy that calls it is refused (it returns at once and destroys
// nothing); destroy the proxy from another thread.
typedef void (DETPROXY_CDECL* DetectorEventCallback)(int32_t nValue1, int32_t nEventCode,
                                                     int32_t nValue2, void* pEventInfo,
                                                     int32_t nValue3, int32_t nValue4,
                                                     int32_t nDataLen, void* pEventData);

enum
{
    EVENT_IMAGE = 1001,
    EVENT_IMAGE2 = 1002,
    EVENT_IMAGE3 = 1012
};

// The events whose data begins with an ImageHeader, and whose pImage1 and pImage2 the proxy writes.
static inline int IsDetectorImageEvent(int32_t nEventCode)
{
    return nEventCode == EVENT_IMAGE || nEventCode == EVENT_IMAGE2 || nEventCode == EVENT_IMAGE3;
}

struct ImageHeader
{
    int32_t nDim1;
    int32_t nDim2;
    int32_t nReserved1;
    uint32_t pImage1;  // address of the first image in the client's process (64-bit: its low
                       // 32 bits only)
    int32_t nReserved2;
    uint32_t pImage2;  // address of the second image, nDim1 * nDim2 * 2 bytes behind the first
                       // (64-bit: its low 32 bits only)
};

// The first (index 0) or second (index 1) image of an image event's data, found from pEventData:
// the header's size on, then nDim1 * nDim2 * 2 bytes per image. header is the client's own copy
// of the header at pEventData. Null when a dimension is not positive, or when the header and the
// images up to this one do not fit nDataLen or the data area. The sums are taken in 64 bits.
static inline const uint16_t* DetectorImageAt(const struct ImageHeader* header,
                                              const void* pEventData, int32_t nDataLen,
                                              int32_t index)
{
    uint64_t imageBytes, end;
    if (!header || !pEventData || nDataLen <= 0 || header->nDim1 <= 0 || header->nDim2 <= 0)
        return 0;
    // Each factor is below 2^31, so the product fits in 64 bits.
    imageBytes = (uint64_t)header->nDim1 * (uint64_t)header->nDim2 * 2u;
    if (imageBytes > EVENT_DATA_SIZE)
        return 0;
    end = sizeof(struct ImageHeader) + imageBytes * (uint64_t)(index + 1);
    if (end > (uint64_t)nDataLen || end > EVENT_DATA_SIZE)
        return 0;
    return (const uint16_t*)((const uint8_t*)pEventData + sizeof(struct ImageHeader) +
                             imageBytes * (uint64_t)index);
}

static inline const uint16_t* DetectorImage1(const struct ImageHeader* header,
                                             const void* pEventData, int32_t nDataLen)
{
    return DetectorImageAt(header, pEventData, nDataLen, 0);
}

static inline const uint16_t* DetectorImage2(const struct ImageHeader* header,
                                             const void* pEventData, int32_t nDataLen)
{
    return DetectorImageAt(header, pEventData, nDataLen, 1);
}

#ifdef __cplusplus
// The detector as the client sees it. Never delete it: hand it to DestroyDetectorObj.
// Every operation returns a result code (above) except SendBlock.
class IDetector
{
public:
    virtual void SendBlock(const BlockData* pBlock) = 0;
    virtual int32_t GetAttr(int32_t nAttrID, AttrValue* pValue) = 0;
    virtual int32_t SetAttr(int32_t nAttrID, const AttrValue* pValue) = 0;
    virtual int32_t Invoke(int32_t nCmdID, CmdParam* pParams, int32_t nParCount) = 0;
    virtual int32_t Signal() = 0;
    virtual int32_t GetAttrCount(int32_t* pCount) = 0;
    virtual int32_t GetAttrIDList(int32_t* pIDs, int32_t nCount) = 0;
    virtual int32_t GetAttrInfo(int32_t nAttrID, AttrInfo* pInfo) = 0;
    virtual int32_t GetCommandCount(int32_t* pCount) = 0;
    virtual int32_t GetCommandInfoList(CommandInfo* pInfos, int32_t nCount) = 0;
    virtual int32_t GetCmdParamCount(int32_t nCmdID, int32_t* pCount) = 0;
    virtual int32_t GetCmdParamInfo(int32_t nCmdID, CmdParamInfo* pInfos, int32_t nCount) = 0;
    virtual int32_t Reserved1(int32_t, int32_t) = 0;
    virtual int32_t Reserved2() = 0;
    virtual int32_t Reserved3(int32_t, int32_t, int32_t, int32_t, int32_t) = 0;
    virtual int32_t Reserved4(int32_t, int32_t, int32_t, int32_t) = 0;
};

extern "C" {
#else
typedef struct IDetector IDetector;
#endif

// Starts the service for work_dir (ANSI text; a directory the proxy logs to as "Proxy.Log") and
// connects to it. nServiceArg1 and nServiceArg2 go to the service unchanged. Returns null on any
// failure; the reason is in the log. While at least one proxy is connected the process holds a
// 1 ms system timer resolution (timeBeginPeriod), and once a proxy has been created the DLL stays
// loaded until the process ends, whatever FreeLibrary calls follow.
DETPROXY_API IDetector* DETPROXY_CDECL CreateDetectorObj(const char* work_dir,
                                                         DetectorEventCallback pfnCallback,
                                                         int32_t nServiceArg1,
                                                         int32_t nServiceArg2);

// Shuts the service down and frees the proxy. Null, and pointers this library did not hand out,
// are ignored. No other thread may be inside an operation of the object. Waits for an event
// callback in progress to return.
// Do not call it from DllMain (a static object's destructor in a DLL runs there too): the
// library survives it, but what it can do there is less. At the process's end the other threads
// are gone; an operation lock one of them held is not waited for. Under the loader lock
// (FreeLibrary) the workers' threads are not waited for to end, only for their jobs to return.
// An operation lock that stays held for 3 s (a thread suspended inside an operation) is given
// up on: the service is still told to shut down, and the proxy is left in place, not freed.
DETPROXY_API void DETPROXY_CDECL DestroyDetectorObj(IDetector* pDetector);

#ifdef __cplusplus
}
#endif

#ifndef __cplusplus
// The C view of IDetector: the object's first word points at its 16 slots, in the order of the
// class above. d->lpVtbl->GetAttr(d, id, &value) calls the proxy's GetAttr. On 32-bit Windows the
// slots are thiscall (the object in ECX, the callee pops its arguments), which GCC and clang can
// declare in C; Microsoft's C compiler cannot, so there a C client has no typed slots. On x64 and
// elsewhere the object is the first argument of the one calling convention.
#  if defined(_WIN32) && !defined(_WIN64)
#    define DETPROXY_THISCALL __thiscall
#  else
#    define DETPROXY_THISCALL
#  endif
#  if !(defined(_MSC_VER) && !defined(__clang__) && defined(_M_IX86))
struct IDetectorVtbl
{
    void(DETPROXY_THISCALL* SendBlock)(IDetector*, const struct BlockData*);
    int32_t(DETPROXY_THISCALL* GetAttr)(IDetector*, int32_t, struct AttrValue*);
    int32_t(DETPROXY_THISCALL* SetAttr)(IDetector*, int32_t, const struct AttrValue*);
    int32_t(DETPROXY_THISCALL* Invoke)(IDetector*, int32_t, struct CmdParam*, int32_t);
    int32_t(DETPROXY_THISCALL* Signal)(IDetector*);
    int32_t(DETPROXY_THISCALL* GetAttrCount)(IDetector*, int32_t*);
    int32_t(DETPROXY_THISCALL* GetAttrIDList)(IDetector*, int32_t*, int32_t);
    int32_t(DETPROXY_THISCALL* GetAttrInfo)(IDetector*, int32_t, struct AttrInfo*);
    int32_t(DETPROXY_THISCALL* GetCommandCount)(IDetector*, int32_t*);
    int32_t(DETPROXY_THISCALL* GetCommandInfoList)(IDetector*, struct CommandInfo*, int32_t);
    int32_t(DETPROXY_THISCALL* GetCmdParamCount)(IDetector*, int32_t, int32_t*);
    int32_t(DETPROXY_THISCALL* GetCmdParamInfo)(IDetector*, int32_t, struct CmdParamInfo*, int32_t);
    int32_t(DETPROXY_THISCALL* Reserved1)(IDetector*, int32_t, int32_t);
    int32_t(DETPROXY_THISCALL* Reserved2)(IDetector*);
    int32_t(DETPROXY_THISCALL* Reserved3)(IDetector*, int32_t, int32_t, int32_t, int32_t, int32_t);
    int32_t(DETPROXY_THISCALL* Reserved4)(IDetector*, int32_t, int32_t, int32_t, int32_t);
};

struct IDetector
{
    const struct IDetectorVtbl* lpVtbl;
};
#  endif
#endif

#endif
