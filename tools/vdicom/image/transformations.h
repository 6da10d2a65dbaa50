// The grey-scale transformations and overlays of a data set as `vdicom
// info` prints them.
#pragma once

#include <cstdio>

#include "vdicom/dataset.h"

namespace tool {

// Prints the modality transformation, windows, VOI LUTs and overlays of the
// top level, one block each, leaving out those the set does not have.
void PrintTransformations(std::FILE *out, VDicomDS *ds);

}  // namespace tool
