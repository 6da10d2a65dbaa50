// What the LUT, window and overlay operations share: finding elements at a
// level, reading and writing text and 16-bit values, LUT descriptors
// (PS3.3 C.11.1.1) and LUT Data in one entry per word.
#pragma once

#include <cstdint>
#include <vector>

#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace vdicom::detail {

constexpr unsigned short kVrUS = 0x5553;
constexpr unsigned short kVrOW = 0x4F57;
constexpr unsigned short kVrSQ = 0x5351;

constexpr uint32_t kItem = 0xFFFEE000u;
constexpr uint32_t kPixelRepresentation = 0x00280103u;
constexpr uint32_t kBitsStored = 0x00280101u;
constexpr uint32_t kBitsAllocated = 0x00280100u;
constexpr uint32_t kRescaleIntercept = 0x00281052u;
constexpr uint32_t kRescaleSlope = 0x00281053u;
constexpr uint32_t kRescaleType = 0x00281054u;
constexpr uint32_t kModalityLUTSequence = 0x00283000u;
constexpr uint32_t kVOILUTSequence = 0x00283010u;
constexpr uint32_t kLUTDescriptor = 0x00283002u;
constexpr uint32_t kLUTExplanation = 0x00283003u;
constexpr uint32_t kModalityLUTType = 0x00283004u;
constexpr uint32_t kLUTData = 0x00283006u;

// The element with the tag among the children of item (null: the top
// level); null when missing.
_DICOMELEMENT *FindIn(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag);
// The same, inserted with vr when missing (null on failure).
_DICOMELEMENT *FindOrInsert(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, unsigned short vr);
// Deletes the element when present.
void DeleteIn(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag);
// The first item of a sequence element, null when its first child is no
// item.
_DICOMELEMENT *FirstItem(VDicomDS &ds, _DICOMELEMENT *sequence);
// Items of a sequence, in order.
std::vector<_DICOMELEMENT *> Items(VDicomDS &ds, _DICOMELEMENT *sequence);

// Value index of a text element copied into out (size bytes with the NUL,
// cut); false when missing. out is left empty then.
bool ReadText(VDicomDS &ds, _DICOMELEMENT *element, uint32_t index, char *out, uint32_t size);
// Copies at most size - 1 characters of a fixed text field and ends it.
void CopyText(char *to, const char *from, size_t size);
// Writes one string value; false on failure.
bool WriteText(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, const char *text);

// The whole value as 16-bit words in native order (an odd last byte is
// dropped); false when unreadable.
bool ReadWords(VDicomDS &ds, _DICOMELEMENT *element, std::vector<uint16_t> &words);

// Reads the descriptor tag at the level of item (null: top level) as the
// given kind (DICOM_LUT_...). 0, DICOM_RESULT_LUT_DESCRIPTOR_MISSING,
// DICOM_RESULT_BAD_PIXEL_REPRESENTATION, DICOM_RESULT_BAD_VALUE (bits per
// entry outside 8 .. 16, a first value outside the stored range).
unsigned short ReadDescriptor(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, int kind, DICOMLUTDESCRIPTOR *out);
// Writes a descriptor of the kind: its first value must lie in the range
// it is read back in (DICOM_RESULT_BAD_PARAMETER).
unsigned short WriteDescriptor(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, int kind, const DICOMLUTDESCRIPTOR &d);

// Reads the LUT data element as d.entries words into out (count words,
// count >= entries; the rest cleared). 8-bit entries stored one per word
// or two per word are told apart by the value length (PS3.3 C.11.1.1.1).
// DICOM_RESULT_BAD_VALUE when the value is shorter than the entries,
// DICOM_RESULT_READ_FAILED.
unsigned short ReadLUTData(VDicomDS &ds, _DICOMELEMENT *element, const DICOMLUTDESCRIPTOR &d, uint16_t *out,
                           uint32_t count);
// Writes count entries (8-bit entries one byte each, padded to even length;
// else one word each); OW when the value would not fit a US length.
unsigned short WriteLUTData(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, const uint16_t *data, uint32_t count,
                            uint32_t bits, unsigned short smallVr);

// The rescale of the top level (intercept present); false without one.
// DICOM_RESULT_BAD_VALUE for a slope of 0 or values that are not finite.
unsigned short ReadRescale(VDicomDS &ds, bool *present, double *intercept, double *slope);

}  // namespace vdicom::detail
