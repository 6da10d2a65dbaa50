// The attribute rules of `vdicom check` beyond the IOD dictionary's types:
// enumerated values (PS3.3, as the module tables list them) and the
// conditional types 1C whose condition the data set itself answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check_values.h"
#include "vdicom/dataset.h"

namespace tool {

struct RuleFinding {
    Severity severity;
    _DICOMELEMENT *element;  // the element the finding is about, or null
    uint32_t tag;            // its tag (for an absent element, the one missing)
    std::string text;        // without the tag's label
};

// Enumerated values wherever the attributes stand, the CT and MR image
// rules at the top level, and the conditions of Planar Configuration,
// Pixel Padding Range Limit, the palette descriptors and the rescale
// attributes of the Modality LUT module.
std::vector<RuleFinding> CheckAttributeRules(VDicomDS *ds);

}  // namespace tool
