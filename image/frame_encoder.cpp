#include "image/frame_encoder.h"

#include "vdicom/dataset.h"

namespace vdicom::detail {

unsigned short EncodeNativeFrame(const uint8_t *, size_t, const _DICOMNATIVEFRAME &, const EncodeOptions &,
                                 std::vector<uint8_t> &out) noexcept {
    out.clear();
    return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
}

}  // namespace vdicom::detail

static_assert(sizeof(_tagFILEJ2KOPTIONS) == DICOM_J2K_OPTIONS_SIZE, "the JPEG 2000 options are 35 words");
