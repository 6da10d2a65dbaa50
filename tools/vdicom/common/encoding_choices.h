// How a file was written, so that an edit can write it the same way:
// sequences of defined or undefined length. Group lengths and trailing
// padding need no flag: a set loaded with DICOM_DS_KEEP_GROUP_LENGTHS holds
// them, and the writer makes them again from there.
#pragma once

#include "vdicom/dataset.h"

namespace tool {

// The save flags (DICOM_DS_DEFINED_SEQUENCE_LENGTHS) that repeat the
// choices of the file read into ds.
unsigned short EncodingChoices(VDicomDS *ds);

}  // namespace tool
