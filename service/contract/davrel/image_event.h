/**
 * @file
 * The data of an image event as the simulated detector writes it: an ImageHeader (nReserved1 the
 * frame number) and two images of nDim1 x nDim2 pixels of the test pattern.
 */
#ifndef DAVREL_IMAGE_EVENT_H
#define DAVREL_IMAGE_EVENT_H

#include "detproxy/detproxy.h"

#include <cstdint>

namespace model {

/// Bytes of an ImageHeader and two images of dim1 x dim2 pixels; 0 when they do not fit the data
/// area or a dimension is not positive.
uint32_t ImageEventBytes(int32_t dim1, int32_t dim2);
/// Writes the header and, when they fit, both images of the test pattern into the data area.
void WriteImageData(uint8_t* eventData, int32_t dim1, int32_t dim2, uint32_t frame);

}  // namespace model

#endif
