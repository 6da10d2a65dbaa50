// The default rows of the UID dictionary, in insertion order.
#pragma once

#include <cstdint>

#include "vdicom/dictionary.h"

namespace vdicom::detail {

struct DefaultUIDRow {
    const char *uid;
    const char *name;
    int type;  // DICOM_UID_...
};

inline constexpr uint32_t kDefaultUIDCount = 156;

extern const DefaultUIDRow kDefaultUIDs[kDefaultUIDCount];

}  // namespace vdicom::detail
