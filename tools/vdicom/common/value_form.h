// Values in DICOM form: the text dcmdump shows (without its brackets) and
// dcmodify takes, as opposed to the library's display text. Reading gives
// the stored value; writing checks the text against the element's VR
// (PS3.5 6.2) and stores it as it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vdicom/dataset.h"

namespace tool {

// US, SS, UL, SL, FL, FD, AT, UV, SV: values stored as binary numbers.
bool IsNumericVR(unsigned short vr);
// The numbers of such a VR's value bytes (native order), joined by
// backslashes; stops once the text is longer than width.
std::string NumbersText(unsigned short vr, const std::string &bytes, size_t width = SIZE_MAX);

// "US" for the code; false for two characters that are no VR.
std::string VRName(unsigned short vr);
bool ParseVRName(const std::string &text, unsigned short *vr);

// The whole value: strings without their padding, numbers of binary VRs,
// AT as (gggg,eeee), other binary values as hexadecimal bytes (OW: words).
std::string DicomValueText(VDicomDS *ds, _DICOMELEMENT *e);

// Stores text as the element's value after checking every value (split at
// backslashes, but for LT, ST, UT and UR) against the VR; an empty text
// empties the value. False, the element unchanged, with *expected naming
// the form the VR takes.
bool SetDicomValue(VDicomDS *ds, _DICOMELEMENT *e, const std::string &text, std::string *expected);

}  // namespace tool
