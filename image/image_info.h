// The image information record of one frame of a Pixel Data element, and
// the frame operations the image files share: reading the record, locating
// the frames, deriving the record from a bitmap, and rebuilding the Basic
// Offset Table.
#pragma once

#include <cstdint>
#include <vector>

#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace vdicom::detail {

struct _IMAGEINFO {
    uint32_t samplesPerPixel;
    char photometric[32];
    uint32_t photometricCode;
    uint32_t rows;
    uint32_t columns;
    uint32_t bitsAllocated;
    uint32_t bitsStored;
    uint32_t highBit;
    uint32_t pixelRepresentation;
    uint32_t planarConfiguration;
    uint32_t xResolution;
    uint32_t yResolution;
    int32_t smallestValue;
    uint32_t smallestPresent;
    int32_t largestValue;
    uint32_t largestPresent;
    uint32_t redEntries, redFirst, redBits;
    uint16_t *redData;  // owned; released by FreeInfoImage
    uint32_t greenEntries, greenFirst, greenBits;
    uint16_t *greenData;
    uint32_t blueEntries, blueFirst, blueBits;
    uint16_t *blueData;
    uint32_t paletteEntries;
    uint32_t paletteFirst;
    uint32_t bitsPerPixel;
    uint32_t viewPerspective;
    uint32_t compression;
    uint32_t grey;
    uint32_t order;
    uint32_t frames;
    uint32_t frameSize;    // bytes of one uncompressed frame
    uint32_t frameOffset;  // byte offset of the frame inside a native value
    _DICOMELEMENT *frameElement;
    // Beyond the record: where the frame's bytes are.
    uint32_t frameBitOffset;  // one-bit frames: the bit in the byte at frameOffset where the frame starts
    uint32_t frameItems;      // encapsulated: the items (fragments) of the frame, from frameElement on
    uint32_t frameSource;     // encapsulated: a FrameSource
};

// One frame of encapsulated pixel data: its first fragment item and the
// number of fragments.
struct FrameSpan {
    _DICOMELEMENT *first;
    uint32_t items;
};

// How the frames of an encapsulated value were told apart.
enum class FrameSource { kNone, kBasicOffsetTable, kExtendedOffsetTable, kOnePerFragment, kMarkers, kSingleFrame };

// Reads the record for a frame of element (Pixel Data), with the palette
// data when readPalette is set. Returns 0 or the result code; the record
// is filled as far as the reading got. With UNSUPPORTED_PHOTOMETRIC every
// other field is still filled, frames included.
unsigned short ReadInfoImage(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame, bool readPalette,
                             _IMAGEINFO *info);
void FreeInfoImage(_IMAGEINFO *info);

// The frames of an encapsulated Pixel Data element (PS3.5 A.4). 0, or
// DICOM_RESULT_BAD_IMAGE for a child that is not an item of defined length.
unsigned short LocateEncapsulatedFrames(VDicomDS &ds, _DICOMELEMENT *element, uint32_t compression,
                                        std::vector<FrameSpan> &frames, FrameSource *source);

// Derives the record from a bitmap for a photometric code and, with write
// set, writes the image pixel attributes at the level of element (the top
// level when null). flags: 0x20000000 stops after the basic attributes.
unsigned short SetInfoImage(VDicomDS &ds, _DICOMELEMENT *element, _IMAGEINFO *info,
                            const struct_VARO_Bitmap *bitmap, uint32_t photometricCode, bool write, uint32_t flags);

// Rebuilds the Basic Offset Table of encapsulated pixel data (one entry per
// frame) or removes a Pixel Data element left empty.
unsigned short RefreshImage(VDicomDS &ds, _DICOMELEMENT *element);

// Replaces the first item's value by the Basic Offset Table of the frames
// given (PS3.5 A.4), each starting at its first fragment item.
unsigned short WriteBasicOffsetTable(VDicomDS &ds, _DICOMELEMENT *element, const std::vector<FrameSpan> &frames);

// Expands segmented palette data (PS3.3 C.7.9.2) into exactly entries
// words. 0, DICOM_RESULT_BAD_ITEM for an unknown opcode,
// DICOM_RESULT_BAD_PARAMETER for an indirect segment that runs off the
// input.
unsigned short ExpandSegmentedPalette(const uint16_t *input, uint32_t words, uint16_t *output, uint32_t entries);

// The text of a photometric code, or null.
const char *PhotometricText(uint32_t code);

}  // namespace vdicom::detail
