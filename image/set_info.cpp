// Deriving the image information record from a kernel bitmap, and writing
// the image pixel attributes it implies (PS3.3 C.7.6.3).
#include <cstring>

#include "image/image_info.h"

namespace vdicom::detail {
namespace {

// Turns a kernel bitmap's size, depth, flags and photometric code into an _IMAGEINFO record and,
// on request, into image pixel attributes at one level of a data set. SetInfoImage completes the
// record first and then writes from it, going back to the bitmap only for palette colours. The
// helpers above it replace or delete single elements at that level. Arguments are checked before
// anything is touched, but a write that fails returns at once and leaves the elements written
// before it in place.
constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');
constexpr unsigned short kSS = DICOM_VR_CODE('S', 'S');

// Does nothing when the tag is absent, so callers can list tags without testing for them first.
void DeleteAt(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag) {
    if (_DICOMELEMENT *found = ds.FindFirstElement(level, tag, 1)) ds.DeleteElement(found);
}

// The value is handed over as a 32-bit integer and no VR is chosen here; WriteXS is the one that
// forces a VR.
bool WriteUS(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag, uint32_t value) {
    const int32_t v = static_cast<int32_t>(value);
    return ds.FindSetValue(level, tag, &v, 1, DICOM_VALUE_LONG) != nullptr;
}

// Writes a US or SS value (the VR the pixel representation asks for, PS3.3
// C.7.6.3.1.4): the element is made anew with that VR.
bool WriteXS(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag, int32_t value, bool isSigned) {
    DeleteAt(ds, level, tag);
    _DICOMELEMENT *e = ds.InsertElement(level, 0, tag, isSigned ? kSS : kUS, 0, DICOM_APPEND);
    if (!e) return false;
    // The cast keeps the low 16 bits. An unsigned 40000 becomes the short -25536, the same bit
    // pattern, which reads as 40000 again under VR US.
    const short v = static_cast<short>(value);
    return ds.SetShortValue(e, &v, 1) != 0;
}

bool WriteNumber(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag, int32_t value) {
    return ds.FindSetValue(level, tag, &value, 1, DICOM_VALUE_LONG) != nullptr;
}

// Every element of the overlay groups 6000 to 601E (PS3.3 C.9.2) at a level.
void DeleteOverlayGroups(VDicomDS &ds, _DICOMELEMENT *level) {
    _DICOMELEMENT *e = ds.GetFirstElement(level, 1, 1);
    while (e) {
        const uint32_t group = e->tag >> 16;
        // The successor has to be fetched before the deletion, because e can no longer be used to
        // step on afterwards.
        _DICOMELEMENT *next = ds.GetNextElement(e, 1, 1);
        // Only even groups count as overlays; odd groups in this range are private and stay.
        if (group >= 0x6000 && group <= 0x601E && !(group & 1)) {
            ds.DeleteElement(e);
        }
        e = next;
    }
}

}  // namespace

unsigned short SetInfoImage(VDicomDS &ds, _DICOMELEMENT *element, _IMAGEINFO *info,
                            const struct_VARO_Bitmap *bitmap, uint32_t photometricCode, bool write, uint32_t flags) {
    if (!info || !bitmap) return DICOM_RESULT_NULL_STRUCT;
    if (bitmap->uStructSize != VARO_BITMAP_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    if (photometricCode > DICOM_PHOTOMETRIC_YBR_ICT) return DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC;
    if (bitmap->width < 1 || bitmap->height < 1) return DICOM_RESULT_BAD_PARAMETER;
    // Fields not assigned below rely on this zero, for example the palette entries of a grey image
    // or the smallest and largest values of a palette image.
    std::memset(info, 0, sizeof *info);
    const int32_t bpp = bitmap->bitsPerPixel;
    const bool oneBit = bpp == 1;
    info->rows = static_cast<uint32_t>(bitmap->height);
    info->columns = static_cast<uint32_t>(bitmap->width);
    info->xResolution = bitmap->xResolution > 0 ? static_cast<uint32_t>(bitmap->xResolution) : 0;
    info->yResolution = bitmap->yResolution > 0 ? static_cast<uint32_t>(bitmap->yResolution) : 0;
    info->bitsPerPixel = static_cast<uint32_t>(bpp);
    info->order = bpp == 16 ? 2 : bpp == 24 ? 1 : 0;
    info->viewPerspective = 1;
    info->photometricCode = photometricCode;
    std::strcpy(info->photometric, PhotometricText(photometricCode));
    const bool deep = bpp >= 9 && bpp <= 16;
    if (oneBit) {
        info->bitsAllocated = 1;
        info->samplesPerPixel = 1;
    } else if (bpp == 32) {
        // 32-bit grey values (modality results) keep their words.
        info->bitsAllocated = 32;
        info->samplesPerPixel = 1;
    } else {
        // Examples: 12 bits per pixel give 16 allocated and 1 sample, 24 give 8 allocated and 3
        // samples, and 4 give 8 allocated and 1 sample, since 4 / 8 is 0 and is raised to 1.
        info->bitsAllocated = bpp <= 8 ? 8 : deep ? 16 : 8;
        info->samplesPerPixel = deep ? 1 : static_cast<uint32_t>(bpp / 8 ? bpp / 8 : 1);
    }
    switch (photometricCode) {
        case DICOM_PHOTOMETRIC_MONOCHROME1: info->grey = 1; break;
        // With grey 0 a one-bit MONOCHROME2 image counts as palette below, which keeps it out of
        // the value range and window steps.
        case DICOM_PHOTOMETRIC_MONOCHROME2: info->grey = oneBit ? 0 : 1; break;
        case DICOM_PHOTOMETRIC_PALETTE_COLOR:
        case DICOM_PHOTOMETRIC_RGB:
        case DICOM_PHOTOMETRIC_ARGB:
        case DICOM_PHOTOMETRIC_CMYK: info->grey = 0; break;
        default: info->grey = info->samplesPerPixel == 3 ? 0 : 1; break;
    }
    if (deep || bpp == 32) {
        // A negative highBit or lowBit means not given and falls back to the full depth. With 16
        // bits per pixel, highBit 11 and lowBit -1, the result is 12 bits stored and high bit 11.
        const int32_t high = bitmap->highBit < 0 ? bpp - 1 : bitmap->highBit;
        const int32_t low = bitmap->lowBit < 0 ? 0 : bitmap->lowBit;
        info->bitsStored = static_cast<uint32_t>(high - low + 1);
        info->highBit = static_cast<uint32_t>(high);
    } else if (oneBit) {
        info->bitsStored = 1;
        info->highBit = 0;
    } else {
        info->bitsStored = 8;
        info->highBit = 7;
    }
    info->pixelRepresentation = !oneBit && (bitmap->flags & VARO_BITMAP_SIGNED) ? 1 : 0;
    // The 1 for depths below 24 does not stay in the data set: those depths never have 3 samples,
    // and the write step deletes the element unless there are 3.
    info->planarConfiguration = oneBit || bpp >= 24 ? 0 : 1;
    const bool palette = (bpp == 8 || oneBit) && !info->grey;
    if (palette && !oneBit) {
        info->redEntries = info->greenEntries = info->blueEntries = 256;
        info->redBits = info->greenBits = info->blueBits = 16;
        info->paletteEntries = 256;
    } else if (!palette) {
        // A maxValue of 0 is taken as no range given, and the largest value then comes from the
        // bits stored: 12 bits give 4095. From 31 bits on the constant is used, because the
        // shifted result would not fit a signed 32-bit value.
        info->smallestPresent = info->largestPresent = 1;
        if (deep || bpp == 32) {
            info->smallestValue = bitmap->minValue;
            info->largestValue = bitmap->maxValue;
            if (bitmap->maxValue == 0)
                info->largestValue = info->bitsStored >= 31 ? 0x7FFFFFFF : static_cast<int32_t>((1u << info->bitsStored) - 1);
        } else {
            info->smallestValue = 0;
            info->largestValue = 255;
        }
    }
    // One-bit rows are packed without padding between them, so 10 by 10 pixels take (100 + 7) / 8
    // = 13 bytes. Otherwise bits allocated are rounded up to whole bytes: 512 by 512 at 16 bits
    // gives 524288. The products are formed in 64 bits before narrowing.
    info->frameSize = oneBit ? static_cast<uint32_t>((static_cast<uint64_t>(info->rows) * info->columns + 7) / 8)
                             : static_cast<uint32_t>(static_cast<uint64_t>((info->bitsAllocated - 1) / 8 + 1) *
                                                     info->samplesPerPixel * info->rows * info->columns);
    if (!write) return DICOM_RESULT_SUCCESS;

    _DICOMELEMENT *level = element;
    bool ok = WriteUS(ds, level, 0x00280101u, info->bitsStored) && WriteUS(ds, level, 0x00280100u, info->bitsAllocated) &&
              WriteUS(ds, level, 0x00280102u, info->highBit) &&
              WriteUS(ds, level, 0x00280103u, info->pixelRepresentation) && WriteUS(ds, level, 0x00280010u, info->rows) &&
              WriteUS(ds, level, 0x00280011u, info->columns) &&
              WriteUS(ds, level, 0x00280002u, info->samplesPerPixel) &&
              WriteUS(ds, level, 0x00280006u, info->planarConfiguration);
    if (!ok) return DICOM_RESULT_WRITE_FAILED;
    // PS3.3 C.7.6.3.1.3: Planar Configuration only for colour-by-plane data.
    if (info->samplesPerPixel != 3) DeleteAt(ds, level, 0x00280006u);
    if (!ds.FindSetValue(level, 0x00280004u, info->photometric, static_cast<uint32_t>(std::strlen(info->photometric)),
                         DICOM_VALUE_CHAR))
        return DICOM_RESULT_WRITE_FAILED;
    if (oneBit) {
        // Value range, rescale, window, palette and LUT elements left from an earlier image would
        // not describe one-bit pixels. They go before the flag test below, so the flag does not
        // keep them.
        static const uint32_t kGone[] = {0x00280106u, 0x00280107u, 0x00281052u, 0x00281053u, 0x00281054u, 0x00283000u,
                                         0x00281101u, 0x00281102u, 0x00281103u, 0x00281199u, 0x00281201u, 0x00281202u,
                                         0x00281203u, 0x00281221u, 0x00281222u, 0x00281223u, 0x00281050u, 0x00281051u,
                                         0x00281055u, 0x00283010u};
        for (uint32_t tag : kGone) DeleteAt(ds, level, tag);
        DeleteOverlayGroups(ds, level);
    }
    // This flag ends the work after the basic attributes: palettes, value range and window already
    // at the level are then kept for images that are not one-bit.
    if (flags & 0x20000000u) return DICOM_RESULT_SUCCESS;
    if (palette && !oneBit) {
        for (uint32_t c = 0; c < 3; ++c) {
            // 256 entries, first mapped pixel value 0, 16 bits per entry; this must agree with the
            // 256 shorts per channel written below.
            const int32_t descriptor[3] = {256, 0, 16};
            if (!ds.FindSetValue(level, 0x00281101u + c, descriptor, 3, DICOM_VALUE_LONG)) return DICOM_RESULT_WRITE_FAILED;
        }
        short data[3][256] = {};
        for (uint32_t i = 0; i < 256; ++i) {
            // Entries beyond the bitmap's palette, or all of them when it has none, become black,
            // so the tables always have full length.
            const VARO_RGBQUAD colour = bitmap->palette && i < bitmap->paletteEntries ? bitmap->palette[i] : VARO_RGBQUAD{};
            // Scales 0..255 to 0..65535, a factor of 257: 128 becomes 32896 and 255 becomes 65535.
            // The short holds the bit pattern, so the upper half appears negative here.
            data[0][i] = static_cast<short>(colour.red * 65535 / 255);
            data[1][i] = static_cast<short>(colour.green * 65535 / 255);
            data[2][i] = static_cast<short>(colour.blue * 65535 / 255);
        }
        for (uint32_t c = 0; c < 3; ++c)
            if (!ds.FindSetValue(level, 0x00281201u + c, data[c], 256, DICOM_VALUE_SHORT)) return DICOM_RESULT_WRITE_FAILED;
        DeleteAt(ds, level, 0x00280106u);
        DeleteAt(ds, level, 0x00280107u);
    } else if (!palette) {
        const bool isSigned = info->pixelRepresentation == 1;
        if (!WriteXS(ds, level, 0x00280106u, info->smallestValue, isSigned) ||
            !WriteXS(ds, level, 0x00280107u, info->largestValue, isSigned))
            return DICOM_RESULT_WRITE_FAILED;
        // A range of -1024..3071 gives centre 1023 and width 4095. The sum and difference are
        // formed in 64 bits because two 32-bit extremes could overflow.
        const int64_t centre = (static_cast<int64_t>(info->largestValue) + info->smallestValue) / 2;
        int64_t width = static_cast<int64_t>(info->largestValue) - info->smallestValue;
        // PS3.3 C.11.2.1.2: a window narrower than 1 is invalid.
        if (width < 1) width = 1;
        if (!WriteNumber(ds, level, 0x00281050u, static_cast<int32_t>(centre)) ||
            !WriteNumber(ds, level, 0x00281051u, static_cast<int32_t>(width)))
            return DICOM_RESULT_WRITE_FAILED;
        // The window just written is in stored values, so an old rescale would shift its meaning,
        // and palette tables do not belong to a grey or true colour image.
        static const uint32_t kGone[] = {0x00281052u, 0x00281053u, 0x00281101u, 0x00281102u, 0x00281103u,
                                         0x00281201u, 0x00281202u, 0x00281203u, 0x00281199u};
        for (uint32_t tag : kGone) DeleteAt(ds, level, tag);
    }
    return DICOM_RESULT_SUCCESS;
}

}  // namespace vdicom::detail
