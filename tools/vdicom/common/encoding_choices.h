// How a file was written, so that an edit can write it the same way: with
// group lengths or without, sequences of defined or undefined length.
#pragma once

#include "vdicom/dataset.h"

namespace tool {

// The save flags (DICOM_DS_GROUP_LENGTHS, DICOM_DS_DEFINED_SEQUENCE_LENGTHS)
// that repeat the choices of the file at path, read into ds.
unsigned short EncodingChoices(const char *path, VDicomDS *ds);

}  // namespace tool
