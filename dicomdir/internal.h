// What the files of the media directory share: file ID rules, the icon of
// an instance record, generated UIDs and the record types of SOP classes.
#pragma once

#include <cstdint>
#include <string>

#include "vdicom/dicomdir.h"

namespace vdicom::dicomdir {

constexpr uint32_t kRecordSequence = 0x00041220u;
constexpr uint32_t kIconImageSequence = 0x00880200u;
constexpr uint32_t kPixelData = 0x7FE00010u;

// PS3.10 8.2, PS3.3 F.3.2.2: at most 8 components of 1 to 8 characters
// from A-Z, 0-9 and '_'. The components are given joined by '\'.
bool IsConformantFileId(const std::string &fileId);

// Fills (0088,0200) of an instance record from the data set: an icon made
// from the top-level Pixel Data where it can be, else a copy of the data
// set's own icon, else none (0). An existing icon of the record is
// replaced.
unsigned short InsertIcon(VDicomDS &dir, _DICOMELEMENT *record, VDicomDS &ds);

// A new UID under the implementation class UID (Media Storage SOP
// Instance UID of a new directory).
std::string GenerateUid();
const char *ImplementationClassUid();

// The directory record type of a SOP class (PS3.3 F.5), "IMAGE" for the
// image storage classes and any class the table does not name.
const char *RecordTypeOfSopClass(const char *sopClass);

}  // namespace vdicom::dicomdir
