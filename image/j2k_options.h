// The JPEG 2000 options a data set keeps for its encoder (GetJ2KOptions,
// SetJ2KOptions): the defaults, the checks a record must pass, and the
// set's current record for the frame encoder.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace vdicom::detail {

void DefaultJ2KOptions(_tagFILEJ2KOPTIONS *options);
// True when every constrained word of a full record holds.
bool ValidJ2KOptions(const _tagFILEJ2KOPTIONS &options);
// The set's record (the defaults until one is set).
_tagFILEJ2KOPTIONS CurrentJ2KOptions(VDicomDS &ds);

}  // namespace vdicom::detail
