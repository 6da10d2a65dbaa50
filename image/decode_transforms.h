// The first window of an image, which a load with the linear option
// applies; the load flags' modality, VOI and overlay steps are those of
// image/transforms.h.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace vdicom::detail {

// The first Window Center and Width (0028,1050/1051) at the element's level
// or above; false when there is none or the width is below 1.
bool FirstWindow(VDicomDS &ds, _DICOMELEMENT *element, double *centre, double *width);

}  // namespace vdicom::detail
