// The value rules of `vdicom check`: a value against its VR (PS3.5 6.2),
// the meta group against the data set (PS3.10 7.1).
#pragma once

#include <string>
#include <vector>

#include "vdicom/dataset.h"

namespace tool {

enum class Severity { kWarning, kError };

struct ValueFinding {
    Severity severity;
    std::string text;
};

// What is wrong with the value of a text VR (AE AS CS DA DS DT IS LO LT PN
// SH ST TM UC UI UR UT), one finding per broken rule; nothing for other VRs.
std::vector<ValueFinding> CheckTextValue(unsigned short vr, const std::string &value);

}  // namespace tool
