// The overlay slots a kernel bitmap carries: the attributes of each overlay
// and, for overlays with their own plane, a one-bit bitmap. Overlays kept in
// unused bits of grey pixels are copied between the pixels and the slot's
// bitmap on request.
#include <cstring>

#include "platform/kernel/bitmap.h"
#include "platform/kernel/memory.h"

namespace vdicom::kernel {
namespace {

// The slot owns the pixels of its bitmap. Slots live in one array that may move when a slot is
// added, so a pointer or reference into it must not be kept across that.
struct Slot {
    OverlayAttributes attributes;
    struct_VARO_Bitmap bitmap;  // uStructSize 0 while the slot has none
};

// Hangs off the bitmap's overlays pointer, which stays null until the first slot is added. This
// struct and its items both come from family 1 and must go back through MemFree1.
struct Slots {
    Slot *items;
    uint32_t count;
};

Slots *SlotsOf(const struct_VARO_Bitmap *bitmap) { return static_cast<Slots *>(bitmap->overlays); }

bool SizeOk(const struct_VARO_Bitmap *bitmap) { return bitmap && bitmap->uStructSize == VARO_BITMAP_SIZE; }

// Fields whose mask bit is not set keep the value they have in the target.
void CopyMasked(OverlayAttributes &to, const OverlayAttributes &from, uint32_t mask) {
    if (mask & kOverlayOrigin) {
        to.originColumn = from.originColumn;
        to.originRow = from.originRow;
    }
    if (mask & kOverlayColour) to.colour = from.colour;
    if (mask & kOverlayFlags) to.flags = from.flags;
    if (mask & kOverlayBitPosition) to.bitPosition = from.bitPosition;
    // Copies the whole struct, then puts back the fields that have a mask bit of their own, since
    // those were settled above. With kOverlayRest alone the target thus keeps its colour and
    // origin. Its uStructSize is kept as well.
    if (mask & kOverlayRest) {
        const uint32_t size = to.uStructSize;
        const int32_t column = to.originColumn, row = to.originRow;
        const uint32_t colour = to.colour, flags = to.flags;
        const uint16_t bit = to.bitPosition;
        to = from;
        to.uStructSize = size;
        to.originColumn = column;
        to.originRow = row;
        to.colour = colour;
        to.flags = flags;
        to.bitPosition = bit;
    }
}

}  // namespace

uint32_t OverlayCount(const struct_VARO_Bitmap *bitmap) {
    const Slots *slots = bitmap ? SlotsOf(bitmap) : nullptr;
    return slots ? slots->count : 0;
}

int SetOverlayAttributes(struct_VARO_Bitmap *bitmap, uint32_t slot, const OverlayAttributes *attributes,
                         uint32_t mask) {
    if (!bitmap || !attributes) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    const uint32_t count = OverlayCount(bitmap);
    if (slot > count) return VARO_FAILED;
    // Slots are added one at a time, without gaps: with two slots present, index 2 appends a third
    // and index 3 is refused above.
    if (slot == count) {
        Slots *slots = SlotsOf(bitmap);
        if (!slots) {
            slots = static_cast<Slots *>(MemAlloc1(1, sizeof(Slots)));
            if (!slots) return VARO_FAILED;
            *slots = Slots{nullptr, 0};
            bitmap->overlays = slots;
        }
        // With no items yet this acts as a first allocation. The count is raised only after it
        // succeeds, so a failure leaves the existing slots usable.
        void *grown = MemRealloc1(slots->items, (count + 1) * static_cast<uint32_t>(sizeof(Slot)));
        if (!grown) return VARO_FAILED;
        slots->items = static_cast<Slot *>(grown);
        // Zeroing also sets the bitmap's uStructSize to 0, the mark of a slot without a bitmap.
        std::memset(&slots->items[count], 0, sizeof(Slot));
        slots->items[count].attributes.uStructSize = sizeof(OverlayAttributes);
        slots->count = count + 1;
    }
    CopyMasked(SlotsOf(bitmap)->items[slot].attributes, *attributes, mask);
    return VARO_OK;
}

int GetOverlayAttributes(const struct_VARO_Bitmap *bitmap, uint32_t slot, OverlayAttributes *attributes,
                         uint32_t mask) {
    if (!bitmap || !attributes) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (slot >= OverlayCount(bitmap)) return VARO_FAILED;
    CopyMasked(*attributes, SlotsOf(bitmap)->items[slot].attributes, mask);
    return VARO_OK;
}

// Moves the overlay into an existing slot, so SetOverlayAttributes must have created that slot
// first. On success the slot owns the pixels; on failure they remain the caller's.
int SetOverlayBitmap(struct_VARO_Bitmap *bitmap, uint32_t slot, struct_VARO_Bitmap *overlay) {
    if (!bitmap || !overlay) return VARO_FAILED;
    if (!SizeOk(bitmap) || !SizeOk(overlay)) return VARO_BAD_STRUCT_SIZE;
    if (slot >= OverlayCount(bitmap) || overlay->bitsPerPixel != 1) return VARO_FAILED;
    Slot &s = SlotsOf(bitmap)->items[slot];
    if (s.bitmap.uStructSize) VARO_FreeBitmap(&s.bitmap);
    s.bitmap = *overlay;
    s.bitmap.flags |= VARO_BITMAP_OVERLAY;
    s.bitmap.accessCount = 0;
    // Clears the caller's struct without freeing anything, because the slot now holds the same
    // pixel pointer and a later free by the caller would release it twice.
    std::memset(overlay, 0, sizeof *overlay);
    overlay->uStructSize = VARO_BITMAP_SIZE;
    return VARO_OK;
}

struct_VARO_Bitmap *GetOverlayBitmap(struct_VARO_Bitmap *bitmap, uint32_t slot) {
    if (!SizeOk(bitmap) || slot >= OverlayCount(bitmap)) return nullptr;
    Slot &s = SlotsOf(bitmap)->items[slot];
    // The result points into the slot array and is good only until a slot is added or the overlays
    // are freed.
    return s.bitmap.uStructSize && s.bitmap.pixels ? &s.bitmap : nullptr;
}

// Mode 1 copies the overlay's bit plane out of the pixels into the slot's bitmap; mode 2 also
// clears those bits in the pixels.
int UpdateOverlayBits(struct_VARO_Bitmap *bitmap, uint32_t slot, int mode) {
    if (!bitmap) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (slot >= OverlayCount(bitmap) || (mode != 1 && mode != 2)) return VARO_FAILED;
    if (bitmap->bitsPerPixel != 16 && bitmap->bitsPerPixel != 12) return VARO_FAILED;
    Slot &s = SlotsOf(bitmap)->items[slot];
    const OverlayAttributes &a = s.attributes;
    if (a.bitPosition > 15 || !a.rows || !a.columns) return VARO_FAILED;
    if (!s.bitmap.uStructSize || !s.bitmap.pixels) {
        struct_VARO_Bitmap fresh;
        std::memset(&fresh, 0, sizeof fresh);
        if (VARO_AllocBitmap(&fresh, VARO_BITMAP_SIZE, a.columns, a.rows, 1, VARO_ORDER_BGR) != VARO_OK) return VARO_FAILED;
        fresh.flags |= VARO_BITMAP_OVERLAY;
        s.bitmap = fresh;
    }
    // A bit position of 12 gives the mask 0x1000.
    const uint16_t bit = static_cast<uint16_t>(1u << a.bitPosition);
    for (int32_t y = 0; y < a.rows; ++y) {
        // The origin may put part of the overlay outside the image, and that part is skipped. With
        // originRow -2, overlay rows 0 and 1 are passed over and row 2 reads image row 0.
        const int32_t row = y + a.originRow;
        if (row < 0 || row >= bitmap->height) continue;
        for (int32_t x = 0; x < a.columns; ++x) {
            const int32_t column = x + a.originColumn;
            if (column < 0 || column >= bitmap->width) continue;
            const uint16_t word = static_cast<uint16_t>(PixelValue(bitmap, column, row));
            SetPixelValue(&s.bitmap, x, y, (word & bit) ? 1 : 0);
            // Runs after the bit has been saved in the slot: with mask 0x1000, a word of 0x1ABC
            // goes back as 0x0ABC.
            if (mode == 2) SetPixelValue(bitmap, column, row, word & ~bit);
        }
    }
    return VARO_OK;
}

// Pixels go first, then the array that holds their structs, then its owner. The null pointer at
// the end makes a second call do nothing.
void FreeOverlays(struct_VARO_Bitmap *bitmap) {
    Slots *slots = bitmap ? SlotsOf(bitmap) : nullptr;
    if (!slots) return;
    for (uint32_t i = 0; i < slots->count; ++i)
        if (slots->items[i].bitmap.uStructSize) VARO_FreeBitmap(&slots->items[i].bitmap);
    MemFree1(slots->items);
    MemFree1(slots);
    bitmap->overlays = nullptr;
}

// Writes slots from 0 upwards, replacing those the target has and appending the others. A failure
// part way leaves the slots copied so far in the target.
int CopyOverlays(struct_VARO_Bitmap *target, const struct_VARO_Bitmap *source) {
    const uint32_t count = OverlayCount(source);
    for (uint32_t i = 0; i < count; ++i) {
        const Slot &s = SlotsOf(source)->items[i];
        if (SetOverlayAttributes(target, i, &s.attributes, kOverlayAll) != VARO_OK) return VARO_FAILED;
        if (s.bitmap.uStructSize && s.bitmap.pixels) {
            struct_VARO_Bitmap copy;
            std::memset(&copy, 0, sizeof copy);
            copy.uStructSize = VARO_BITMAP_SIZE;
            if (VARO_CopyBitmap(&copy, &s.bitmap) != VARO_OK) return VARO_FAILED;
            if (SetOverlayBitmap(target, i, &copy) != VARO_OK) {
                // A refused bitmap was not taken over, so the copy must be freed here.
                VARO_FreeBitmap(&copy);
                return VARO_FAILED;
            }
        }
    }
    return VARO_OK;
}

}  // namespace vdicom::kernel
