// Overlay planes: counting, attributes, bit planes packed across rows and
// frames, multi-frame overlays, writing, deleting, and overlays moved onto
// and off a decoded bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/transforms.h"
#include "platform/kernel/bitmap.h"
#include "vdicom/dataset.h"

namespace d = vdicom::detail;
namespace k = vdicom::kernel;

namespace {

using Bytes = std::vector<uint8_t>;
using Grid = std::vector<std::string>;  // rows of '#' (set) and '.'

// Group goes in the high 16 bits and element in the low 16, so Tag(0x6000, 0x0010) is 0x60000010.
// The element isn't masked and must fit in 16 bits.
uint32_t Tag(uint32_t group, uint32_t element) { return (group << 16) | element; }

// Inserts an element at the top level of the data set and sets its raw bytes. A failed ASSERT
// returns from this helper only: the test is marked failed, but the caller runs on.
void Put(VDicomDS &ds, uint32_t tag, const char *vr, const Bytes &value) {
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, DICOM_VR_CODE(vr[0], vr[1]), 0, 0);
    ASSERT_NE(e, nullptr) << std::hex << tag;
    ASSERT_TRUE(ds.SetBinaryValue(e, value.data(), uint32_t(value.size())));
}

// The value is laid down low byte first, so 300 (0x012C) becomes the bytes 2C 01.
void PutUS(VDicomDS &ds, uint32_t tag, uint16_t v) { Put(ds, tag, "US", {uint8_t(v), uint8_t(v >> 8)}); }

// DICOM values have an even length, so odd text gets a trailing space: "G" is stored as "G ". The
// text is taken by value, and the padding leaves the caller's string alone.
void PutText(VDicomDS &ds, uint32_t tag, const char *vr, std::string text) {
    if (text.size() % 2) text += ' ';
    Put(ds, tag, vr, Bytes(text.begin(), text.end()));
}

// An overlay with the required attributes and, unless empty, Overlay Data.
void Overlay(VDicomDS &ds, uint32_t group, uint16_t rows, uint16_t columns, const Bytes &data) {
    PutUS(ds, Tag(group, 0x0010), rows);
    PutUS(ds, Tag(group, 0x0011), columns);
    PutText(ds, Tag(group, 0x0040), "CS", "G");
    // Bits Allocated 1 with Bit Position 0 describes an overlay that has its own Overlay Data. The
    // tests use 16 and 12 for one that lives in a spare bit of the pixel words.
    PutUS(ds, Tag(group, 0x0100), 1);
    PutUS(ds, Tag(group, 0x0102), 0);
    if (!data.empty()) Put(ds, Tag(group, 0x3000), "OW", data);
}

// Turns a bitmap into rows of text, top row first, with any nonzero pixel as '#'. Comparing grids
// lets a failed EXPECT_EQ print both pictures.
Grid Pixels(const struct_VARO_Bitmap &b) {
    Grid g(size_t(b.height), std::string(size_t(b.width), '.'));
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            if (k::PixelValue(&b, x, y)) g[size_t(y)][size_t(x)] = '#';
    return g;
}

// A one-bit overlay bitmap drawn from a grid, holding its pixel memory until the end of the scope.
// The first row sets the width, so the grid needs at least one row and rows of equal length.
struct Plane {
    struct_VARO_Bitmap b{};
    explicit Plane(const Grid &g) {
        b.uStructSize = VARO_BITMAP_SIZE;
        // EXPECT rather than ASSERT, because a fatal assertion contains a return with a value
        // expression that a constructor doesn't allow.
        EXPECT_EQ(VARO_AllocBitmap(&b, VARO_BITMAP_SIZE, int32_t(g[0].size()), int32_t(g.size()), 1, VARO_ORDER_BGR),
                  VARO_OK);
        // SetOverlayBitmap turns down a bitmap without this flag, as WriteBitmapsAndReadBack
        // checks. Or-ing it in keeps the flags that the allocation set.
        b.flags |= VARO_BITMAP_OVERLAY;
        for (size_t y = 0; y < g.size(); ++y)
            for (size_t x = 0; x < g[y].size(); ++x) k::SetPixelValue(&b, int32_t(x), int32_t(y), g[y][x] == '#');
    }
    ~Plane() { VARO_FreeBitmap(&b); }
};

