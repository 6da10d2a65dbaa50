// What the reading commands need to know about an element of a loaded set:
// its kind, its VR as two letters, its value bytes, its name.
#pragma once

#include <cstdint>
#include <string>

#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace tool {

constexpr uint32_t kItemTag = 0xFFFEE000u;
constexpr uint32_t kPixelDataTag = 0x7FE00010u;

inline unsigned short VRCode(char a, char b) { return DICOM_VR_CODE(a, b); }

inline bool HoldsChildren(const _DICOMELEMENT *e) { return e->length == DICOM_UNDEFINED_LENGTH; }

// An item directly under an element that holds fragments rather than a
// sequence of items of elements: encapsulated pixel data (PS3.5 A.4).
bool IsFragment(VDicomDS *ds, _DICOMELEMENT *e);

// Binary VRs, whose values are bytes or words rather than text.
bool IsBinaryVR(unsigned short vr);
// String VRs whose values split at backslashes (PS3.5 6.4); LT, ST, UT and
// UR are single-valued text.
bool IsMultiValuedText(unsigned short vr);

// The first count bytes of the value (count clamped to the length), in
// native byte order; empty on failure.
std::string ValueBytes(VDicomDS *ds, _DICOMELEMENT *e, uint32_t count);

// The tag dictionary's name, "" when the tag is unknown.
const char *TagName(uint32_t tag);

// The record that names the element: a private one by the creator of its
// block (PS3.5 7.8.1), never another maker's row of the same tag; null when
// the dictionary does not know it.
_DICOMTAG *ElementEntry(VDicomDS *ds, _DICOMELEMENT *e);
// Its name and keyword, "" when unknown.
const char *ElementName(VDicomDS *ds, _DICOMELEMENT *e);
const char *ElementKeyword(VDicomDS *ds, _DICOMELEMENT *e);
// The creator of the block a private data element (gggg,bbee) lies in, ""
// without one.
std::string BlockCreator(VDicomDS *ds, _DICOMELEMENT *e);

// The stored value in UTF-8, read under the character set that applies to
// the element (V_DicomGetUtf8Value); padding kept.
std::string Utf8Text(VDicomDS *ds, _DICOMELEMENT *e);
// PS3.5 6.1.2.3: the VRs whose text the Specific Character Set governs.
bool IsCharsetVR(unsigned short vr);

// Number of direct children.
uint32_t ChildCount(VDicomDS *ds, _DICOMELEMENT *e);

}  // namespace tool
