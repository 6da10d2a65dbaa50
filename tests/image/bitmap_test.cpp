// The imaging kernel's bitmaps: layout, rows, palettes, copies, view
// perspectives, conversions, resizing, lists and overlay slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/bitmap.h"
#include "vdicom/image.h"

namespace k = vdicom::kernel;

namespace {

// Owns one struct_VARO_Bitmap for a scope. The structure starts zeroed with only its size field
// set, so a test can hand it on empty, and the destructor frees whatever it holds by then: its own
// pixels, pixels a copy call allocated, or none after a refusal or a move. Pass it on through
// get(), since a member-wise copy would give two destructors the same pointers.
struct Bitmap {
    struct_VARO_Bitmap b;
    Bitmap() {
        std::memset(&b, 0, sizeof b);
        b.uStructSize = VARO_BITMAP_SIZE;
    }
    // Delegating to the default constructor first gives VARO_AllocBitmap a zeroed structure of the
    // right size. The check is an EXPECT because gtest's fatal assertions return from the function
    // and do not compile in a constructor.
    Bitmap(int32_t w, int32_t h, int32_t bits, int32_t order = 0) : Bitmap() {
        EXPECT_EQ(VARO_AllocBitmap(&b, VARO_BITMAP_SIZE, w, h, bits, order), VARO_OK);
    }
    ~Bitmap() { VARO_FreeBitmap(&b); }
    struct_VARO_Bitmap *operator->() { return &b; }
    struct_VARO_Bitmap *get() { return &b; }
};

// A grey 8-bit bitmap from rows of values.
void Fill8(struct_VARO_Bitmap *b, const std::vector<std::vector<int>> &rows) {
    // The rows are not checked against the bitmap's width and height, so the caller must give rows
    // that fit.
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) k::SetPixelValue(b, int32_t(x), int32_t(y), rows[y][x]);
}

// Reads pixel by pixel into out[y][x], so row padding stays out of the comparison and a test can
// compare a whole picture in one statement.
std::vector<std::vector<int>> Values(const struct_VARO_Bitmap *b) {
    std::vector<std::vector<int>> out(size_t(b->height), std::vector<int>(size_t(b->width)));
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x) out[size_t(y)][size_t(x)] = k::PixelValue(b, x, y);
    return out;
}

// Rows round up to a multiple of 4 bytes: 33 one-bit pixels need 5 bytes and get 8, and 5 pixels
// of 24 bits need 15 and get 16. Depths of 1 and 8 bits come with 2 and 256 palette entries, the
// deeper ones with none.
TEST(Bitmap, LayoutOfEachDepth) {
    struct Case {
        int32_t width, bits, line;
        uint32_t palette;
    } cases[] = {
        {1, 1, 4, 2},    {33, 1, 8, 2},  {3, 8, 4, 256},  {5, 8, 8, 256}, {3, 12, 8, 0},
        {3, 16, 8, 0},   {1, 24, 4, 0},  {3, 24, 12, 0},  {5, 24, 16, 0}, {3, 32, 12, 0},
    };
    for (const Case &c : cases) {
        Bitmap b(c.width, 2, c.bits);
        EXPECT_EQ(b->bytesPerLine, c.line) << c.width << "x" << c.bits;
        EXPECT_EQ(b->paletteEntries, c.palette) << c.bits;
        EXPECT_EQ(b->viewPerspective, 1);
        // The height of 2 given above makes bytesPerLine * 2 the whole block, so the padding bytes
        // are checked for zero as well.
        for (int32_t i = 0; i < b->bytesPerLine * 2; ++i) ASSERT_EQ(b->pixels[i], 0);
    }
    Bitmap one(8, 1, 1);
    EXPECT_EQ(one->palette[0].red, 0);
    EXPECT_EQ(one->palette[1].red, 255);
}