// The raw Overlay Data bytes, including the pad byte that makes the length even. A missing element
// gives an empty vector.
Bytes Data(VDicomDS &ds, uint32_t group) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, Tag(group, 0x3000), 1);
    if (!e) return {};
    Bytes out(e->length);
    ds.GetBinaryValue(e, out.data(), e->length);
    return out;
}

// Attributes ready for SetOverlayAttributes. Everything not set here stays zero, including the
// origin, the image frame origin and the bits allocated; tests change single fields afterwards.
OVERLAYATTRIBUTES Record(uint16_t rows, uint16_t columns, uint32_t frames = 1) {
    OVERLAYATTRIBUTES a;
    std::memset(&a, 0, sizeof a);
    // The struct carries its own size, and the calls check it: another size such as 282 gives
    // DICOM_RESULT_BAD_STRUCT_SIZE.
    a.uStructSize = DICOM_OVERLAY_ATTRIBUTES_SIZE;
    a.rows = rows;
    a.columns = columns;
    a.frames = frames;
    std::strcpy(a.type, "R");
    std::strcpy(a.description, "marks");
    return a;
}

// A group counts as an overlay when it has both rows and columns, or an activation layer (element
// 0x1001) alone. Groups are looked at from 0x6000 to 0x601E, and rows in one group don't pair with
// columns in another.
TEST(Overlays, CountingGroups) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> elements;  // group, element
        uint32_t count;
    } cases[] = {
        {"rows only", {{0x6000, 0x0010}}, 0},
        {"rows and columns", {{0x6000, 0x0010}, {0x6000, 0x0011}}, 1},
        {"plus activation-only", {{0x6000, 0x0010}, {0x6000, 0x0011}, {0x6002, 0x1001}}, 2},
        {"columns in another group", {{0x6000, 0x0010}, {0x6004, 0x0011}}, 0},
        {"first and last group", {{0x6000, 0x0010}, {0x6000, 0x0011}, {0x601E, 0x0010}, {0x601E, 0x0011}}, 2},
        {"past the last group", {{0x6020, 0x0010}, {0x6020, 0x0011}}, 0},
    };
    for (const Case &c : cases) {
        VDicomDS ds;
        for (auto [g, e] : c.elements) {
            if (e == 0x1001) PutText(ds, Tag(g, e), "CS", "LAYER1");
            else PutUS(ds, Tag(g, e), 4);
        }
        // No case expects 99, so a call that returned 0 without writing the count would fail the
        // comparison.
        uint32_t count = 99;
        ASSERT_EQ(ds.GetOverlayCount(&count), 0);
        EXPECT_EQ(count, c.count) << c.name;
    }
}

