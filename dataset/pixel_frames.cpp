// The conformance view of a Pixel Data element's frames, from the image
// information record: frames it should hold and those that are no image.
#include "dataset/pixel_frames.h"

#include <new>
#include <vector>

#include "image/image_info.h"

namespace vdicom::detail {

PixelFrames SurveyPixelFrames(VDicomDS &ds, _DICOMELEMENT *pixelData) noexcept {
    int32_t declared = 0;
    // PS3.3 C.7.6.6: Number of Frames, 1 when absent.
    if (ds.FindGetValue(pixelData, 0x00280008u, &declared, 0, 1, DICOM_VALUE_LONG) != 1 || declared < 1) declared = 1;
    _IMAGEINFO info;
    const unsigned short result = ReadInfoImage(ds, pixelData, 0, false, &info);
    FreeInfoImage(&info);
    uint32_t frames = info.frames > static_cast<uint32_t>(declared) ? info.frames : static_cast<uint32_t>(declared);
    // A description that fails makes every frame bad; so does an element
    // whose frames cannot be located.
    if (result != DICOM_RESULT_SUCCESS && !(result == DICOM_RESULT_BAD_IMAGE && info.frameSize && !info.frames))
        return PixelFrames{frames, frames};
    uint32_t bad = info.frames < frames ? frames - info.frames : 0;
    try {
        if (pixelData->length == DICOM_UNDEFINED_LENGTH) {
            std::vector<FrameSpan> spans;
            FrameSource source;
            if (LocateEncapsulatedFrames(ds, pixelData, info.compression, spans, &source)) return PixelFrames{frames, frames};
            for (const FrameSpan &span : spans) {
                uint64_t bytes = 0;
                _DICOMELEMENT *item = span.first;
                for (uint32_t i = 0; i < span.items && item; ++i, item = ds.GetNextElement(item, 1, 1)) bytes += item->length;
                if (!bytes) ++bad;
            }
        }
    } catch (const std::bad_alloc &) {
        return PixelFrames{frames, frames};
    }
    return PixelFrames{frames, bad > frames ? frames : bad};
}

}  // namespace vdicom::detail