TEST(Bitmap, AllocationRefusals) {
    struct Case {
        uint32_t size;
        int32_t width, height, bits;
        int expected;
    } cases[] = {
        {VARO_BITMAP_SIZE - 1, 4, 4, 8, VARO_BAD_STRUCT_SIZE},
        {164, 4, 4, 8, VARO_BITMAP_SIZE == 164 ? VARO_OK : VARO_BAD_STRUCT_SIZE},
        {VARO_BITMAP_SIZE, 0, 4, 8, VARO_FAILED},
        {VARO_BITMAP_SIZE, 4, -1, 8, VARO_FAILED},
        {VARO_BITMAP_SIZE, 4, 4, 7, VARO_FAILED},
        // Rows or the whole block beyond what 32-bit sizes hold.
        {VARO_BITMAP_SIZE, 0x7FFFFFFF, 0x7FFFFFFF, 24, VARO_FAILED},
        {VARO_BITMAP_SIZE, 0x7FFFFFFF, 1, 24, VARO_FAILED},
        {VARO_BITMAP_SIZE, 65536, 65536, 32, VARO_FAILED},
    };
    // The large cases overflow in different places. A row of 0x7FFFFFFF pixels of 3 bytes already
    // exceeds 32 bits, while 65536 x 65536 x 4 has a modest row of 262144 bytes but a total of
    // 2^34, which would wrap to 0 in 32-bit arithmetic.
    for (const Case &c : cases) {
        Bitmap b;
        EXPECT_EQ(VARO_AllocBitmap(&b.b, c.size, c.width, c.height, c.bits, 0), c.expected)
            << c.width << "x" << c.height << "x" << c.bits;
        // A refusal must leave no pixel pointer behind, as the destructor still runs on this
        // structure.
        if (c.expected != VARO_OK) EXPECT_EQ(b->pixels, nullptr);
    }
}

TEST(Bitmap, RowsMoveBytesAndKeepPaddingZero) {
    Bitmap b(3, 2, 8);
    const unsigned char row[8] = {1, 2, 3, 9, 9, 9, 9, 9};
    // Three 8-bit pixels make a line of 4 bytes, so of the 8 bytes offered 4 are taken, and the
    // return value is the number of bytes moved.
    EXPECT_EQ(VARO_PutBitmapRow(b.get(), row, 1, 8), 4);  // cut at bytesPerLine
    unsigned char back[8] = {};
    EXPECT_EQ(VARO_GetBitmapRow(b.get(), back, 1, 8), 4);
    // The fourth byte went in as 9 but is padding, so it must come back as 0.
    EXPECT_EQ(std::vector<int>(back, back + 4), (std::vector<int>{1, 2, 3, 0}));
    // Row 2 is one past the last row and -1 is before the first; both move nothing and return 0
    // rather than an error code.
    EXPECT_EQ(VARO_GetBitmapRow(b.get(), back, 2, 4), 0);
    EXPECT_EQ(VARO_GetBitmapRow(b.get(), back, -1, 4), 0);

    Bitmap bits(10, 1, 1);
    const unsigned char ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    VARO_PutBitmapRow(bits.get(), ones, 0, 4);
    EXPECT_EQ(bits->pixels[1], 0xC0);  // 2 pixels in the second byte, most significant first
    EXPECT_EQ(bits->pixels[2], 0);
    EXPECT_EQ(k::PixelValue(bits.get(), 9, 0), 1);
}

TEST(Bitmap, PaletteRoundTripAndGreyKinds) {
    Bitmap b(2, 2, 8);
    // A new 8-bit bitmap already has a grey ramp as its palette. The steps below change that one
    // palette in place, so each expected kind depends on the calls before it.
    EXPECT_EQ(VARO_IsGreyBitmap(b.get()), VARO_GREY_RAMP);
    std::vector<VARO_RGBQUAD> palette(256);
    // The fields run blue, green, red, reserved. The 7 in the reserved field is there to show that
    // it is not kept: it must read back as 0.
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = {uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 7};
    ASSERT_EQ(VARO_SetBitmapPalette(b.get(), 0, 256, palette.data()), VARO_OK);
    EXPECT_EQ(VARO_IsGreyBitmap(b.get()), VARO_GREY_INVERTED_RAMP);
    std::vector<VARO_RGBQUAD> back(256);
    ASSERT_EQ(VARO_GetBitmapPalette(b.get(), 0, 256, back.data()), VARO_OK);
    EXPECT_EQ(back[10].blue, 245);
    EXPECT_EQ(back[10].reserved, 0);
    const VARO_RGBQUAD dark = {3, 3, 3, 0};
    // Entry 100 held 155 in the inverted ramp. With 3, 3, 3 it is still grey but breaks the ramp;
    // one red entry afterwards is enough to make the bitmap not grey at all.
    VARO_SetBitmapPalette(b.get(), 100, 1, &dark);
    EXPECT_EQ(VARO_IsGreyBitmap(b.get()), VARO_GREY_OTHER);
    const VARO_RGBQUAD red = {0, 0, 255, 0};
    VARO_SetBitmapPalette(b.get(), 5, 1, &red);
    EXPECT_EQ(VARO_IsGreyBitmap(b.get()), VARO_NOT_GREY);
    // Entries 255 and 256 are asked for, and the second lies past the 256 there are, so the call
    // is refused.
    EXPECT_EQ(VARO_SetBitmapPalette(b.get(), 255, 2, palette.data()), VARO_FAILED);

    Bitmap colour(2, 2, 24);
    EXPECT_EQ(VARO_IsGreyBitmap(colour.get()), VARO_NOT_GREY);
    Bitmap deep(2, 2, 16);
    EXPECT_EQ(VARO_IsGreyBitmap(deep.get()), VARO_GREY_RAMP);
    const uint8_t other[3] = {0, 200, 100};
    // A 16-bit bitmap has no palette, so its kind follows the display LUT: 0, 200, 100 rises and
    // falls and is therefore no ramp.
    k::SetDisplayLUT(deep.get(), other, 3);
    EXPECT_EQ(VARO_IsGreyBitmap(deep.get()), VARO_GREY_OTHER);
}

