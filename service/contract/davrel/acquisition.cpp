#include "davrel/acquisition.h"

#include "davrel/records.h"

namespace model {

void WriteAcquisitionParams(const AcquisitionSettings& settings, CmdParam (&records)[4])
{
    const int32_t values[4] = {settings.frames, settings.dim1, settings.dim2, settings.intervalMs};
    for (int i = 0; i < 4; ++i)
        records[i] = ValueParam(values[i]);
}

}  // namespace model
