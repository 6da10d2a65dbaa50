// The IOD class of a data set, as the module operations need it.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"

namespace vdicom::detail {

// The code of the first class of the IOD dictionary (in dictionary order)
// whose description lists the set's SOP class UID, taken from (0002,0002)
// Media Storage SOP Class UID or else (0008,0016) SOP Class UID (PS3.10
// 7.1, PS3.3 C.12.1); DICOM_CLASS_NONE when there is none.
uint32_t ClassOfDataSet(VDicomDS &ds);

}  // namespace vdicom::detail
