// What the other files of the data set folder use of IOD classes: the class
// of a set and the insertion of a module's entries.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"

namespace vdicom::detail {

// The code of the first class of the IOD dictionary (in dictionary order)
// whose description lists the set's SOP class UID, taken from (0002,0002)
// Media Storage SOP Class UID or else (0008,0016) SOP Class UID (PS3.10
// 7.1, PS3.3 C.12.1); DICOM_CLASS_NONE when there is none.
uint32_t ClassOfDataSet(VDicomDS &ds);

// The usages that a set built without optional entries keeps: mandatory
// modules and type 1 and type 2 elements (PS3.3 7.4, PS3.5 7.4).
bool IsRequiredUsage(unsigned short usage);

// Inserts the entries of a dictionary node under parent (null: the top
// level): each element entry missing there (with the tag dictionary's VR),
// a new item under a sequence whose entry has entries of its own and that
// has no item yet, and the entries of a nested module or macro into the same
// parent. Without optional, only the entries of required usage. False when
// an insertion failed (what was inserted stays).
bool InsertModuleEntries(VDicomDS &ds, _DICOMELEMENT *parent, const _DICOMIOD *node, bool optional);

}  // namespace vdicom::detail
