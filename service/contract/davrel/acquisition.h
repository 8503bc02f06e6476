/**
 * @file
 * The simulated detector's acquisition commands and the events of a stream.
 *
 * Commands (Invoke):
 *   CMD_START_ACQUISITION (4001): up to four value records (ValueParam), in this order: frame
 *        count (0: until stopped), nDim1, nDim2, frame interval in ms (0: each frame as soon as
 *        the block is free). A missing record takes the AcquisitionSettings default below, unless
 *        the simulator's scenario sets another ("acq_frames", "acq_dim1", "acq_dim2",
 *        "acq_interval_ms"). Results (davrel/results.h): 0 started; RESULT_ALREADY_STREAMING
 *        while a stream runs or its end event waits; RESULT_BAD_PARAMETERS a blob record, a
 *        value out of range, or images that do not fit the data area.
 *   CMD_STOP_ACQUISITION (4002): no parameters; result 0, also when nothing streams.
 * Frame event EVENT_IMAGE (1001): nValue1 the frame number (frames that could not be posted are
 * numbered too), nValue2 the frames not posted so far, nValue3 the service's millisecond tick at
 * posting (the system-wide timer, so a client can take the delivery latency), nValue4 0; the data
 * as davrel/image_event.h writes it for that frame number. A frame whose time has come while the
 * client still holds the previous event is not posted but counted. When the stream ends (frame
 * count reached, or stopped) the service posts EVENT_ACQUISITION_ENDED: nValue1 frames posted,
 * nValue2 frames not posted, nValue3 the requested count, no data.
 */
#ifndef DAVREL_ACQUISITION_H
#define DAVREL_ACQUISITION_H

#include "detproxy/detproxy.h"

#include <cstdint>

namespace model {

/// The end of a stream: nValue1 frames posted, nValue2 not posted, nValue3 the requested count.
constexpr int32_t EVENT_ACQUISITION_ENDED = 4100;

/// The start command's four values.
struct AcquisitionSettings
{
    int32_t frames = 0;       ///< Frame count; 0: until stopped.
    int32_t dim1 = 2048;      ///< Pixels per row.
    int32_t dim2 = 1024;      ///< Rows.
    int32_t intervalMs = 50;  ///< Frame interval in ms; 0: each frame as soon as the block is free.
};

/// The start command's records for these settings.
void WriteAcquisitionParams(const AcquisitionSettings& settings, CmdParam (&records)[4]);

}  // namespace model

#endif