TEST(Overlays, ActivationOnly) {
    VDicomDS ds;
    // Bits 0 and 3 are set, the diagonal of a 2 x 2 plane. This is overlay 0; the group with
    // nothing but an activation layer becomes overlay 1.
    Overlay(ds, 0x6000, 2, 2, {0x09, 0});
    PutText(ds, Tag(0x6002, 0x1001), "CS", "ANNOTATION");
    OVERLAYATTRIBUTES a;
    uint32_t plane = 9;
    int offset = -1;
    ASSERT_EQ(ds.GetOverlayAttributes(1, &a, sizeof a, &offset, &plane, 0), 0);
    // The plane result tells the two kinds apart: 0 for an activation layer alone, 1 further down
    // for overlay 0, which has real attributes. The start value 9 is neither.
    EXPECT_EQ(plane, 0u);
    // The offset is the distance from group 0x6000, here 0x6002 - 0x6000 = 2, and not the
    // overlay's index.
    EXPECT_EQ(offset, 2);
    EXPECT_STREQ(a.activationLayer, "ANNOTATION");
    struct_VARO_Bitmap b{};
    EXPECT_EQ(ds.GetOverlayBitmap(1, &b, VARO_BITMAP_SIZE, 0), DICOM_RESULT_OVERLAY_DATA_MISSING);
    // Eight bytes hold seven characters and the terminator, so "ANNOTATION" is cut to "ANNOTAT"
    // and the call still succeeds.
    char text[8];
    ASSERT_EQ(ds.GetOverlayActivationLayer(1, text, sizeof text), 0);
    EXPECT_STREQ(text, "ANNOTAT");
    // Overlay 0 exists but has no layer, which is a different result from index 2, where there is
    // no overlay at all.
    EXPECT_EQ(ds.GetOverlayActivationLayer(0, text, sizeof text), DICOM_RESULT_ACTIVATION_LAYER_MISSING);
    EXPECT_EQ(ds.GetOverlayActivationLayer(2, text, sizeof text), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.GetOverlayAttributes(2, &a, sizeof a, &offset, &plane, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.GetOverlayAttributes(0, &a, 282, &offset, &plane, 0), DICOM_RESULT_BAD_STRUCT_SIZE);
    // The offset is optional: a null pointer is accepted.
    ASSERT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, &plane, 0), 0);
    EXPECT_EQ(plane, 1u);
    // No Number of Frames was put in, and that reads as one frame. The unary plus passes the macro
    // a temporary value, since its reference parameters can't bind to a field of a packed struct.
    EXPECT_EQ(+a.frames, 1u);
    EXPECT_EQ(a.flags & DICOM_OVERLAY_IN_PIXEL_BITS, 0u);
}

TEST(Overlays, RequiredElementsAndOrigin) {
    VDicomDS ds;
    PutUS(ds, Tag(0x6000, 0x0010), 3);
    PutUS(ds, Tag(0x6000, 0x0011), 3);
    OVERLAYATTRIBUTES a;
    uint32_t plane = 0;
    // Rows and columns are enough for GetOverlayCount but not for the attributes. The call
    // succeeds below, once type, bits allocated and bit position are there too.
    EXPECT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, &plane, 0), DICOM_RESULT_OVERLAY_MISSING);
    PutText(ds, Tag(0x6000, 0x0040), "CS", "R");
    PutUS(ds, Tag(0x6000, 0x0100), 16);
    PutUS(ds, Tag(0x6000, 0x0102), 12);
    // Two signed little-endian shorts, row 5 and column 7. The file counts from 1 and the record
    // from 0, so they read back as 4 and 6.
    Put(ds, Tag(0x6000, 0x0050), "SS", {5, 0, 7, 0});
    PutText(ds, Tag(0x6000, 0x0022), "LO", "tumour");
    PutText(ds, Tag(0x6000, 0x1301), "IS", "42");
    PutText(ds, Tag(0x6000, 0x1302), "DS", "3.5");
    ASSERT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, &plane, 0), 0);
    EXPECT_EQ(+a.originRow, 4);
    EXPECT_EQ(+a.originColumn, 6);
    EXPECT_STREQ(a.type, "R");
    EXPECT_STREQ(a.description, "tumour");
    // Copied to locals for the same reason as the unary plus: the macros take references, and
    // these are fields of the struct.
    const int32_t area = a.roiArea;
    const double mean = a.roiMean;
    EXPECT_EQ(area, 42);
    EXPECT_EQ(mean, 3.5);
    EXPECT_EQ(+a.bitPosition, 12);
    EXPECT_EQ(a.flags & DICOM_OVERLAY_IN_PIXEL_BITS, DICOM_OVERLAY_IN_PIXEL_BITS);
    struct_VARO_Bitmap b{};
    // An overlay in the pixel bits has no Overlay Data element, so there is nothing here to build
    // a bitmap from.
    EXPECT_EQ(ds.GetOverlayBitmap(0, &b, VARO_BITMAP_SIZE, 0), DICOM_RESULT_OVERLAY_DATA_MISSING);
}

