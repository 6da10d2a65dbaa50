#include "image/decode_transforms.h"

#include "dataset/internals.h"
#include "platform/imgproc/imgproc.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kWindowCenter = 0x00281050u;
constexpr uint32_t kWindowWidth = 0x00281051u;
constexpr uint32_t kRescaleIntercept = 0x00281052u;
constexpr uint32_t kRescaleSlope = 0x00281053u;

// The value at the element's level, else at each enclosing level.
bool ReadDouble(VDicomDS &ds, _DICOMELEMENT *element, uint32_t tag, double *out) {
    for (_DICOMELEMENT *level = element; level; level = ds.GetParentElement(level)) {
        if (ds.FindGetValue(level, tag, out, 0, 1, DICOM_VALUE_DOUBLE) == 1) return true;
        if (!ds.GetParentElement(level)) break;
    }
    return ds.FindGetValue(nullptr, tag, out, 0, 1, DICOM_VALUE_DOUBLE) == 1;
}

}  // namespace

bool FirstWindow(VDicomDS &ds, _DICOMELEMENT *element, double *centre, double *width) {
    double c = 0, w = 0;
    if (!ReadDouble(ds, element, kWindowCenter, &c) || !ReadDouble(ds, element, kWindowWidth, &w) || w < 1) return false;
    *centre = c;
    *width = w;
    return true;
}

unsigned short ApplyDecodeModality(VDicomDS &ds, _DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, bool option10) {
    auto apply = reinterpret_cast<imgproc::ApplyLinearModalityLUTFn>(DataSetAccess::Libraries(ds).applyLinearModalityLUT);
    if (!apply) return DICOM_RESULT_IMAGE_PROCESSING_MISSING;
    double slope = 1, intercept = 0;
    const bool haveSlope = ReadDouble(ds, element, kRescaleSlope, &slope);
    const bool haveIntercept = ReadDouble(ds, element, kRescaleIntercept, &intercept);
    if (!haveSlope && !haveIntercept) return DICOM_RESULT_SUCCESS;
    if (!haveSlope || slope == 0) slope = 1;
    return apply(bitmap, intercept, slope, option10 ? 10 : 2) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_BAD_IMAGE;
}

unsigned short ApplyDecodeVoi(VDicomDS &ds, _DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, bool monochrome1) {
    auto apply = reinterpret_cast<imgproc::ApplyLinearVOILUTFn>(DataSetAccess::Libraries(ds).applyLinearVOILUT);
    if (!apply) return DICOM_RESULT_IMAGE_PROCESSING_MISSING;
    double centre = 0, width = 0;
    if (!FirstWindow(ds, element, &centre, &width)) {
        // No window: the value range (PS3.3 C.11.2.1.2 leaves it to the viewer).
        width = static_cast<double>(bitmap->maxValue) - bitmap->minValue + 1;
        centre = bitmap->minValue + width / 2;
        if (width < 2) width = 2;
    }
    return apply(bitmap, centre, width, monochrome1 ? imgproc::kVoiInvert : 0) ? DICOM_RESULT_SUCCESS
                                                                             : DICOM_RESULT_BAD_IMAGE;
}

unsigned short LoadDecodeOverlays(VDicomDS &, _DICOMELEMENT *, uint32_t, struct_VARO_Bitmap *) {
    return DICOM_RESULT_SUCCESS;
}

}  // namespace vdicom::detail
