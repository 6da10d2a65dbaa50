// Elements named on the command line, at the top level or inside sequences,
// in the form pydicom and dcmodify users know:
//   (0008,1115)[0].(0020,000E)   ReferencedSeriesSequence[0].SeriesInstanceUID
// Each step but the last is a sequence and the index of one of its items
// (from 0); the last step is the element itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vdicom/dataset.h"

namespace tool {

struct PathStep {
    uint32_t tag;
    uint32_t item;  // the item index of a sequence step
};

// False, with *error, when a step is no tag or known name, or the indexes
// are not where they belong.
bool ParseElementPath(const std::string &text, std::vector<PathStep> *path, std::string *error);

// "(0008,1115)[0].(0020,000E) Series Instance UID": the steps, then the
// dictionary's name of the last.
// With the element found, its name is the one its private creator gives.
std::string PathLabel(const std::vector<PathStep> &path, VDicomDS *ds = nullptr, _DICOMELEMENT *e = nullptr);

// The element with the tag among the children of parent (null: the top
// level), or null.
_DICOMELEMENT *FindChild(VDicomDS *ds, _DICOMELEMENT *parent, uint32_t tag);

// The item that holds the path's last element (null: the top level).
// create: sequences that are missing are inserted, and an index one past
// the last item appends an item. False, with *error, for a step that is no
// sequence or an index past the end.
bool ReachParent(VDicomDS *ds, const std::vector<PathStep> &path, bool create, _DICOMELEMENT **parent,
                 std::string *error);

}  // namespace tool