// PS3.5 8.1.2: bits run on across rows and frames.
TEST(Overlays, BitsPackedAcrossRowsAndFrames) {
    {
        VDicomDS ds;
        // Bits are taken lowest first. 0xFF and 0x0F set bits 0 to 11: ten fill row 0, and bits 10
        // and 11 become the first two pixels of row 1, with no padding at the row's end.
        Overlay(ds, 0x6000, 3, 10, {0xFF, 0x0F, 0, 0, 0, 0});
        struct_VARO_Bitmap b{};
        ASSERT_EQ(ds.GetOverlayBitmap(0, &b, VARO_BITMAP_SIZE, 0), 0);
        EXPECT_EQ(Pixels(b), (Grid{"##########", "##........", ".........."}));
        EXPECT_EQ(b.bitsPerPixel, 1);
        EXPECT_TRUE(b.flags & VARO_BITMAP_OVERLAY);
        VARO_FreeBitmap(&b);
    }
    // Two 3 x 3 frames: frame 1 starts at bit 9, inside the second byte.
    VDicomDS ds;
    // Two frames of 9 bits take 18 bits, so three bytes and one pad byte. 0xA3 sets bits 8, 9, 13
    // and 15: bit 8 is the last pixel of frame 0, the others are pixels 0, 4 and 6 of frame 1.
    Overlay(ds, 0x6000, 3, 3, {0x11, 0xA3, 0x02, 0x00});
    PutText(ds, Tag(0x6000, 0x0015), "IS", "2");
    PutUS(ds, Tag(0x6000, 0x0051), 3);
    VARO_BITMAPLIST *list = VARO_CreateBitmapList();
    ASSERT_EQ(ds.GetOverlayBitmapList(0, list, 0, 2, 0), 0);
    ASSERT_EQ(VARO_GetBitmapListCount(list), 2u);
    // bits 0..8: 1,0,0,0,1,0,0,0,1; bits 9..17: 1,0,0,0,1,0,1,0,1
    EXPECT_EQ(Pixels(*VARO_GetBitmapList(list, 0)), (Grid{"#..", ".#.", "..#"}));
    EXPECT_EQ(Pixels(*VARO_GetBitmapList(list, 1)), (Grid{"#..", ".#.", "#.#"}));
    // The last numbers are first frame and frame count. Two frames from frame 1 would run past the
    // two that exist.
    EXPECT_EQ(ds.GetOverlayBitmapList(0, list, 1, 2, 0), DICOM_RESULT_BAD_PARAMETER);
    VARO_DestroyBitmapList(list);

    // Image Frame Origin 3: image frames 2 and 3 (0-based) show overlay
    // frames 0 and 1, the others none.
    const struct {
        uint32_t image;
        unsigned short result;
        uint32_t overlay;
    } frames[] = {{0, DICOM_RESULT_OVERLAY_DATA_MISSING, 0}, {1, DICOM_RESULT_OVERLAY_DATA_MISSING, 0},
                  {2, 0, 0}, {3, 0, 1}, {4, DICOM_RESULT_OVERLAY_DATA_MISSING, 0}};
    for (const auto &f : frames) {
        // Starts at a value that no case expects, so a success that left it unwritten would show.
        uint32_t overlay = 77;
        EXPECT_EQ(ds.GetOverlayFrameOfImage(0, f.image, &overlay), f.result) << f.image;
        if (!f.result) EXPECT_EQ(overlay, f.overlay) << f.image;
    }

    // A value too short for its frames: nothing is read past it.
    VDicomDS shortData;
    // Two bytes hold 16 bits. Frame 0 needs bits 0 to 8 and fits; frame 1 needs bits 9 to 17 and
    // doesn't.
    Overlay(shortData, 0x6000, 3, 3, {0x11, 0x00});
    PutText(shortData, Tag(0x6000, 0x0015), "IS", "2");
    struct_VARO_Bitmap b{};
    EXPECT_EQ(shortData.GetOverlayBitmap(0, &b, VARO_BITMAP_SIZE, 0), 0);
    VARO_FreeBitmap(&b);
    VARO_BITMAPLIST *two = VARO_CreateBitmapList();
    // Frame 1 is valid by Number of Frames, so the result is missing data and not a bad parameter.
    EXPECT_EQ(shortData.GetOverlayBitmapList(0, two, 1, 1, 0), DICOM_RESULT_OVERLAY_DATA_MISSING);
    VARO_DestroyBitmapList(two);
}

