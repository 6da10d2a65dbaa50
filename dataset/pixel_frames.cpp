// Placeholder until image attributes exist: each Pixel Data element counts
// the frames its set declares and none of them as bad, so conformance
// reports no 0x80 problem and IsBadPixelData finds no bad frame.
#include "dataset/pixel_frames.h"

namespace vdicom::detail {

PixelFrames SurveyPixelFrames(VDicomDS &ds, _DICOMELEMENT *pixelData) noexcept {
    (void)pixelData;
    int32_t declared = 0;
    // PS3.3 C.7.6.6: Number of Frames, 1 when absent.
    if (ds.FindGetValue(nullptr, 0x00280008u, &declared, 0, 1, DICOM_VALUE_LONG) != 1 || declared < 1) declared = 1;
    return PixelFrames{static_cast<uint32_t>(declared), 0};
}

}  // namespace vdicom::detail
