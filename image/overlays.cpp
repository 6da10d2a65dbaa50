// Overlay planes of the repeating groups 6000 .. 601E (PS3.3 C.9.2, C.9.3):
// their attributes, activation layers and planes as one-bit bitmaps.
#include <cstring>
#include <new>
#include <vector>

#include "image/lut_values.h"
#include "image/transforms.h"

using namespace vdicom::detail;

namespace {

constexpr unsigned short kVrSS = DICOM_VR_CODE('S', 'S');
constexpr unsigned short kVrCS = DICOM_VR_CODE('C', 'S');
constexpr unsigned short kVrLO = DICOM_VR_CODE('L', 'O');
constexpr unsigned short kVrIS = DICOM_VR_CODE('I', 'S');
constexpr unsigned short kVrDS = DICOM_VR_CODE('D', 'S');

// Element numbers only; Tag() adds the group, so one constant serves all sixteen overlay groups.
constexpr uint16_t kRows = 0x0010, kColumns = 0x0011, kPlanes = 0x0012, kFrames = 0x0015, kDescription = 0x0022,
                   kType = 0x0040, kSubtype = 0x0045, kOrigin = 0x0050, kFrameOrigin = 0x0051, kPlaneOrigin = 0x0052,
                   kOverlayBits = 0x0100, kBitPosition = 0x0102, kActivation = 0x1001, kRoiArea = 0x1301,
                   kRoiMean = 0x1302, kRoiDeviation = 0x1303, kLabel = 0x1500, kData = 0x3000;
// Group indexes run from 0 to 15 and stand for the even groups, so index 15 is group 601E.
constexpr uint32_t kGroups = 16;

// Turns a group index into a full tag. Index 3 with element 3000 gives 0x6000 + 6 = 0x6006 in the
// high half, hence 60063000. The index must be below kGroups, otherwise the tag leaves the overlay
// range.
uint32_t Tag(uint32_t group, uint16_t element) { return ((0x6000u + 2 * group) << 16) | element; }

// The null parent restricts the search to the top level of the data set, so overlay elements
// inside sequence items are not found.
_DICOMELEMENT *Top(VDicomDS &ds, uint32_t group, uint16_t element) {
    return FindIn(ds, nullptr, Tag(group, element));
}

// One entry of the overlay list. Two numberings are in use: the getters and DeleteOverlay take an
// index, the position in this list, while the setters take the group index 0 to 15 itself. With
// groups 6000 and 6004 present, the second overlay has index 1 but group 2.
struct Overlay {
    uint32_t group;
    bool plane;  // rows and columns present; else activation-only
};

// PS3.3 C.9.2: an overlay needs both Overlay Rows and Overlay Columns; a
// group with an activation layer only still names a layer of the display.
std::vector<Overlay> Overlays(VDicomDS &ds) {
    // The list is rebuilt from the data set on every call, in ascending group order and without
    // gaps. An index therefore holds only until an overlay is added or removed below it.
    std::vector<Overlay> out;
    for (uint32_t g = 0; g < kGroups; ++g) {
        // Only the presence of the two elements counts here; their values are read later, so a
        // plane can still turn out to have zero rows or columns.
        const bool plane = Top(ds, g, kRows) && Top(ds, g, kColumns);
        if (plane || Top(ds, g, kActivation)) out.push_back({g, plane});
    }
    return out;
}

// True only if exactly one value was read at the given position. Callers preset *out with the
// default they want for an absent value.
bool ReadLong(VDicomDS &ds, uint32_t group, uint16_t element, int32_t *out, uint32_t index = 0) {
    return ds.FindGetValue(nullptr, Tag(group, element), out, index, 1, DICOM_VALUE_LONG) == 1;
}

bool ReadDouble(VDicomDS &ds, uint32_t group, uint16_t element, double *out) {
    return ds.FindGetValue(nullptr, Tag(group, element), out, 0, 1, DICOM_VALUE_DOUBLE) == 1;
}

void ReadTextOf(VDicomDS &ds, uint32_t group, uint16_t element, char *out, uint32_t size) {
    ReadText(ds, Top(ds, group, element), 0, out, size);
}

// Finds the element or creates it, and makes sure it has the wanted VR. An element with another VR
// is deleted with its value and inserted anew, so a caller that still needs the old value must
// read it first. Null means that the insertion failed; the Put functions check for that.
_DICOMELEMENT *Element(VDicomDS &ds, uint32_t group, uint16_t element, unsigned short vr) {
    _DICOMELEMENT *e = Top(ds, group, element);
    if (e && e->vr != vr) {
        ds.DeleteElement(e);
        e = nullptr;
    }
    return e ? e : ds.InsertElement(nullptr, 0, Tag(group, element), vr, 0, DICOM_APPEND);
}

bool PutShorts(VDicomDS &ds, uint32_t group, uint16_t element, unsigned short vr, const short *v, uint32_t n) {
    _DICOMELEMENT *e = Element(ds, group, element, vr);
    return e && ds.SetShortValue(e, v, n);
}

// The size passed in is that of the source field. The smaller of it and the local buffer bounds
// the copy, so neither array is overrun.
bool PutText(VDicomDS &ds, uint32_t group, uint16_t element, unsigned short vr, const char *text, size_t size) {
    char copy[66];
    CopyText(copy, text, size < sizeof copy ? size : sizeof copy);
    _DICOMELEMENT *e = Element(ds, group, element, vr);
    return e && ds.SetStringValue(e, copy, 1);
}

bool PutLong(VDicomDS &ds, uint32_t group, uint16_t element, int32_t v) {
    _DICOMELEMENT *e = Element(ds, group, element, kVrIS);
    return e && ds.SetLongValue(e, &v, 1);
}

bool PutDouble(VDicomDS &ds, uint32_t group, uint16_t element, double v) {
    _DICOMELEMENT *e = Element(ds, group, element, kVrDS);
    return e && ds.SetDoubleValue(e, &v, 1);
}

// The overlay (with a plane) whose group is group, or -1.
int OverlayOfGroup(VDicomDS &ds, uint32_t group) {
    // Bridges the two numberings: setters receive a group but need an index to call
    // GetOverlayAttributes. A group with only an activation layer gives -1 as well, because it has
    // no rows and columns to which a bitmap could be matched.
    std::vector<Overlay> all = Overlays(ds);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].group == group) return all[i].plane ? static_cast<int>(i) : -1;
    return -1;
}

