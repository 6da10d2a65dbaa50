// Building the data sets of print requests: each attribute is inserted with
// the tag dictionary's VR, left out when the caller's value is null or
// negative, and the first failed insertion is remembered.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"

namespace vdicom::print {

constexpr uint32_t kItem = 0xFFFEE000u;
constexpr uint32_t kReferencedSopClassUid = 0x00081150u;
constexpr uint32_t kReferencedSopInstanceUid = 0x00081155u;
constexpr uint32_t kPixelData = 0x7FE00010u;

class RequestSet {
public:
    explicit RequestSet(const char *tempPath) : ds(tempPath && *tempPath ? tempPath : nullptr) {}
    VDicomDS ds;
    bool failed = false;

    bool Empty() { return ds.GetFirstElement(nullptr, 1, 1) == nullptr; }
    // Text as the caller gave it, padded to even length for its VR.
    _DICOMELEMENT *Text(_DICOMELEMENT *parent, uint32_t tag, const char *text);
    // Decimal text through the value text conversion (IS and US alike).
    _DICOMELEMENT *Integer(_DICOMELEMENT *parent, uint32_t tag, int32_t value);
    _DICOMELEMENT *Real(_DICOMELEMENT *parent, uint32_t tag, double value);
    _DICOMELEMENT *Sequence(_DICOMELEMENT *parent, uint32_t tag);
    _DICOMELEMENT *Item(_DICOMELEMENT *sequence);
    // A sequence with one item referencing an instance of a class.
    _DICOMELEMENT *Reference(_DICOMELEMENT *parent, uint32_t tag, const char *sopClass, const char *sopInstance);
    _DICOMELEMENT *Insert(_DICOMELEMENT *parent, uint32_t tag, unsigned short vr = 0);
};

// The first value of a top-level or child element as text ("" when absent).
const char *FirstString(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
// The first child of parent (null: the top level) with the tag.
_DICOMELEMENT *ChildOf(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
// Copies at most 64 characters of an element's value into out (65 bytes):
// text VRs as stored without their padding, others as display text.
void ValueText(VDicomDS &ds, _DICOMELEMENT *element, char *out);

}  // namespace vdicom::print
