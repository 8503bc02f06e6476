/**
 * @file
 * The identifiers a client calls the simulated detector by. Names, types, ranges and parameter
 * descriptions are not here: the detector answers them (GetAttrInfo, GetCommandInfoList,
 * GetCmdParamInfo), and a client shows what it answered.
 */
#ifndef DAVREL_IDS_H
#define DAVREL_IDS_H

#include <cstdint>

namespace model {

/// Attributes.
enum : int32_t
{
    ATTR_MODEL = 5001,
    ATTR_STATE = 5002,          ///< 0 offline (the proxy answers this itself), 1 ready
    ATTR_LAST_ERROR = 5003,     ///< the last non-zero result the service returned; 0 offline
    ATTR_SERIAL = 5004,
    ATTR_EXPOSURE_MS = 5010,
    ATTR_GAIN = 5011,
    ATTR_BINNING = 5012,
    ATTR_TEMPERATURE = 5013,
    ATTR_TRIGGER_COUNT = 5020,  ///< Signal requests seen
    ATTR_BLOCK_COUNT = 5021,    ///< SendBlock requests seen
    ATTR_BLOCK_CHECKSUM = 5022, ///< byte sum of the last block's data
};

/// Commands.
enum : int32_t
{
    CMD_RESET = 2001,             ///< attributes back to their defaults, counters cleared
    CMD_READ_CALIBRATION = 2005,  ///< reply data in record 0: the calibration summary as text
    CMD_READ_DEFECT_MAP = 3022,   ///< reply data in record 2: defect pixels, (x, y) pairs, of the
                                  /// stored map or of a flat image sent in record 2 (records.h)
    CMD_START_ACQUISITION = 4001, ///< see davrel/acquisition.h
    CMD_STOP_ACQUISITION = 4002,  ///< stops a stream; no parameters
    /// Not in the command list: the simulator stops its beat, for tests of a lost service.
    CMD_STOP_BEATING = 9001,
    /// Not in the command list: the simulator ends its hostile scenario and answers honestly.
    CMD_END_HOSTILITY = 9002,
};

/// The index of the record that carries a command's reply data, or -1.
constexpr int32_t ReplyRecord(int32_t cmdId)
{
    return cmdId == CMD_READ_CALIBRATION ? 0 : cmdId == CMD_READ_DEFECT_MAP ? 2 : -1;
}

}  // namespace model

#endif