// Packs a one-bit bitmap into the bits of frame of an overlay's data.
unsigned short StoreFrame(VDicomDS &ds, uint32_t group, const OVERLAYATTRIBUTES &a, const struct_VARO_Bitmap *bitmap,
                          uint32_t frame) {
    // The bitmap must match the stored attributes exactly: nothing is scaled or clipped, as a
    // different width would shift each following pixel in the unpadded bit stream.
    if (!bitmap || bitmap->uStructSize != VARO_BITMAP_SIZE || bitmap->bitsPerPixel != 1 ||
        !(bitmap->flags & VARO_BITMAP_OVERLAY) || bitmap->width != a.columns || bitmap->height != a.rows)
        return DICOM_RESULT_BAD_PARAMETER;
    // Computed in 64 bits, since rows times columns alone can come close to 2^32 before the frame
    // count multiplies it.
    const uint64_t pixels = uint64_t(a.rows) * a.columns;
    const uint64_t frames = a.frames ? a.frames : 1;
    // Rounds the bits of all frames up to bytes and then to an even length, as DICOM values need.
    // One frame of 4 by 5 pixels has 20 bits: (20 + 7) / 8 = 3 bytes, and (3 + 1) & ~1 = 4.
    const uint64_t bytes = ((frames * pixels + 7) / 8 + 1) & ~uint64_t(1);
    // The value length is a 32-bit field in which FFFFFFFF means undefined length, so larger data
    // cannot be stored.
    if (bytes > 0xFFFFFFF0u) return DICOM_RESULT_BAD_PARAMETER;
    // A palette of white then black marks set bits with black: they are
    // the overlay's background, so the bits are inverted.
    bool invert = false;
    if (bitmap->palette && bitmap->paletteEntries >= 2) {
        const VARO_RGBQUAD &p0 = bitmap->palette[0], &p1 = bitmap->palette[1];
        invert = p0.red == 255 && p0.green == 255 && p0.blue == 255 && p1.red == 0 && p1.green == 0 && p1.blue == 0;
    }
    std::vector<uint8_t> data, row;
    try {
        data.assign(bytes, 0);
        row.assign(static_cast<size_t>(bitmap->bytesPerLine), 0);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    // The whole value is rewritten below, so the old one is loaded first to preserve the other
    // frames. If it is shorter than needed, the missing tail stays zero; if it is longer, the
    // excess is dropped.
    _DICOMELEMENT *e = Top(ds, group, kData);
    if (e && e->length != DICOM_UNDEFINED_LENGTH && e->length) {
        const uint32_t keep = e->length < bytes ? e->length : static_cast<uint32_t>(bytes);
        if (!ds.GetBinaryValue(e, data.data(), 0, keep)) return DICOM_RESULT_READ_FAILED;
    }
    // PS3.5 8.1.2: bits run on across rows and frames without padding.
    uint64_t bit = frame * pixels;
    // Overlay data runs from the top row down. Any view perspective other than 1 is taken as
    // bottom-up, so row 0 of the overlay then comes from the last row of the bitmap.
    const bool bottomUp = bitmap->viewPerspective != 1;
    for (int32_t r = 0; r < bitmap->height; ++r) {
        const int32_t source = bottomUp ? bitmap->height - 1 - r : r;
        if (VARO_GetBitmapRow(bitmap, row.data(), source, bitmap->bytesPerLine) <= 0) return DICOM_RESULT_BAD_IMAGE;
        for (int32_t c = 0; c < bitmap->width; ++c, ++bit) {
            // The bit order differs between the two sides: bitmap rows keep the leftmost pixel in
            // the highest bit, overlay data keeps the first pixel in the lowest. Column 10 is read
            // from bit 5 of row byte 1; as stream bit 10 it goes to bit 2 of data byte 1.
            const bool set = ((row[size_t(c) >> 3] >> (7 - (c & 7))) & 1) != invert;
            const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
            // Clear pixels have to be written too, because the buffer may hold an earlier version
            // of this frame.
            if (set) data[bit >> 3] |= mask;
            else data[bit >> 3] &= static_cast<uint8_t>(~mask);
        }
    }
    // First change to the data set: a failure in the steps above leaves the stored overlay as it
    // was. Element() may drop an element of another VR here, which loses nothing because its value
    // is already merged into the buffer.
    e = Element(ds, group, kData, kVrOW);
    if (!e || !ds.SetBinaryValue(e, data.data(), static_cast<uint32_t>(bytes))) return DICOM_RESULT_WRITE_FAILED;
    // Overlay Data holds one bit per pixel (PS3.3 C.9.2.1.1).
    const short one = 1, zero = 0;
    // These two replace the values of an overlay that was described as lying in the pixel bits.
    // GetOverlayAttributes stops reporting it as such once Overlay Data exists.
    if (!PutShorts(ds, group, kOverlayBits, kVrUS, &one, 1) || !PutShorts(ds, group, kBitPosition, kVrUS, &zero, 1))
        return DICOM_RESULT_WRITE_FAILED;
    return DICOM_RESULT_SUCCESS;
}

}  // namespace

