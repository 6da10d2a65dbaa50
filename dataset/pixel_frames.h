// The image side of conformance checking: how many frames a Pixel Data
// element holds and how many of them cannot be described as an image
// (PS3.3 C.7.6.3, PS3.5 A.4). Conformance (the 0x80 problem bit) and
// IsBadPixelData ask only this function.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"

namespace vdicom::detail {

struct PixelFrames {
    uint32_t frames;  // at least 1
    uint32_t bad;     // at most frames
};

// Surveys the frames of a Pixel Data element of the set. A frame is bad
// when its image description fails or the element holding it has no value.
PixelFrames SurveyPixelFrames(VDicomDS &ds, _DICOMELEMENT *pixelData) noexcept;

}  // namespace vdicom::detail
