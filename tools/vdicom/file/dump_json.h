// The DICOM JSON model of a data set (PS3.18 Annex F).
#pragma once

#include <cstdio>

#include "vdicom/dataset.h"

namespace tool {

// Writes one JSON document of the whole set (meta group included) to out;
// false when a value could not be read.
bool WriteJson(VDicomDS *ds, std::FILE *out);

}  // namespace tool