namespace vdicom::detail {

// Deletes index 0 each time because the remaining overlays move down by one. Sixteen rounds cover
// the largest possible number; once the list is empty, DeleteOverlay returns success without doing
// anything.
void DeleteAllOverlays(VDicomDS &ds) {
    for (uint32_t i = 0; i < kGroups; ++i) ds.DeleteOverlay(0, 0);
}

// Unpacks one zero-based frame into a newly allocated top-down one-bit bitmap. On success the
// caller owns the bitmap and has to free it; on failure there is nothing to free.
unsigned short ReadOverlayFrame(VDicomDS &ds, uint32_t index, uint32_t frame, struct_VARO_Bitmap *bitmap) {
    OVERLAYATTRIBUTES a;
    uint32_t plane = 0;
    int offset = 0;
    if (!bitmap) return DICOM_RESULT_BAD_PARAMETER;
    if (unsigned short r = ds.GetOverlayAttributes(index, &a, sizeof a, &offset, &plane, 0)) return r;
    // An overlay with only an activation layer has no plane, and one kept in the pixel bits has no
    // Overlay Data element to read.
    if (!plane || (a.flags & DICOM_OVERLAY_IN_PIXEL_BITS)) return DICOM_RESULT_OVERLAY_DATA_MISSING;
    // GetOverlayAttributes reports at least one frame for a plane, so frame 0 passes this check
    // for single-frame overlays too.
    if (frame >= a.frames) return DICOM_RESULT_BAD_PARAMETER;
    if (!a.rows || !a.columns) return DICOM_RESULT_BAD_VALUE;
    // The offset is the distance from group 6000, twice the group index: offset 6 means index 3.
    const uint32_t group = static_cast<uint32_t>(offset) / 2;
    _DICOMELEMENT *e = Top(ds, group, kData);
    const uint64_t pixels = uint64_t(a.rows) * a.columns;
    const uint64_t first = frame * pixels, end = first + pixels;
    // Nothing is read past the value: a short Overlay Data has no plane
    // for this frame.
    if (!e || e->length == DICOM_UNDEFINED_LENGTH || uint64_t(e->length) * 8 < end)
        return DICOM_RESULT_OVERLAY_DATA_MISSING;
    // Only the bytes touched by this frame are read. For frame 2 of 3 by 3 pixels, bits 18 to 26
    // lie in bytes 2 and 3, so from is 2 and to is 4. The length check above also guarantees that
    // both fit in 32 bits.
    const uint32_t from = static_cast<uint32_t>(first / 8), to = static_cast<uint32_t>((end + 7) / 8);
    std::vector<uint8_t> bytes, row;
    try {
        bytes.resize(to - from);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    if (!ds.GetBinaryValue(e, bytes.data(), from, to - from)) return DICOM_RESULT_READ_FAILED;
    // The struct is cleared without freeing anything, so it may be uninitialised, but it must not
    // hold a buffer the caller still needs to release.
    std::memset(bitmap, 0, sizeof *bitmap);
    if (VARO_AllocBitmap(bitmap, VARO_BITMAP_SIZE, a.columns, a.rows, 1, VARO_ORDER_BGR) != VARO_OK)
        return DICOM_RESULT_NO_MEMORY;
    // StoreFrame accepts only bitmaps with this flag. View perspective 1 marks the rows as
    // top-down, so overlay row r can be put at bitmap row r directly.
    bitmap->flags |= VARO_BITMAP_OVERLAY;
    bitmap->viewPerspective = 1;
    try {
        // The line size is known only after the allocation, so a failure from here on has to free
        // the bitmap.
        row.assign(static_cast<size_t>(bitmap->bytesPerLine), 0);
    } catch (const std::bad_alloc &) {
        VARO_FreeBitmap(bitmap);
        return DICOM_RESULT_NO_MEMORY;
    }
    // Position within the bytes just read: frame start 18 minus 2 * 8 leaves bit 2.
    uint64_t bit = first - uint64_t(from) * 8;
    for (uint32_t r = 0; r < a.rows; ++r) {
        // The row buffer is reused and the loop below only sets bits, so pixels of the previous
        // row would show through without this.
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t c = 0; c < a.columns; ++c, ++bit)
            if ((bytes[bit >> 3] >> (bit & 7)) & 1) row[c >> 3] |= static_cast<uint8_t>(0x80u >> (c & 7));
        if (VARO_PutBitmapRow(bitmap, row.data(), static_cast<int32_t>(r), bitmap->bytesPerLine) <= 0) {
            VARO_FreeBitmap(bitmap);
            return DICOM_RESULT_NO_MEMORY;
        }
    }
    return DICOM_RESULT_SUCCESS;
}

}  // namespace vdicom::detail