TEST(Bitmap, CopyIsIndependentAndFreeClears) {
    Bitmap a(3, 2, 8);
    Fill8(a.get(), {{1, 2, 3}, {4, 5, 6}});
    a->xResolution = 72;
    Bitmap copy;
    ASSERT_EQ(VARO_CopyBitmap(copy.get(), a.get()), VARO_OK);
    // Writing to the source after the copy shows whether the two share pixels; the differing
    // palette pointers show the same for the palette.
    k::SetPixelValue(a.get(), 0, 0, 99);
    EXPECT_EQ(Values(copy.get()), (std::vector<std::vector<int>>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_NE(copy->palette, a->palette);
    EXPECT_EQ(copy->xResolution, 72);
    ASSERT_EQ(VARO_FreeBitmap(copy.get()), VARO_OK);
    EXPECT_EQ(copy->pixels, nullptr);
    // Freeing keeps the structure size, while clearing, just below, keeps the pixels themselves
    // and only sets them to 0.
    EXPECT_EQ(copy->uStructSize, VARO_BITMAP_SIZE);
    EXPECT_EQ(VARO_ClearBitmap(a.get()), VARO_OK);
    EXPECT_EQ(k::PixelValue(a.get(), 0, 0), 0);
}

TEST(Bitmap, CopyTopLeftOfEachViewPerspective) {
    // Stored pixels 1 2 3 / 4 5 6 and what a viewer shows for each value.
    const std::vector<std::vector<int>> stored = {{1, 2, 3}, {4, 5, 6}};
    // Indexed by view perspective, which starts at 1, hence the empty entry 0. Values 1 to 4 keep
    // the shape (as stored, mirrored, turned by 180 degrees, upside down), and 5 to 8 exchange
    // rows and columns.
    const std::vector<std::vector<int>> shown[9] = {
        {},
        {{1, 2, 3}, {4, 5, 6}},
        {{3, 2, 1}, {6, 5, 4}},
        {{6, 5, 4}, {3, 2, 1}},
        {{4, 5, 6}, {1, 2, 3}},
        {{1, 4}, {2, 5}, {3, 6}},
        {{4, 1}, {5, 2}, {6, 3}},
        {{6, 3}, {5, 2}, {4, 1}},
        {{3, 6}, {2, 5}, {1, 4}},
    };
    for (int view = 1; view <= 8; ++view) {
        Bitmap a(3, 2, 8);
        Fill8(a.get(), stored);
        a->viewPerspective = view;
        a->xResolution = 10;
        a->yResolution = 20;
        Bitmap out;
        ASSERT_EQ(VARO_CopyBitmapTopLeft(out.get(), a.get()), VARO_OK) << view;
        EXPECT_EQ(out->viewPerspective, 1);
        EXPECT_EQ(Values(out.get()), shown[view]) << "view perspective " << view;
        // Perspectives 5 to 8 turn a 3 x 2 picture into 2 x 3, so the resolutions must change
        // places too: x becomes 20.
        EXPECT_EQ(out->xResolution, view >= 5 ? 20 : 10);
    }
}

// In mode 2, shrinking 0, 90, 180 to two pixels lets each cover one and a half samples: (0 + 45) /
// 1.5 = 30 and (45 + 180) / 1.5 = 150. Growing 0, 100 to four puts the new centres at -0.25, 0.25,
// 0.75 and 1.25, which gives 0, 25, 75, 100 with the ends held.
TEST(Bitmap, ResizeKnownPatterns) {
    struct Case {
        std::vector<std::vector<int>> in;
        int32_t width, height, mode;
        std::vector<std::vector<int>> out;
    } cases[] = {
        // Shrinking averages the covered area.
        {{{0, 100, 200, 40}}, 2, 1, 2, {{50, 120}}},
        {{{0, 90, 180}}, 2, 1, 2, {{30, 150}}},
        {{{10, 20}, {30, 40}}, 1, 1, 2, {{25}}},
        // Growing interpolates between sample centres, edges held.
        {{{0, 100}}, 4, 1, 2, {{0, 25, 75, 100}}},
        {{{0}, {200}}, 1, 4, 2, {{0}, {50}, {150}, {200}}},
        // Mode 0: nearest neighbour.
        {{{0, 100}}, 4, 1, 0, {{0, 0, 100, 100}}},
        {{{0, 100, 200, 40}}, 2, 1, 0, {{100, 40}}},
    };
    for (const Case &c : cases) {
        Bitmap b(int32_t(c.in[0].size()), int32_t(c.in.size()), 8);
        Fill8(b.get(), c.in);
        ASSERT_EQ(k::ResizeBitmap(b.get(), c.width, c.height, c.mode), VARO_OK);
        EXPECT_EQ(Values(b.get()), c.out) << c.width << "x" << c.height << " mode " << c.mode;
    }
    Bitmap colour(2, 1, 24);
    k::SetPixelValue(colour.get(), 0, 0, 0x000000);
    // Each byte is averaged with 0 on its own: 0x64, 0x32, 0xC8 become 0x32, 0x19, 0x64.
    k::SetPixelValue(colour.get(), 1, 0, 0x6432C8);
    ASSERT_EQ(k::ResizeBitmap(colour.get(), 1, 1, 2), VARO_OK);
    EXPECT_EQ(k::PixelValue(colour.get(), 0, 0), 0x321964);
    // A colour palette is not averaged.
    Bitmap indexed(2, 1, 8);
    // One red entry, even one that no pixel uses, makes the palette a colour palette. An average
    // of two indexes would name an unrelated colour, so mode 2 must repeat pixels here: 0, 0, 200,
    // 200 and not 0, 50, 150, 200.
    const VARO_RGBQUAD red = {0, 0, 255, 0};
    VARO_SetBitmapPalette(indexed.get(), 7, 1, &red);
    Fill8(indexed.get(), {{0, 200}});
    ASSERT_EQ(k::ResizeBitmap(indexed.get(), 4, 1, 2), VARO_OK);
    EXPECT_EQ(Values(indexed.get()), (std::vector<std::vector<int>>{{0, 0, 200, 200}}));
}

TEST(Bitmap, ColourResolution) {
    Bitmap b(3, 1, 24);
    k::SetPixelValue(b.get(), 0, 0, 0xFF0000);
    k::SetPixelValue(b.get(), 1, 0, 0x00FF00);
    k::SetPixelValue(b.get(), 2, 0, 0xFF0000);
    // With no palette given, the call makes its own. Which index red gets is left open, so the
    // test compares pixel 0 with pixel 2 and looks the colours up through DisplayColour.
    ASSERT_EQ(k::ColourResolution(b.get(), 8, 6, nullptr), VARO_OK);
    EXPECT_EQ(b->bitsPerPixel, 8);
    EXPECT_EQ(k::PixelValue(b.get(), 0, 0), k::PixelValue(b.get(), 2, 0));
    const VARO_RGBQUAD first = k::DisplayColour(b.get(), 0, 0), second = k::DisplayColour(b.get(), 1, 0);
    EXPECT_EQ(first.red, 255);
    EXPECT_EQ(first.green, 0);
    EXPECT_EQ(second.green, 255);
    ASSERT_EQ(k::ColourResolution(b.get(), 24, 6, nullptr), VARO_OK);
    EXPECT_EQ(k::PixelValue(b.get(), 0, 0), 0xFF0000);
    EXPECT_EQ(k::PixelValue(b.get(), 1, 0), 0x00FF00);
    // A given palette: nearest colour.
    std::vector<VARO_RGBQUAD> palette(256, VARO_RGBQUAD{0, 0, 0, 0});
    palette[3] = {0, 0, 200, 0};    // dark red
    palette[4] = {0, 250, 0, 0};    // green
    // The bitmap is back at 24 bits here. Pure red is 55 away from entry 3 and 255 away from the
    // black entries, so it takes index 3; green takes 4 in the same way.
    ASSERT_EQ(k::ColourResolution(b.get(), 8, 0x14, palette.data()), VARO_OK);
    EXPECT_EQ(Values(b.get()), (std::vector<std::vector<int>>{{3, 4, 3}}));
}

TEST(Bitmap, ChangeBitsPerPixel) {
    Bitmap deep(3, 1, 16, VARO_ORDER_GREY);
    k::SetPixelValue(deep.get(), 0, 0, 100);
    k::SetPixelValue(deep.get(), 1, 0, 150);
    k::SetPixelValue(deep.get(), 2, 0, 200);
    // These two fields set the range that is spread over 0 to 255: 150 becomes 50 x 255 / 100 =
    // 127.5, cut to 127.
    deep->minValue = 100;
    deep->maxValue = 200;
    ASSERT_EQ(k::ChangeBitsPerPixel(deep.get(), 8), VARO_OK);
    EXPECT_EQ(Values(deep.get()), (std::vector<std::vector<int>>{{0, 127, 255}}));
    EXPECT_EQ(VARO_IsGreyBitmap(deep.get()), VARO_GREY_RAMP);
    ASSERT_EQ(k::ChangeBitsPerPixel(deep.get(), 1), VARO_OK);
    EXPECT_EQ(Values(deep.get()), (std::vector<std::vector<int>>{{0, 0, 1}}));

    Bitmap colour(1, 1, 24);
    k::SetPixelValue(colour.get(), 0, 0, 0xFF0000);  // red
    ASSERT_EQ(k::ChangeBitsPerPixel(colour.get(), 16), VARO_OK);
    EXPECT_EQ(k::PixelValue(colour.get(), 0, 0), 76);  // 0.299 x 255
    // The grey made from 8-bit components occupies only the low 8 of the 16 bits.
    EXPECT_EQ(colour->highBit, 7);

    // Signed 16 bits into 12: the range is mapped onto 0 .. 4095.
    Bitmap ct(2, 1, 16, VARO_ORDER_GREY);
    ct->flags |= VARO_BITMAP_SIGNED;
    k::SetPixelValue(ct.get(), 0, 0, -1000);
    k::SetPixelValue(ct.get(), 1, 0, 3000);
    // No minValue or maxValue is set this time, yet the smallest and largest pixels still land on
    // 0 and 4095. The result is unsigned, so the signed flag has to go.
    ASSERT_EQ(k::ChangeBitsPerPixel(ct.get(), 12), VARO_OK);
    EXPECT_EQ(Values(ct.get()), (std::vector<std::vector<int>>{{0, 4095}}));
    EXPECT_EQ(ct->flags & VARO_BITMAP_SIGNED, 0u);
}

TEST(Bitmap, SignedAndSignificantBits) {
    Bitmap b(2, 1, 16, VARO_ORDER_GREY);
    b->flags |= VARO_BITMAP_SIGNED;
    k::SetPixelValue(b.get(), 0, 0, -5);
    EXPECT_EQ(k::PixelValue(b.get(), 0, 0), -5);
    // 12 stored bits at 0..11, overlay bit 15 set above them.
    b->flags = 0;
    b->lowBit = 0;
    b->highBit = 11;
    // The stored word is 0x8ABC. SignificantValue must cut it to lowBit..highBit, which drops bit
    // 15.
    k::SetPixelValue(b.get(), 1, 0, 0x8000 | 0x0ABC);
    EXPECT_EQ(k::SignificantValue(b.get(), 1, 0), 0x0ABC);
    b->flags |= VARO_BITMAP_SIGNED;
    // With the signed flag, bit 11 is the sign of a 12-bit value: 2048 - 4096 = -2048.
    k::SetPixelValue(b.get(), 1, 0, 0x0800);  // sign bit of 12 bits
    EXPECT_EQ(k::SignificantValue(b.get(), 1, 0), -2048);
}

TEST(BitmapList, AppendMovesGetAndSet) {
    VARO_BITMAPLIST *list = VARO_CreateBitmapList();
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 20; ++i) {
        // Appending takes the pixels over, so the destructor at the end of each pass finds nothing
        // of the list's to free.
        Bitmap b(2, 2, 8);
        k::SetPixelValue(b.get(), 0, 0, i);
        ASSERT_EQ(VARO_AppendBitmapList(list, b.get()), VARO_OK);
        EXPECT_EQ(b->pixels, nullptr);  // moved
    }
    EXPECT_EQ(VARO_GetBitmapListCount(list), 20u);
    EXPECT_EQ(k::PixelValue(VARO_GetBitmapList(list, 7), 0, 0), 7);
    EXPECT_EQ(VARO_GetBitmapList(list, 20), nullptr);
    Bitmap replacement(1, 1, 24);
    ASSERT_EQ(VARO_SetBitmapList(list, 7, replacement.get()), VARO_OK);
    EXPECT_EQ(VARO_GetBitmapList(list, 7)->bitsPerPixel, 24);
    // Setting replaces an existing entry only: index 20 equals the count and is refused, so it
    // cannot be used to append.
    EXPECT_EQ(VARO_SetBitmapList(list, 20, replacement.get()), VARO_FAILED);
    VARO_DestroyBitmapList(list);
}

TEST(OverlaySlots, AttributesMasksBitsAndCopies) {
    Bitmap image(4, 2, 16, VARO_ORDER_GREY);
    image->highBit = 11;
    // Bit 12 lies just above the image's high bit of 11 and carries the overlay, over the pixel
    // values 5 and 7.
    k::SetPixelValue(image.get(), 1, 0, 0x1000 | 5);
    k::SetPixelValue(image.get(), 2, 1, 0x1000 | 7);
    k::OverlayAttributes a{};
    a.uStructSize = sizeof a;
    a.rows = 2;
    a.columns = 4;
    a.bitPosition = 12;
    a.flags = k::kOverlayInPixelBits;
    a.colour = 0xFFFFFF;
    std::strcpy(a.type, "G");
    // Slot 1 is refused while slot 0 is empty; slots must be filled in order.
    EXPECT_EQ(k::SetOverlayAttributes(image.get(), 1, &a, k::kOverlayAll), VARO_FAILED);  // no gaps
    ASSERT_EQ(k::SetOverlayAttributes(image.get(), 0, &a, k::kOverlayAll), VARO_OK);
    EXPECT_EQ(k::OverlayCount(image.get()), 1u);
    ASSERT_EQ(k::UpdateOverlayBits(image.get(), 0, 2), VARO_OK);
    struct_VARO_Bitmap *plane = k::GetOverlayBitmap(image.get(), 0);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(Values(plane), (std::vector<std::vector<int>>{{0, 1, 0, 0}, {0, 0, 1, 0}}));
    EXPECT_EQ(k::PixelValue(image.get(), 1, 0), 5);  // mode 2 cleared the bit
    // Masks: only the bit position and flags change.
    k::OverlayAttributes change = a;
    change.bitPosition = 0;
    change.flags = 0;
    change.rows = 99;
    // The mask decides which fields are taken from the structure: rows holds 99 but is not in the
    // mask, so 2 stays.
    ASSERT_EQ(k::SetOverlayAttributes(image.get(), 0, &change, k::kOverlayFlags | k::kOverlayBitPosition), VARO_OK);
    k::OverlayAttributes back{};
    ASSERT_EQ(k::GetOverlayAttributes(image.get(), 0, &back, k::kOverlayAll), VARO_OK);
    EXPECT_EQ(back.bitPosition, 0);
    EXPECT_EQ(back.rows, 2);
    EXPECT_STREQ(back.type, "G");
    // Copies carry the overlays.
    Bitmap copy;
    ASSERT_EQ(VARO_CopyBitmap(copy.get(), image.get()), VARO_OK);
    EXPECT_EQ(k::OverlayCount(copy.get()), 1u);
    EXPECT_NE(k::GetOverlayBitmap(copy.get(), 0), plane);
    Bitmap own(4, 2, 1);
    // The plane is taken over and not copied, which leaves the source without pixels, as with the
    // lists.
    ASSERT_EQ(k::SetOverlayBitmap(copy.get(), 0, own.get()), VARO_OK);
    EXPECT_EQ(own->pixels, nullptr);
}

}  // namespace