TEST(Overlays, SetAttributesFrames) {
    VDicomDS ds;
    OVERLAYATTRIBUTES a = Record(4, 5);
    a.originRow = 9;
    // Here 3 picks the group, 0x6000 + 2 * 3 = 0x6006. GetOverlayAttributes below takes the place
    // among the overlays present, so the same overlay is index 0 there.
    ASSERT_EQ(ds.SetOverlayAttributes(3, &a, 0), 0);
    // A single frame with no image frame origin writes neither Number of Frames (0x0015) nor Image
    // Frame Origin (0x0051).
    EXPECT_EQ(ds.FindFirstElement(nullptr, Tag(0x6006, 0x0015), 1), nullptr);
    EXPECT_EQ(ds.FindFirstElement(nullptr, Tag(0x6006, 0x0051), 1), nullptr);
    OVERLAYATTRIBUTES back;
    uint32_t plane = 0;
    int offset = 0;
    ASSERT_EQ(ds.GetOverlayAttributes(0, &back, sizeof back, &offset, &plane, 0), 0);
    EXPECT_EQ(offset, 6);
    EXPECT_EQ(+back.rows, 4);
    EXPECT_EQ(+back.columns, 5);
    EXPECT_EQ(+back.originRow, 9);
    // Record leaves this field zero, yet 1 comes back: the setter writes the value for an overlay
    // with its own data.
    EXPECT_EQ(+back.bitsAllocated, 1);
    EXPECT_STREQ(back.description, "marks");
    a = Record(4, 5, 3);
    a.imageFrameOrigin = 2;
    ASSERT_EQ(ds.SetOverlayAttributes(3, &a, 0), 0);
    ASSERT_EQ(ds.GetOverlayAttributes(0, &back, sizeof back, &offset, &plane, 0), 0);
    EXPECT_EQ(+back.frames, 3u);
    EXPECT_EQ(+back.imageFrameOrigin, 2);
    // Flag 0x1 keeps an overlay that is already there.
    a = Record(7, 7);
    // The call reports success although it changes nothing: rows stays 4 and doesn't become 7.
    ASSERT_EQ(ds.SetOverlayAttributes(3, &a, 0x1), 0);
    ASSERT_EQ(ds.GetOverlayAttributes(0, &back, sizeof back, &offset, &plane, 0), 0);
    EXPECT_EQ(+back.rows, 4);
    // Overlay numbers run from 0 to 15, groups 0x6000 to 0x601E; 16 would be group 0x6020.
    EXPECT_EQ(ds.SetOverlayAttributes(16, &a, 0), DICOM_RESULT_BAD_PARAMETER);
    a.uStructSize = 282;
    EXPECT_EQ(ds.SetOverlayAttributes(0, &a, 0), DICOM_RESULT_BAD_STRUCT_SIZE);
}