// Counts activation-only groups too, so the count is the exclusive upper limit of the index for
// the other getters, not the number of planes.
unsigned short VDicomDS::GetOverlayCount(uint32_t *count) {
    if (!count) return DICOM_RESULT_BAD_PARAMETER;
    *count = static_cast<uint32_t>(Overlays(*this).size());
    return DICOM_RESULT_SUCCESS;
}

// Fills the record for one list index. Success does not imply a plane: for an activation-only
// group *planeData is 0 and only the activation layer is filled, so callers test *planeData before
// using rows or columns. groupOffset may be null.
unsigned short VDicomDS::GetOverlayAttributes(uint32_t index, OVERLAYATTRIBUTES *attributes, uint32_t size,
                                              int *groupOffset, uint32_t *planeData, uint32_t) {
    if (!attributes || !planeData) return DICOM_RESULT_BAD_PARAMETER;
    std::vector<Overlay> all = Overlays(*this);
    if (index >= all.size()) return DICOM_RESULT_BAD_PARAMETER;
    if (size != DICOM_OVERLAY_ATTRIBUTES_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    // Absent optional elements then read as zero or empty text.
    std::memset(attributes, 0, sizeof *attributes);
    attributes->uStructSize = DICOM_OVERLAY_ATTRIBUTES_SIZE;
    *planeData = 0;
    const uint32_t g = all[index].group;
    if (groupOffset) *groupOffset = static_cast<int>(2 * g);
    ReadTextOf(*this, g, kActivation, attributes->activationLayer, sizeof attributes->activationLayer);
    if (!all[index].plane) return DICOM_RESULT_SUCCESS;
    *planeData = 1;
    int32_t rows = 0, columns = 0, bits = 0, position = 0;
    // These elements are required of a plane; if one is absent or a number is unreadable, the call
    // fails although part of the record is already filled. The type only has to be present here,
    // its text is read below.
    if (!ReadLong(*this, g, kRows, &rows) || !ReadLong(*this, g, kColumns, &columns) || !Top(*this, g, kType) ||
        !ReadLong(*this, g, kOverlayBits, &bits) || !ReadLong(*this, g, kBitPosition, &position))
        return DICOM_RESULT_OVERLAY_MISSING;
    attributes->rows = static_cast<uint16_t>(rows);
    attributes->columns = static_cast<uint16_t>(columns);
    attributes->bitsAllocated = static_cast<uint16_t>(bits);
    attributes->bitPosition = static_cast<uint16_t>(position);
    ReadTextOf(*this, g, kType, attributes->type, sizeof attributes->type);
    // The default of 1\1 becomes offset 0,0, the top left corner of the image. A stored origin of
    // 5\1 gives row 4 and column 0.
    int32_t origin[2] = {1, 1};
    for (uint32_t i = 0; i < 2; ++i) ReadLong(*this, g, kOrigin, &origin[i], i);
    // Overlay Origin is 1-based (PS3.3 C.9.2.1.2); values below 1 place the
    // overlay above or left of the image and stay as they are.
    attributes->originRow = origin[0] >= 1 ? origin[0] - 1 : origin[0];
    attributes->originColumn = origin[1] >= 1 ? origin[1] - 1 : origin[1];
    ReadTextOf(*this, g, kDescription, attributes->description, sizeof attributes->description);
    ReadTextOf(*this, g, kSubtype, attributes->subtype, sizeof attributes->subtype);
    ReadTextOf(*this, g, kLabel, attributes->label, sizeof attributes->label);
    // The record is packed: its fields are filled through aligned locals.
    int32_t area = 0;
    double mean = 0, deviation = 0;
    // The results are ignored because the region statistics are optional; the locals start at zero
    // for that case.
    ReadLong(*this, g, kRoiArea, &area);
    ReadDouble(*this, g, kRoiMean, &mean);
    ReadDouble(*this, g, kRoiDeviation, &deviation);
    attributes->roiArea = area;
    attributes->roiMean = mean;
    attributes->roiDeviation = deviation;
    int32_t frames = 0, frameOrigin = 0;
    // A missing, zero or negative frame count becomes 1, so a plane never reports zero frames.
    // ReadOverlayFrame and SetOverlayBitmapList check their frame numbers against this.
    attributes->frames = ReadLong(*this, g, kFrames, &frames) && frames > 0 ? static_cast<uint32_t>(frames) : 1;
    // Zero stays in the record when the origin is absent or outside 1 to 65535.
    // GetOverlayFrameOfImage takes zero as "not given".
    if (ReadLong(*this, g, kFrameOrigin, &frameOrigin) && frameOrigin > 0 && frameOrigin <= 65535)
        attributes->imageFrameOrigin = static_cast<uint16_t>(frameOrigin);
    // Without Overlay Data in its own group the overlay lies in unused bits
    // of the pixels (PS3.5 8.1.2, retired).
    if (!Top(*this, g, kData)) attributes->flags |= DICOM_OVERLAY_IN_PIXEL_BITS;
    return DICOM_RESULT_SUCCESS;
}

// Once the parameters are accepted, the buffer is set to an empty string first, so it can be read
// as text even when the layer is missing.
unsigned short VDicomDS::GetOverlayActivationLayer(uint32_t index, char *text, uint32_t size) {
    if (!text || !size) return DICOM_RESULT_BAD_PARAMETER;
    std::vector<Overlay> all = Overlays(*this);
    if (index >= all.size()) return DICOM_RESULT_BAD_PARAMETER;
    text[0] = '\0';
    return ReadText(*this, Top(*this, all[index].group, kActivation), 0, text, size)
               ? DICOM_RESULT_SUCCESS
               : DICOM_RESULT_ACTIVATION_LAYER_MISSING;
}

// Delivers frame 0 only; the later frames of a multi-frame overlay come through
// GetOverlayBitmapList.
unsigned short VDicomDS::GetOverlayBitmap(uint32_t index, struct_VARO_Bitmap *bitmap, uint32_t size, uint32_t) {
    if (!bitmap || size != VARO_BITMAP_SIZE) return DICOM_RESULT_BAD_PARAMETER;
    return ReadOverlayFrame(*this, index, 0, bitmap);
}

// Appends the frames first to first + count - 1 to the list. If one fails, the call stops there
// and the frames appended before it stay in the list. A count of 0 succeeds without adding
// anything.
unsigned short VDicomDS::GetOverlayBitmapList(uint32_t index, VARO_BITMAPLIST *list, uint32_t first, uint32_t count,
                                              uint32_t) {
    if (!list) return DICOM_RESULT_BAD_PARAMETER;
    // Comparing the distance from first avoids computing first + count, which could overflow 32
    // bits.
    for (uint32_t f = first; f - first < count; ++f) {
        struct_VARO_Bitmap frame;
        if (unsigned short r = ReadOverlayFrame(*this, index, f, &frame)) return r;
        // A frame is freed here only if the list refuses it; one that was appended must not be
        // freed, as it now belongs to the list.
        if (VARO_AppendBitmapList(list, &frame) != VARO_OK) {
            VARO_FreeBitmap(&frame);
            return DICOM_RESULT_NO_MEMORY;
        }
    }
    return DICOM_RESULT_SUCCESS;
}

// Maps a zero-based image frame to the zero-based overlay frame shown on it. With an origin of 3
// and 4 overlay frames, image frames 2 to 5 give overlay frames 0 to 3, and the others report
// missing data.
unsigned short VDicomDS::GetOverlayFrameOfImage(uint32_t index, uint32_t imageFrame, uint32_t *overlayFrame) {
    if (!overlayFrame) return DICOM_RESULT_BAD_PARAMETER;
    OVERLAYATTRIBUTES a;
    uint32_t plane = 0;
    if (unsigned short r = GetOverlayAttributes(index, &a, sizeof a, nullptr, &plane, 0)) return r;
    if (!plane) return DICOM_RESULT_OVERLAY_DATA_MISSING;
    // PS3.3 C.9.3.1.1: overlay frame 0 lies on image frame Image Frame
    // Origin (1-based); a single-frame overlay without it covers every
    // frame.
    if (a.frames == 1 && a.imageFrameOrigin == 0) {
        *overlayFrame = 0;
        return DICOM_RESULT_SUCCESS;
    }
    // Several frames without an origin start at the first image frame.
    const uint32_t origin = a.imageFrameOrigin ? a.imageFrameOrigin - 1u : 0u;
    // The first test has to come first: the subtraction is unsigned and would wrap around for an
    // image frame before the origin.
    if (imageFrame < origin || imageFrame - origin >= a.frames) return DICOM_RESULT_OVERLAY_DATA_MISSING;
    *overlayFrame = imageFrame - origin;
    return DICOM_RESULT_SUCCESS;
}

// Creates or updates the overlay of a group index. It has to run before the bitmap setters, which
// take the size and frame count from the elements written here. The elements are written one by
// one, so a write failure leaves the earlier ones in place.
unsigned short VDicomDS::SetOverlayAttributes(uint32_t group, const OVERLAYATTRIBUTES *attributes, uint32_t flags) {
    if (!attributes || group >= kGroups) return DICOM_RESULT_BAD_PARAMETER;
    if (attributes->uStructSize != DICOM_OVERLAY_ATTRIBUTES_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    const OVERLAYATTRIBUTES &a = *attributes;
    // Flag 1 means "only if there is none yet": an overlay with readable attributes and a non-zero
    // size is kept, and the call reports success without writing. One that lacks a required
    // element does not count as existing and is written over.
    if (flags & 0x1) {
        const int existing = OverlayOfGroup(*this, group);
        OVERLAYATTRIBUTES old;
        uint32_t plane = 0;
        if (existing >= 0 && !GetOverlayAttributes(static_cast<uint32_t>(existing), &old, sizeof old, nullptr, &plane, 0) &&
            old.rows > 0 && old.columns > 0)
            return DICOM_RESULT_SUCCESS;
    }
    const bool inPixels = (a.flags & DICOM_OVERLAY_IN_PIXEL_BITS) != 0;
    int32_t imageBits = 0;
    // For an overlay in the pixel bits, Overlay Bits Allocated repeats the Bits Allocated of the
    // image; an overlay with its own data always gets 1 bit at position 0.
    if (inPixels) FindGetValue(nullptr, vdicom::detail::kBitsAllocated, &imageBits, 0, 1, DICOM_VALUE_LONG);
    // The casts only change the type for SetShortValue; the 16 bits of an unsigned size above
    // 32767 stay the same.
    const short rows = static_cast<short>(a.rows), columns = static_cast<short>(a.columns);
    // The record counts from 0 and the element from 1, so row offset 4 is stored as 5.
    const short origin[2] = {static_cast<short>(a.originRow + 1), static_cast<short>(a.originColumn + 1)};
    const short bits = static_cast<short>(inPixels ? imageBits : 1);
    const short position = static_cast<short>(inPixels ? a.bitPosition : 0);
    // The chain stops at the first failed write. An empty type becomes G, for graphics, because
    // reading the attributes back requires the type element.
    bool ok = PutShorts(*this, group, kRows, kVrUS, &rows, 1) && PutShorts(*this, group, kColumns, kVrUS, &columns, 1) &&
              PutText(*this, group, kType, kVrCS, a.type[0] ? a.type : "G", sizeof a.type) &&
              PutShorts(*this, group, kOrigin, kVrSS, origin, 2) &&
              PutShorts(*this, group, kOverlayBits, kVrUS, &bits, 1) &&
              PutShorts(*this, group, kBitPosition, kVrUS, &position, 1);
    // An empty text skips the write, so a value already stored in the group stays; it does not
    // delete the element. The same holds for the next three texts.
    if (ok && a.description[0]) ok = PutText(*this, group, kDescription, kVrLO, a.description, sizeof a.description);
    if (ok && a.subtype[0]) ok = PutText(*this, group, kSubtype, kVrLO, a.subtype, sizeof a.subtype);
    if (ok && a.label[0]) ok = PutText(*this, group, kLabel, kVrLO, a.label, sizeof a.label);
    if (ok && a.activationLayer[0])
        ok = PutText(*this, group, kActivation, kVrCS, a.activationLayer, sizeof a.activationLayer);
    ok = ok && PutLong(*this, group, kRoiArea, a.roiArea) && PutDouble(*this, group, kRoiMean, a.roiMean) &&
         PutDouble(*this, group, kRoiDeviation, a.roiDeviation);
    // The frame elements are written only for real multi-frame overlays, with image frame 1 as the
    // default origin. For a single frame they are removed, so that leftovers of an earlier
    // multi-frame overlay do not tie it to one image frame: without an origin it covers all of
    // them.
    if (ok && a.frames >= 2) {
        const short origin1 = static_cast<short>(a.imageFrameOrigin ? a.imageFrameOrigin : 1);
        ok = PutLong(*this, group, kFrames, static_cast<int32_t>(a.frames)) &&
             PutShorts(*this, group, kFrameOrigin, kVrUS, &origin1, 1);
    } else if (ok) {
        DeleteIn(*this, nullptr, Tag(group, kFrames));
        DeleteIn(*this, nullptr, Tag(group, kFrameOrigin));
    }
    return ok ? DICOM_RESULT_SUCCESS : DICOM_RESULT_WRITE_FAILED;
}

// Stores the bitmap as frame 0 and leaves the other frames alone. The group must already have its
// attributes, since they give the size the bitmap is checked against.
unsigned short VDicomDS::SetOverlayBitmap(uint32_t group, const struct_VARO_Bitmap *bitmap, uint32_t) {
    if (group >= kGroups) return DICOM_RESULT_BAD_PARAMETER;
    const int index = OverlayOfGroup(*this, group);
    OVERLAYATTRIBUTES a;
    uint32_t plane = 0;
    if (index < 0) return DICOM_RESULT_BAD_PARAMETER;
    if (unsigned short r = GetOverlayAttributes(static_cast<uint32_t>(index), &a, sizeof a, nullptr, &plane, 0)) return r;
    return StoreFrame(*this, group, a, bitmap, 0);
}

// Stores the list as overlay frames 0, 1, 2 and so on. The list may be shorter than the frame
// count, in which case the remaining frames keep their bits, but it may not be longer.
unsigned short VDicomDS::SetOverlayBitmapList(uint32_t group, VARO_BITMAPLIST *list, uint32_t) {
    if (group >= kGroups || !list || !VARO_GetBitmapListCount(list)) return DICOM_RESULT_BAD_PARAMETER;
    const int index = OverlayOfGroup(*this, group);
    OVERLAYATTRIBUTES a;
    uint32_t plane = 0;
    if (index < 0) return DICOM_RESULT_BAD_PARAMETER;
    if (unsigned short r = GetOverlayAttributes(static_cast<uint32_t>(index), &a, sizeof a, nullptr, &plane, 0)) return r;
    const uint32_t count = VARO_GetBitmapListCount(list);
    if (count > a.frames) return DICOM_RESULT_BAD_PARAMETER;
    for (uint32_t k = 0; k < count; ++k) {
        const struct_VARO_Bitmap *frame = VARO_GetBitmapList(list, k);
        if (!frame) return DICOM_RESULT_BAD_IMAGE;
        // Each call reads back and rewrites the complete Overlay Data, which is how the frames add
        // up. A failure part way leaves the frames before it stored.
        if (unsigned short r = StoreFrame(*this, group, a, frame, k)) return r;
    }
    return DICOM_RESULT_SUCCESS;
}

// An index past the end counts as success, which DeleteAllOverlays relies on. After a deletion the
// overlays behind it move down by one index.
unsigned short VDicomDS::DeleteOverlay(uint32_t index, uint32_t) {
    std::vector<Overlay> all = Overlays(*this);
    if (index >= all.size()) return DICOM_RESULT_SUCCESS;
    static const uint16_t kElements[] = {kRows,    kColumns,     kPlanes,  kFrames,      kDescription, kType,
                                         kSubtype, kOrigin,      kFrameOrigin, kPlaneOrigin, kOverlayBits,
                                         kActivation, kBitPosition, 0x1100, 0x1101,  0x1102,       0x1103,
                                         0x1200,   0x1201,       0x1202,   0x1203,       kRoiArea,     kRoiMean,
                                         kRoiDeviation, kLabel,  kData};
    // Removing rows, columns and activation layer is what takes the group off the list. Elements
    // of the group that are not in the table stay in the data set.
    for (uint16_t element : kElements) DeleteIn(*this, nullptr, Tag(all[index].group, element));
    return DICOM_RESULT_SUCCESS;
}

// The exported functions only forward to the methods; ds is dereferenced without a test and must
// not be null.
VDICOM_API unsigned short V_DicomGetOverlayCount(VDicomDS *ds, uint32_t *count) { return ds->GetOverlayCount(count); }
VDICOM_API unsigned short V_DicomGetOverlayAttributes(VDicomDS *ds, uint32_t index, OVERLAYATTRIBUTES *attributes,
                                                      uint32_t size, int *groupOffset, uint32_t *planeData,
                                                      uint32_t flags) {
    return ds->GetOverlayAttributes(index, attributes, size, groupOffset, planeData, flags);
}
VDICOM_API unsigned short V_DicomGetOverlayActivationLayer(VDicomDS *ds, uint32_t index, char *text, uint32_t size) {
    return ds->GetOverlayActivationLayer(index, text, size);
}
VDICOM_API unsigned short V_DicomGetOverlayBitmap(VDicomDS *ds, uint32_t index, struct_VARO_Bitmap *bitmap,
                                                  uint32_t size, uint32_t flags) {
    return ds->GetOverlayBitmap(index, bitmap, size, flags);
}
VDICOM_API unsigned short V_DicomGetOverlayBitmapList(VDicomDS *ds, uint32_t index, VARO_BITMAPLIST *list,
                                                      uint32_t first, uint32_t count, uint32_t flags) {
    return ds->GetOverlayBitmapList(index, list, first, count, flags);
}
VDICOM_API unsigned short V_DicomGetOverlayFrameOfImage(VDicomDS *ds, uint32_t index, uint32_t imageFrame,
                                                        uint32_t *overlayFrame) {
    return ds->GetOverlayFrameOfImage(index, imageFrame, overlayFrame);
}
VDICOM_API unsigned short V_DicomSetOverlayAttributes(VDicomDS *ds, uint32_t group, const OVERLAYATTRIBUTES *attributes,
                                                      uint32_t flags) {
    return ds->SetOverlayAttributes(group, attributes, flags);
}
VDICOM_API unsigned short V_DicomSetOverlayBitmap(VDicomDS *ds, uint32_t group, const struct_VARO_Bitmap *bitmap,
                                                  uint32_t flags) {
    return ds->SetOverlayBitmap(group, bitmap, flags);
}
VDICOM_API unsigned short V_DicomSetOverlayBitmapList(VDicomDS *ds, uint32_t group, VARO_BITMAPLIST *list,
                                                      uint32_t flags) {
    return ds->SetOverlayBitmapList(group, list, flags);
}
VDICOM_API unsigned short V_DicomDeleteOverlay(VDicomDS *ds, uint32_t index, uint32_t flags) {
    return ds->DeleteOverlay(index, flags);
}
