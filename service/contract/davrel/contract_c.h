/**
 * @file
 * The simulated detector's contract for C clients (and C++ ones that want no library): the
 * identifiers, results and acquisition codes of davrel/ids.h, davrel/results.h and
 * davrel/acquisition.h, and inline functions that encode and decode the records whose layout
 * davrel/records.h describes. Header only, valid C99 and C++, the same in both widths: records
 * are read and written byte by byte at their offsets, never through a cast.
 */
#ifndef DAVREL_CONTRACT_C_H
#define DAVREL_CONTRACT_C_H

#include "detproxy/detproxy.h"

#include <stdint.h>
#include <string.h>

/** The attributes of the simulated detector. */
enum
{
    DAVREL_ATTR_MODEL = 5001,          /**< Model name, text. */
    DAVREL_ATTR_STATE = 5002,          /**< 0 offline (the proxy answers this itself), 1 ready. */
    DAVREL_ATTR_LAST_ERROR = 5003,     /**< The last non-zero result the service returned. */
    DAVREL_ATTR_SERIAL = 5004,         /**< Serial number. */
    DAVREL_ATTR_EXPOSURE_MS = 5010,    /**< Integration time of one frame, ms. */
    DAVREL_ATTR_GAIN = 5011,           /**< Gain. */
    DAVREL_ATTR_BINNING = 5012,        /**< Binning. */
    DAVREL_ATTR_TEMPERATURE = 5013,    /**< Sensor temperature, read-only. */
    DAVREL_ATTR_TRIGGER_COUNT = 5020,  /**< Signal requests seen. */
    DAVREL_ATTR_BLOCK_COUNT = 5021,    /**< SendBlock requests seen. */
    DAVREL_ATTR_BLOCK_CHECKSUM = 5022  /**< Byte sum of the last block's data. */
};

/** The commands and events of the simulated detector. */
enum
{
    DAVREL_CMD_RESET = 2001,             /**< Attributes back to their defaults. */
    DAVREL_CMD_READ_CALIBRATION = 2005,  /**< Reply data in record 0: text. */
    DAVREL_CMD_READ_DEFECT_MAP = 3022,   /**< Reply data in record 2: (x, y) pairs. */
    /** Starts a stream: up to four value records, frame count (0: until stopped), nDim1, nDim2,
        interval in ms (0: each frame as soon as the block is free). */
    DAVREL_CMD_START_ACQUISITION = 4001,
    DAVREL_CMD_STOP_ACQUISITION = 4002,  /**< Stops a stream; no records. */
    /** The end of a stream: nValue1 frames posted, nValue2 not posted, nValue3 requested. */
    DAVREL_EVENT_ACQUISITION_ENDED = 4100
};

/** The simulated detector's own results, 101 and up: never one of the proxy's codes. */
enum
{
    DAVREL_RESULT_UNKNOWN_ATTRIBUTE = 101,  /**< Unknown attribute. */
    DAVREL_RESULT_READ_ONLY = 102,          /**< The attribute is read-only. */
    DAVREL_RESULT_WRONG_TYPE = 103,         /**< The value is not of the attribute's type. */
    DAVREL_RESULT_OUT_OF_RANGE = 104,       /**< The value is out of range. */
    DAVREL_RESULT_UNKNOWN_COMMAND = 105,    /**< Unknown command. */
    DAVREL_RESULT_BAD_PARAMETERS = 106,     /**< The command's parameters do not fit it. */
    DAVREL_RESULT_ALREADY_STREAMING = 107   /**< An acquisition is already streaming. */
};

/** Value types, access, parameter directions and record types as the records hold them. */
enum
{
    DAVREL_INTEGER = 0,       /**< A value of type integer. */
    DAVREL_REAL = 1,          /**< A value of type real (a double). */
    DAVREL_TEXT = 2,          /**< A value of type text (UTF-16). */
    DAVREL_READ_ONLY = 0,     /**< An attribute that can only be read. */
    DAVREL_READ_WRITE = 1,    /**< An attribute that can be written. */
    DAVREL_IN = 0,            /**< A parameter the client sends. */
    DAVREL_OUT = 1,           /**< A parameter the service fills. */
    DAVREL_VALUE_RECORD = 0,  /**< A self-contained parameter record (one integer). */
    DAVREL_TEXT_UNITS = 254,  /**< UTF-16 units of a value's text, its NUL included. */
    DAVREL_BLOCK_BYTES = 644  /**< Most data bytes of a BlockData. */
};

/** An AttrValue decoded. */
typedef struct DavrelValue
{
    int32_t type;                        /**< DAVREL_INTEGER, DAVREL_REAL or DAVREL_TEXT. */
    int32_t integer;                     /**< The integer value. */
    double real;                         /**< The real value. */
    uint16_t text[DAVREL_TEXT_UNITS];    /**< The text, NUL-terminated UTF-16. */
} DavrelValue;

/** An AttrInfo decoded. Texts are NUL-terminated UTF-16. */
typedef struct DavrelAttribute
{
    int32_t id;                /**< The attribute's identifier. */
    int32_t type;              /**< Its value type. */
    int32_t access;            /**< DAVREL_READ_ONLY or DAVREL_READ_WRITE. */
    int32_t minimum;           /**< Bound of integer values (of a real's whole part). */
    int32_t maximum;           /**< Bound of integer values (of a real's whole part). */
    uint16_t name[64];         /**< Its name. */
    uint16_t description[256]; /**< What it is. */
    uint16_t unit[16];         /**< Its unit, or empty. */
} DavrelAttribute;