TEST(Overlays, WriteBitmapsAndReadBack) {
    VDicomDS ds;
    OVERLAYATTRIBUTES a = Record(3, 3, 2);
    // Attributes go in before the bitmaps. Setting a bitmap for an overlay that has none is
    // refused, as the last check of this test shows.
    ASSERT_EQ(ds.SetOverlayAttributes(0, &a, 0), 0);
    Plane f0({"#..", ".#.", "..#"}), f1({"#..", ".#.", "#.#"});
    VARO_BITMAPLIST *list = VARO_CreateBitmapList();
    VARO_AppendBitmapList(list, &f0.b);
    VARO_AppendBitmapList(list, &f1.b);
    ASSERT_EQ(ds.SetOverlayBitmapList(0, list, 0), 0);
    VARO_DestroyBitmapList(list);
    // The same bytes that BitsPackedAcrossRowsAndFrames reads: frame 1 starts at bit 9, not on a
    // new byte.
    EXPECT_EQ(Data(ds, 0x6000), (Bytes{0x11, 0xA3, 0x02, 0x00}));

    // White then black: set bits are background and go in inverted.
    VDicomDS inverted;
    a = Record(2, 4);
    ASSERT_EQ(inverted.SetOverlayAttributes(1, &a, 0), 0);
    Plane p({"#.#.", "...."});
    const VARO_RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    VARO_SetBitmapPalette(&p.b, 0, 2, palette);
    ASSERT_EQ(inverted.SetOverlayBitmap(1, &p.b, 0), 0);
    // "#.#." sets bits 0 and 2, which is 0x05; inverted over the 8 pixels it is 0xFA. The pad byte
    // isn't part of the plane and stays 0.
    EXPECT_EQ(Data(inverted, 0x6002), (Bytes{0xFA, 0x00}));
    // View perspective other than 1: rows bottom to top.
    VDicomDS flipped;
    ASSERT_EQ(flipped.SetOverlayAttributes(0, &a, 0), 0);
    Plane q({"#...", "...#"});
    q.b.viewPerspective = 4;
    ASSERT_EQ(flipped.SetOverlayBitmap(0, &q.b, 0), 0);
    // The bottom row "...#" is written first and gives bit 3, then "#..." gives bit 4: 0x08 + 0x10
    // = 0x18. Top to bottom it would have been 0x81.
    EXPECT_EQ(Data(flipped, 0x6000), (Bytes{0x18, 0x00}));

    // Three columns against the four in the attributes: the sizes have to agree.
    Plane wrong({"#..", "..."});
    EXPECT_EQ(flipped.SetOverlayBitmap(0, &wrong.b, 0), DICOM_RESULT_BAD_PARAMETER);
    Plane unflagged({"#...", "...."});
    unflagged.b.flags &= ~VARO_BITMAP_OVERLAY;
    EXPECT_EQ(flipped.SetOverlayBitmap(0, &unflagged.b, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(flipped.SetOverlayBitmap(5, &q.b, 0), DICOM_RESULT_BAD_PARAMETER);
}

TEST(Overlays, DeleteOneAndAll) {
    VDicomDS ds;
    for (uint32_t g : {0x6000u, 0x6004u, 0x601Eu}) {
        Overlay(ds, g, 1, 8, {0xFF, 0});
        PutText(ds, Tag(g, 0x0022), "LO", "x");
    }
    PutText(ds, 0x00100010, "PN", "Keep^Me");
    uint32_t count = 0;
    ASSERT_EQ(ds.GetOverlayCount(&count), 0);
    ASSERT_EQ(count, 3u);
    // The index counts the overlays present, so 1 is group 0x6004, the second of the three.
    ASSERT_EQ(ds.DeleteOverlay(1, 0), 0);
    ASSERT_EQ(ds.GetOverlayCount(&count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ds.FindFirstElement(nullptr, Tag(0x6004, 0x3000), 1), nullptr);
    // Deleting an overlay that isn't there counts as success.
    EXPECT_EQ(ds.DeleteOverlay(7, 0), 0);
    d::DeleteAllOverlays(ds);
    ASSERT_EQ(ds.GetOverlayCount(&count), 0);
    EXPECT_EQ(count, 0u);
    // The count only sees groups that qualify as overlays. Walking the elements also finds
    // leftovers, such as a description in a group whose rows and columns are gone.
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1))
        EXPECT_TRUE((e->tag >> 16) < 0x6000 || (e->tag >> 16) > 0x60FF) << std::hex << e->tag;
    EXPECT_NE(ds.FindFirstElement(nullptr, 0x00100010, 1), nullptr);
}

TEST(Overlays, OntoAndOffADecodedBitmap) {
    VDicomDS ds;
    Overlay(ds, 0x6000, 2, 3, {0x21, 0x00});  // bits 0 and 5
    // The second overlay has no Overlay Data. Bits Allocated 16 and Bit Position 12 place it in
    // bit 12 of the image's own pixels.
    PutText(ds, Tag(0x6002, 0x0040), "CS", "G");
    PutUS(ds, Tag(0x6002, 0x0010), 2);
    PutUS(ds, Tag(0x6002, 0x0011), 3);
    PutUS(ds, Tag(0x6002, 0x0100), 16);
    PutUS(ds, Tag(0x6002, 0x0102), 12);
    PutUS(ds, 0x00280100, 16);
    struct_VARO_Bitmap image{};
    image.uStructSize = VARO_BITMAP_SIZE;
    ASSERT_EQ(VARO_AllocBitmap(&image, VARO_BITMAP_SIZE, 3, 2, 16, VARO_ORDER_GREY), VARO_OK);
    // The image uses bits 0 to 11, which leaves bit 12 free for the overlay.
    image.lowBit = 0;
    image.highBit = 11;
    k::SetPixelValue(&image, 1, 0, 0x1000 | 7);  // bit 12 marks the pixel-bit overlay
    k::SetPixelValue(&image, 2, 1, 5);
    // Both kinds end up as separate planes on the bitmap: group 0x6000 unpacked from its data,
    // group 0x6002 lifted out of bit 12.
    ASSERT_EQ(d::LoadOverlays(ds, &image, VARO_BITMAP_SIZE, 0), 0);
    ASSERT_EQ(k::OverlayCount(&image), 2u);
    EXPECT_EQ(k::PixelValue(&image, 1, 0), 7);  // the overlay bit was cut out
    struct_VARO_Bitmap *plane0 = k::GetOverlayBitmap(&image, 0);
    ASSERT_NE(plane0, nullptr);
    EXPECT_EQ(Pixels(*plane0), (Grid{"#..", "..#"}));
    struct_VARO_Bitmap *plane1 = k::GetOverlayBitmap(&image, 1);
    ASSERT_NE(plane1, nullptr);
    EXPECT_EQ(Pixels(*plane1), (Grid{".#.", "..."}));
    k::OverlayAttributes slot{};
    slot.uStructSize = sizeof slot;
    ASSERT_EQ(k::GetOverlayAttributes(&image, 0, &slot, k::kOverlayAll), VARO_OK);
    // The data set names no colour for this overlay, and the slot comes back white.
    EXPECT_EQ(+slot.colour, 0xFFFFFFu);

    VDicomDS out;
    ASSERT_EQ(d::SaveOverlays(out, &image), 0);
    uint32_t count = 0;
    ASSERT_EQ(out.GetOverlayCount(&count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Data(out, 0x6000), (Bytes{0x21, 0x00}));
    // The overlay from the pixel bits is saved with data of its own. Its one pixel, x 1 and y 0,
    // is bit 1, so 0x02; the checks below expect its attributes to have changed to match.
    EXPECT_EQ(Data(out, 0x6002), (Bytes{0x02, 0x00}));
    OVERLAYATTRIBUTES a;
    uint32_t plane = 0;
    ASSERT_EQ(out.GetOverlayAttributes(1, &a, sizeof a, nullptr, &plane, 0), 0);
    EXPECT_EQ(a.flags & DICOM_OVERLAY_IN_PIXEL_BITS, 0u);
    EXPECT_EQ(+a.bitsAllocated, 1);
    EXPECT_EQ(+a.bitPosition, 0);
    EXPECT_EQ(d::LoadOverlays(ds, nullptr, VARO_BITMAP_SIZE, 0), DICOM_RESULT_NULL_STRUCT);
    EXPECT_EQ(d::LoadOverlays(ds, &image, VARO_BITMAP_SIZE - 1, 0), DICOM_RESULT_BAD_STRUCT_SIZE);
    VARO_FreeBitmap(&image);
}

}  // namespace
