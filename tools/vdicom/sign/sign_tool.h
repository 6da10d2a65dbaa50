// What the signature commands share: item locations on the command line,
// the description of a signature's place and result codes as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vdicom/signature.h"

namespace tool {

// An item location as dcmsign takes it: SEQUENCE[INDEX] steps joined by
// dots, each sequence a tag or a name, e.g. "(0040,0275)[0].ReferencedStudySequence[1]".
// Null with a message in *error when the location names no item.
_DICOMELEMENT *FindItemByPath(VDicomDS *ds, const std::string &path, std::string *error);
// The location of a level in the same form; "" for the top level.
std::string ItemPath(VDicomDS *ds, _DICOMELEMENT *item);
// Every signature item of the set, depth-first.
std::vector<_DICOMELEMENT *> AllSignatures(VDicomDS *ds);
// "230 DICOM_RESULT_SIGNATURE_MISMATCH".
std::string ResultText(unsigned short code);
// Whether argv[i] asks for help.
bool IsHelp(const char *argument);

}  // namespace tool
