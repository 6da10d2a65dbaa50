// Element helpers shared by the presentation state files: lookups on one
// level of a set, creation with the dictionary's VR, and value setters that
// report failure as a result code.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"

namespace vdicom::pstate {

constexpr uint32_t kItem = 0xFFFEE000u;

constexpr uint32_t kInstanceNumber = 0x00200013u;
constexpr uint32_t kPresentationLabel = 0x00700080u;
constexpr uint32_t kPresentationDescription = 0x00700081u;
constexpr uint32_t kPresentationCreationDate = 0x00700082u;
constexpr uint32_t kPresentationCreationTime = 0x00700083u;
constexpr uint32_t kPresentationCreatorsName = 0x00700084u;

constexpr uint32_t kSopClassUid = 0x00080016u;
constexpr uint32_t kSopInstanceUid = 0x00080018u;
constexpr uint32_t kStudyInstanceUid = 0x0020000Du;
constexpr uint32_t kSeriesInstanceUid = 0x0020000Eu;
constexpr uint32_t kReferencedSeriesSequence = 0x00081115u;
constexpr uint32_t kReferencedImageSequence = 0x00081140u;
constexpr uint32_t kReferencedSopClassUid = 0x00081150u;
constexpr uint32_t kReferencedSopInstanceUid = 0x00081155u;
constexpr uint32_t kReferencedFrameNumber = 0x00081160u;

constexpr uint32_t kGraphicAnnotationSequence = 0x00700001u;
constexpr uint32_t kGraphicLayer = 0x00700002u;
constexpr uint32_t kBoundingBoxUnits = 0x00700003u;
constexpr uint32_t kAnchorPointUnits = 0x00700004u;
constexpr uint32_t kGraphicUnits = 0x00700005u;
constexpr uint32_t kUnformattedTextValue = 0x00700006u;
constexpr uint32_t kTextObjectSequence = 0x00700008u;
constexpr uint32_t kGraphicObjectSequence = 0x00700009u;
constexpr uint32_t kBoundingBoxTopLeft = 0x00700010u;
constexpr uint32_t kBoundingBoxBottomRight = 0x00700011u;
constexpr uint32_t kBoundingBoxJustification = 0x00700012u;
constexpr uint32_t kAnchorPoint = 0x00700014u;
constexpr uint32_t kAnchorPointVisibility = 0x00700015u;
constexpr uint32_t kGraphicDimensions = 0x00700020u;
constexpr uint32_t kNumberOfGraphicPoints = 0x00700021u;
constexpr uint32_t kGraphicData = 0x00700022u;
constexpr uint32_t kGraphicType = 0x00700023u;
constexpr uint32_t kGraphicFilled = 0x00700024u;
constexpr uint32_t kGraphicLayerSequence = 0x00700060u;
constexpr uint32_t kGraphicLayerOrder = 0x00700062u;
constexpr uint32_t kLayerGrayscaleValue = 0x00700066u;
constexpr uint32_t kLayerRgbValue = 0x00700067u;
constexpr uint32_t kGraphicLayerDescription = 0x00700068u;

// No layer at the index a caller gave (the value of DICOM_RESULT_READ_FAILED).
constexpr unsigned short kNoLayer = 4;

// The first child of parent (null: the top level) with the tag.
_DICOMELEMENT *Child(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
// The first child of parent, whatever its tag (null: the top level).
_DICOMELEMENT *FirstChild(VDicomDS &ds, _DICOMELEMENT *parent);
// Items of a sequence, in order; null past the last.
_DICOMELEMENT *FirstItem(_DICOMELEMENT *sequence);
_DICOMELEMENT *NextItem(_DICOMELEMENT *item);
_DICOMELEMENT *ItemAt(_DICOMELEMENT *sequence, uint32_t index);
uint32_t ItemCount(_DICOMELEMENT *sequence);
inline bool HasChildren(_DICOMELEMENT *element) { return element && element->link.pFirstChild; }

// The child with the tag, inserted (dictionary VR; SQ for sequences) when
// missing; null when it cannot be.
_DICOMELEMENT *Ensure(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
_DICOMELEMENT *EnsureSequence(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
_DICOMELEMENT *AppendItem(VDicomDS &ds, _DICOMELEMENT *sequence);

// The first string value of the child, or null; valid until it changes.
char *Text(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
bool TextEquals(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const char *text);

// Setters: true on success.
bool SetText(VDicomDS &ds, _DICOMELEMENT *element, const char *text);
bool SetInteger(VDicomDS &ds, _DICOMELEMENT *element, const int32_t *values, uint32_t count);
bool SetFloats(VDicomDS &ds, _DICOMELEMENT *element, const float *values, uint32_t count);
bool SetUnsignedShorts(VDicomDS &ds, _DICOMELEMENT *element, const uint16_t *values, uint32_t count);

// Deletes every item of the sequence; the sequence stays.
void ClearItems(VDicomDS &ds, _DICOMELEMENT *sequence);

}  // namespace vdicom::pstate
