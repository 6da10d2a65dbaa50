// Attribute matching of C-FIND (PS3.4 C.2.2.2): single value, list of
// UIDs, wild card, range, and universal matching. Sequence matching is not
// supported.
#pragma once

#include <string>

namespace qr {

// True when an instance value matches a key value of the given VR (a
// tag-dictionary VR code). Both are the texts as they stand in the data
// sets (trailing padding may be present); an empty key matches
// universally. For DA, TM and DT a key "A-B", "A-" or "-B" is a range
// (PS3.4 C.2.2.2.5); for UI a backslash-separated key is a list of UIDs
// (C.2.2.2.2); for other string VRs "*" and "?" are wild cards
// (C.2.2.2.4) and matching is case-sensitive except for PN, which matches
// case-insensitively as the standard allows. A multi-valued instance value
// matches when any of its values does.
bool MatchValue(unsigned short vr, const std::string &key, const std::string &value);

}  // namespace qr
