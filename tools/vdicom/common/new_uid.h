// New UIDs for instances the tool makes.
#pragma once

#include <string>

namespace tool {

// A UID under 2.25 from 128 random bits (PS3.5 B.2): unique without a
// registered root.
std::string NewUid();

}  // namespace tool
