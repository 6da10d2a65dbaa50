// The static default tree of the IOD dictionary (generated into
// dictionary/tables/iod_table.cpp by tools/gen/gen_iod.py). Rows of one child
// list are contiguous; lists that recur under many classes are shared.
#pragma once

#include <cstdint>

#include "vdicom/dictionary.h"

namespace vdicom::detail {

struct IodRow {
    uint32_t code;
    unsigned short usage;
    char type;                 // DICOM_IOD_CLASS, _MODULE or _ELEMENT
    // Non-zero when no two child rows share code and type: a freshly made
    // record then needs no merge check for its children.
    unsigned char childrenDistinct;
    uint16_t childCount;
    const char *name;          // for elements, used only where the tag dictionary has no name
    const char *description;
    const IodRow *children;    // childCount rows, or null
};

extern const IodRow kIodClassRows[];
extern const uint32_t kIodClassRowCount;

// Builds the rows (and their subtrees) into the dictionary with the merge
// rule of VDicomIOD::Default; the dictionary is not emptied first. Returns
// false when memory ran short (the records made so far stay).
bool BuildIodRows(const IodRow *rows, uint32_t count);

}  // namespace vdicom::detail