/** A CommandInfo decoded. */
typedef struct DavrelCommand
{
    int32_t id;          /**< The command's identifier. */
    int32_t paramCount;  /**< How many parameters it takes (GetCmdParamInfo describes them). */
    uint16_t name[62];   /**< Its name, NUL-terminated UTF-16. */
} DavrelCommand;

/** A CmdParamInfo decoded. */
typedef struct DavrelParameter
{
    int32_t index;              /**< The record's index in the command's list. */
    int32_t recordType;         /**< PARAM_BLOB or DAVREL_VALUE_RECORD. */
    int32_t direction;          /**< DAVREL_IN or DAVREL_OUT. */
    uint16_t name[32];          /**< Its name, NUL-terminated UTF-16. */
    uint16_t description[164];  /**< What it is, NUL-terminated UTF-16. */
} DavrelParameter;

/** The 32-bit integer at byte offset at of a record. */
static inline int32_t DavrelWord(const uint8_t* record, size_t at)
{
    int32_t v;
    memcpy(&v, record + at, sizeof(v));
    return v;
}

/** Writes a 32-bit integer at byte offset at of a record. */
static inline void DavrelPutWord(uint8_t* record, size_t at, int32_t v)
{
    memcpy(record + at, &v, sizeof(v));
}

/** Copies units UTF-16 units of text at byte offset at into to, its last unit made NUL. */
static inline void DavrelText(const uint8_t* record, size_t at, uint16_t* to, size_t units)
{
    memcpy(to, record + at, units * 2);
    to[units - 1] = 0;
}

/** Decodes an AttrValue (GetAttr). The proxy's offline answer reads as the integer 0. */
static inline void DavrelDecodeValue(const struct AttrValue* record, DavrelValue* value)
{
    memset(value, 0, sizeof(*value));
    value->type = DavrelWord(record->bytes, 0);
    value->integer = DavrelWord(record->bytes, 4);
    memcpy(&value->real, record->bytes + 8, sizeof(value->real));
    DavrelText(record->bytes, 16, value->text, DAVREL_TEXT_UNITS);
}

/** An AttrValue holding an integer (SetAttr). */
static inline struct AttrValue DavrelIntegerValue(int32_t integer)
{
    struct AttrValue record;
    memset(&record, 0, sizeof(record));
    DavrelPutWord(record.bytes, 0, DAVREL_INTEGER);
    DavrelPutWord(record.bytes, 4, integer);
    return record;
}

/** An AttrValue holding a real (SetAttr). */
static inline struct AttrValue DavrelRealValue(double real)
{
    struct AttrValue record;
    memset(&record, 0, sizeof(record));
    DavrelPutWord(record.bytes, 0, DAVREL_REAL);
    memcpy(record.bytes + 8, &real, sizeof(real));
    return record;
}

/** Decodes an AttrInfo (GetAttrInfo). */
static inline void DavrelDecodeAttribute(const struct AttrInfo* record, DavrelAttribute* a)
{
    a->id = DavrelWord(record->bytes, 0);
    a->type = DavrelWord(record->bytes, 4);
    a->access = DavrelWord(record->bytes, 8);
    a->minimum = DavrelWord(record->bytes, 12);
    a->maximum = DavrelWord(record->bytes, 16);
    DavrelText(record->bytes, 20, a->name, 64);
    DavrelText(record->bytes, 148, a->description, 256);
    DavrelText(record->bytes, 660, a->unit, 16);
}

/** Decodes a CommandInfo (GetCommandInfoList). */
static inline void DavrelDecodeCommand(const struct CommandInfo* record, DavrelCommand* c)
{
    c->id = DavrelWord(record->bytes, 0);
    c->paramCount = DavrelWord(record->bytes, 4);
    DavrelText(record->bytes, 8, c->name, 62);
}

/** Decodes a CmdParamInfo (GetCmdParamInfo). */
static inline void DavrelDecodeParameter(const struct CmdParamInfo* record, DavrelParameter* p)
{
    p->index = DavrelWord(record->bytes, 0);
    p->recordType = DavrelWord(record->bytes, 4);
    p->direction = DavrelWord(record->bytes, 8);
    DavrelText(record->bytes, 16, p->name, 32);
    DavrelText(record->bytes, 80, p->description, 164);
}

/** A value record holding one integer (Invoke's records, e.g. those of the acquisition start). */
static inline struct CmdParam DavrelValueParam(int32_t value)
{
    struct CmdParam p;
    memset(&p, 0, sizeof(p));
    p.nType = DAVREL_VALUE_RECORD;
    memcpy(p.content, &value, sizeof(value));
    return p;
}

/** The integer of a value record. */
static inline int32_t DavrelParamValue(const struct CmdParam* record)
{
    return DavrelWord(record->content, 0);
}

/** A blob record for length bytes of the caller's at data. */
static inline struct CmdParam DavrelBlobParam(void* data, int32_t length)
{
    struct CmdParam p;
    memset(&p, 0, sizeof(p));
    p.nType = PARAM_BLOB;
    p.nLen = length;
    p.pData = data;
    return p;
}

/** A BlockData of a type and up to DAVREL_BLOCK_BYTES data bytes (more are cut). */
static inline struct BlockData DavrelBlock(int32_t type, const void* data, int32_t length)
{
    struct BlockData b;
    memset(&b, 0, sizeof(b));
    if (length < 0)
        length = 0;
    if (length > DAVREL_BLOCK_BYTES)
        length = DAVREL_BLOCK_BYTES;
    DavrelPutWord(b.bytes, 0, type);
    DavrelPutWord(b.bytes, 4, length);
    if (length > 0)
        memcpy(b.bytes + 8, data, (size_t)length);
    return b;
}

#endif
