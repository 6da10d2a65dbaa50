// The modality and VOI transformations applied to decoded grey bitmaps
// through the image processing module, and overlays moved between a data
// set and a bitmap's overlay slots.
#include "image/transforms.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dataset/internals.h"
#include "image/lut_values.h"
#include "platform/imgproc/imgproc.h"
#include "platform/kernel/bitmap.h"

namespace vdicom::detail {
namespace {

namespace ip = vdicom::imgproc;
namespace k = vdicom::kernel;

// Data set attributes are read, turned into the records the image processing module or the kernel
// expects, and applied to the caller's bitmap in place. ApplyModalityTransform comes before
// ApplyVOITransform, which takes its fallback window from the bitmap's minValue and maxValue. The
// two overlay functions are counterparts: one appends slots to the bitmap, the other rebuilds the
// data set's overlays from the slots. They copy attributes between the data set's record and the
// kernel's byte for byte, so both records must keep the same layout.
constexpr uint32_t kVOILUTFunction = 0x00281056u;

// Both the size the caller passes and the size stored in the record must match, so that a record
// of another layout is refused before its other fields are read.
unsigned short CheckBitmap(const struct_VARO_Bitmap *bitmap, uint32_t size, const _IMAGEINFO *info) {
    if (!bitmap || !info) return DICOM_RESULT_NULL_STRUCT;
    if (size != VARO_BITMAP_SIZE || bitmap->uStructSize != VARO_BITMAP_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    return DICOM_RESULT_SUCCESS;
}

// The LUT data of a descriptor with room to spare, as the module reads it.
unsigned short LutBuffer(std::vector<uint16_t> &buffer, const DICOMLUTDESCRIPTOR &d) {
    try {
        // Four zeroed words follow the table: 4096 entries give a buffer of 4100. Callers pass the
        // whole buffer size as the room available.
        buffer.assign(size_t(d.entries) + 4, 0);
    } catch (const std::bad_alloc &) {
        // Turned into a result code here so that a failed allocation does not leave the callers as
        // an exception.
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

// Returns option bits to be combined with the inversion bit. An absent, empty or other value gives
// 0, the module's plain linear window.
int VoiFunction(VDicomDS &ds) {
    // Room for the 16 characters a code string may have, plus the terminator.
    char text[17] = {};
    ReadText(ds, FindIn(ds, nullptr, kVOILUTFunction), 0, text, sizeof text);
    if (!std::strcmp(text, "LINEAR_EXACT")) return ip::kVoiLinearExact;
    if (!std::strcmp(text, "SIGMOID")) return ip::kVoiSigmoid;
    return 0;
}

}  // namespace

unsigned short ApplyModalityTransform(VDicomDS &ds, struct_VARO_Bitmap *bitmap, uint32_t size,
                                      const _IMAGEINFO *info, int32_t minimum, int32_t maximum, bool clamp16) {
    const auto &lib = DataSetAccess::Libraries(ds);
    // Both entry points are required up front, even though a data set uses only one of them.
    if (!lib.applyModalityLUT || !lib.applyLinearModalityLUT) return DICOM_RESULT_IMAGE_PROCESSING_MISSING;
    if (unsigned short r = CheckBitmap(bitmap, size, info)) return r;
    DICOMMLUTATTRIBS a;
    const unsigned short r = ds.GetModalityLUTAttributes(&a, sizeof a, 0);
    // A rescale of slope 1 and intercept 0 changes no value, so it is treated like no
    // transformation: pixels stay as they are and only the range found while decoding is recorded
    // for the VOI step.
    if (r == DICOM_RESULT_MODALITY_LUT_MISSING || (a.rescaleFlag && !r && a.intercept == 0 && a.slope == 1)) {
        bitmap->minValue = minimum;
        bitmap->maxValue = maximum;
        return DICOM_RESULT_SUCCESS;
    }
    if (r) return r;
    if (a.rescaleFlag) {
        auto apply = reinterpret_cast<ip::ApplyLinearModalityLUTFn>(lib.applyLinearModalityLUT);
        // clamp16 matters only for a rescale; the table path below does not use it.
        const int option = ip::kModalityUpdate | (clamp16 ? ip::kModality16Bits : 0);
        return apply(bitmap, a.intercept, a.slope, option) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_CONVERSION_FAILED;
    }
    std::vector<uint16_t> data;
    if (unsigned short b = LutBuffer(data, a.descriptor)) return b;
    if (unsigned short g = ds.GetModalityLUTData(data.data(), static_cast<uint32_t>(data.size()), 0)) return g;
    auto apply = reinterpret_cast<ip::ApplyModalityLUTFn>(lib.applyModalityLUT);
    return apply(bitmap, data.data(), &a.descriptor, ip::kModalityUpdate) ? DICOM_RESULT_SUCCESS
                                                                          : DICOM_RESULT_CONVERSION_FAILED;
}

unsigned short ApplyVOITransform(VDicomDS &ds, struct_VARO_Bitmap *bitmap, uint32_t size, const _IMAGEINFO *info,
                                 VoiChoice choice) {
    const auto &lib = DataSetAccess::Libraries(ds);
    if (!lib.applyVOILUT || !lib.applyLinearVOILUT) return DICOM_RESULT_IMAGE_PROCESSING_MISSING;
    if (unsigned short r = CheckBitmap(bitmap, size, info)) return r;
    if (info->photometricCode != DICOM_PHOTOMETRIC_MONOCHROME1 && info->photometricCode != DICOM_PHOTOMETRIC_MONOCHROME2)
        return DICOM_RESULT_BAD_PARAMETER;
    // PS3.3 C.7.6.3.1.2: MONOCHROME1 shows the lowest value white.
    const int invert = info->photometricCode == DICOM_PHOTOMETRIC_MONOCHROME1 ? ip::kVoiInvert : 0;
    auto linear = reinterpret_cast<ip::ApplyLinearVOILUTFn>(lib.applyLinearVOILUT);
    auto table = reinterpret_cast<ip::ApplyVOILUTFn>(lib.applyVOILUT);
    auto done = [](int ok) { return ok ? DICOM_RESULT_SUCCESS : DICOM_RESULT_CONVERSION_FAILED; };
    // Both counts start at 0 and the results of the calls are not examined, so without a usable
    // count the default choice ends at the bitmap's own range.
    uint32_t windows = 0, luts = 0;
    ds.GetWindowCount(&windows);
    ds.GetVOILUTCount(&luts);
    VoiChoice::Kind kind = choice.kind;
    if (kind == VoiChoice::kDefault) kind = windows ? VoiChoice::kWindow : luts ? VoiChoice::kLUT : VoiChoice::kMinMax;
    // Taken from the caller's choice, not from the resolved kind. A default that lands on an
    // unreadable window returns success with the bitmap unchanged and does not go on to try a LUT.
    const bool quiet = choice.kind == VoiChoice::kDefault;
    if (kind == VoiChoice::kWindow) {
        DICOMWINDOWATTRIBS w;
        if (unsigned short r = ds.GetWindow(choice.index, &w, sizeof w, 0)) return quiet ? DICOM_RESULT_SUCCESS : r;
        // A flat bitmap still needs a range for its display LUT.
        if (bitmap->minValue == 0 && bitmap->maxValue == 0) bitmap->maxValue = 1;
        else if (bitmap->minValue == bitmap->maxValue && bitmap->maxValue > 0) bitmap->minValue = bitmap->maxValue - 1;
        // By now a flat range has been widened, 0..0 to 0..1 and 500..500 to 499..500. Only this
        // path adds the VOI LUT Function to the options.
        return done(linear(bitmap, w.centre, w.width, invert | VoiFunction(ds)));
    }
    if (kind == VoiChoice::kLUT) {
        DICOMVOILUTATTRIBS v;
        if (unsigned short r = ds.GetVOILUT(choice.index, &v, sizeof v, 0)) return quiet ? DICOM_RESULT_SUCCESS : r;
        std::vector<uint16_t> data;
        if (unsigned short r = LutBuffer(data, v.descriptor)) return r;
        if (unsigned short r = ds.GetVOILUTData(choice.index, data.data(), static_cast<uint32_t>(data.size()), 0))
            return quiet ? DICOM_RESULT_SUCCESS : r;
        return done(table(bitmap, data.data(), &v.descriptor, invert));
    }
    // Halved in integers, as SetInfoImage does for the window it writes: 0..4095 gives centre 2047
    // and width 4095. The 64-bit sum cannot overflow.
    const double centre = (int64_t(bitmap->minValue) + bitmap->maxValue) / 2;
    double width = double(int64_t(bitmap->maxValue) - bitmap->minValue);
    if (width < 1) width = 1;
    return done(linear(bitmap, centre, width, invert));
}

unsigned short LoadOverlays(VDicomDS &ds, struct_VARO_Bitmap *bitmap, uint32_t size, uint32_t imageFrame) {
    if (!bitmap) return DICOM_RESULT_NULL_STRUCT;
    if (size != VARO_BITMAP_SIZE || bitmap->uStructSize != VARO_BITMAP_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    uint32_t count = 0;
    ds.GetOverlayCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
        OVERLAYATTRIBUTES a;
        uint32_t plane = 0;
        // An overlay whose attributes cannot be read is passed over rather than failing the whole
        // load.
        if (ds.GetOverlayAttributes(i, &a, sizeof a, nullptr, &plane, 0) || !plane) continue;
        k::OverlayAttributes slot;
        // The memcpy calls below need records of equal size; this stops the build if one of them
        // grows.
        static_assert(sizeof slot == sizeof a);
        a.colour = 0xFFFFFF;
        a.flags |= 0x1 | 0x2;
        // Counted anew on each pass, so overlays are appended after slots already present and a
        // skipped overlay leaves no gap.
        const uint32_t s = k::OverlayCount(bitmap);
        if (a.flags & DICOM_OVERLAY_IN_PIXEL_BITS) {
            std::memcpy(&slot, &a, sizeof slot);
            if (k::SetOverlayAttributes(bitmap, s, &slot, k::kOverlayAll) != VARO_OK ||
                k::UpdateOverlayBits(bitmap, s, 2) != VARO_OK)
                return DICOM_RESULT_NO_MEMORY;
            // The slot's bits have been taken out of the pixels by now. If the flag stayed set,
            // SaveOverlays would call UpdateOverlayBits for this slot again.
            slot.flags &= ~k::kOverlayInPixelBits;
            slot.bitPosition = 0;
            if (k::SetOverlayAttributes(bitmap, s, &slot, k::kOverlayFlags | k::kOverlayBitPosition) != VARO_OK)
                return DICOM_RESULT_NO_MEMORY;
            continue;
        }
        uint32_t frame = 0;
        // Translates the image frame into the overlay's own frame number; an overlay with no plane
        // for this image frame is skipped.
        if (ds.GetOverlayFrameOfImage(i, imageFrame, &frame)) continue;
        struct_VARO_Bitmap plane1;
        if (unsigned short r = ReadOverlayFrame(ds, i, frame, &plane1)) return r;
        std::memcpy(&slot, &a, sizeof slot);
        if (k::SetOverlayAttributes(bitmap, s, &slot, k::kOverlayAll & ~k::kOverlayBitPosition) != VARO_OK ||
            k::SetOverlayBitmap(bitmap, s, &plane1) != VARO_OK) {
            // When either call is refused, plane1 still belongs to this function and is freed
            // here; after success it is not freed here.
            VARO_FreeBitmap(&plane1);
            return DICOM_RESULT_NO_MEMORY;
        }
    }
    return DICOM_RESULT_SUCCESS;
}

unsigned short SaveOverlays(VDicomDS &ds, struct_VARO_Bitmap *bitmap) {
    if (!bitmap) return DICOM_RESULT_NULL_STRUCT;
    const uint32_t slots = k::OverlayCount(bitmap);
    if (!slots) return DICOM_RESULT_SUCCESS;
    // Comes after the test for empty slots and before the first write, so old groups beyond the
    // new slot count do not survive. An error further down returns with only the overlays written
    // so far.
    DeleteAllOverlays(ds);
    for (uint32_t s = 0; s < slots && s < 16; ++s) {
        k::OverlayAttributes slot;
        // The mask below leaves out the colour, so clearing gives that field a defined value when
        // the slot is copied into the data set's record.
        std::memset(&slot, 0, sizeof slot);
        slot.uStructSize = sizeof slot;
        if (k::GetOverlayAttributes(bitmap, s, &slot, k::kOverlayAll & ~k::kOverlayColour) != VARO_OK)
            return DICOM_RESULT_BAD_PARAMETER;
        // Has to run before the plane is fetched, since the plane is what gets written as Overlay
        // Data.
        if ((slot.flags & k::kOverlayInPixelBits) && k::UpdateOverlayBits(bitmap, s, 1) != VARO_OK)
            return DICOM_RESULT_BAD_PARAMETER;
        struct_VARO_Bitmap *plane = k::GetOverlayBitmap(bitmap, s);
        if (!plane) return DICOM_RESULT_BAD_PARAMETER;
        plane->flags |= VARO_BITMAP_OVERLAY;
        OVERLAYATTRIBUTES a;
        std::memcpy(&a, &slot, sizeof a);
        a.uStructSize = DICOM_OVERLAY_ATTRIBUTES_SIZE;
        // Written back as Overlay Data: unused pixel bits are retired
        // (PS3.5 8.1.2).
        a.flags &= ~DICOM_OVERLAY_IN_PIXEL_BITS;
        a.frames = 1;
        // The size comes from the plane itself, not from the slot's attributes, so the attributes
        // match the bitmap written after them.
        a.rows = static_cast<uint16_t>(plane->height);
        a.columns = static_cast<uint16_t>(plane->width);
        if (unsigned short r = ds.SetOverlayAttributes(s, &a, 0)) return r;
        if (unsigned short r = ds.SetOverlayBitmap(s, plane, 0)) return r;
    }
    return DICOM_RESULT_SUCCESS;
}

}  // namespace vdicom::detail
