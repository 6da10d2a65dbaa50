// The DICOM JSON model of a data set (PS3.18 Annex F).
#pragma once

#include <cstdio>

#include "vdicom/dataset.h"

namespace tool {

// Writes one JSON object of the set to out, the meta group only with meta;
// false when a value could not be read.
bool WriteJson(VDicomDS *ds, std::FILE *out, bool meta = false);

}  // namespace tool
