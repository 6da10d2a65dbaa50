/*
 * Looks up an image's window centre and width, each by its own walk outward through the enclosing
 * levels, and hands them back only as a pair.
 */
#include "image/decode_transforms.h"

#include "dataset/internals.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kWindowCenter = 0x00281050u;
constexpr uint32_t kWindowWidth = 0x00281051u;

// The value at the element's level, else at each enclosing level.
bool ReadDouble(VDicomDS &ds, _DICOMELEMENT *element, uint32_t tag, double *out) {
    for (_DICOMELEMENT *level = element; level; level = ds.GetParentElement(level)) {
        if (ds.FindGetValue(level, tag, out, 0, 1, DICOM_VALUE_DOUBLE) == 1) return true;
        if (!ds.GetParentElement(level)) break;
    }
    // Reached at once when element is null, as the loop then has no level to visit.
    return ds.FindGetValue(nullptr, tag, out, 0, 1, DICOM_VALUE_DOUBLE) == 1;
}

}  // namespace

bool FirstWindow(VDicomDS &ds, _DICOMELEMENT *element, double *centre, double *width) {
    double c = 0, w = 0;
    // The centre may come from one level and the width from another.
    if (!ReadDouble(ds, element, kWindowCenter, &c) || !ReadDouble(ds, element, kWindowWidth, &w) || w < 1) return false;
    *centre = c;
    *width = w;
    return true;
}

}  // namespace vdicom::detail
