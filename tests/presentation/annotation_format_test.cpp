// The annotation library's serialised form: its layout, what a reader skips
// and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vdicom/annotation.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Numbers are stored low byte first, whatever the machine's own order; the test builds its blobs
// by hand so as not to depend on the library's writer.
void U16(Bytes &b, uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void U32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void F64(Bytes &b, double d) {
    // The bits are copied into an integer so they can be shifted out byte by byte, low byte first.
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
// Eight bytes of header, then the value. The length counts the value alone and nothing is padded,
// so the next field follows directly even after an odd length.
void Field(Bytes &b, uint16_t id, const Bytes &value) {
    U16(b, id);
    U16(b, 0);
    U32(b, static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}
// Same shape as a field: the length covers the fields but not the object's own eight bytes.
void Object(Bytes &b, uint16_t type, const Bytes &fields) {
    U16(b, type);
    U16(b, 0);
    U32(b, static_cast<uint32_t>(fields.size()));
    b.insert(b.end(), fields.begin(), fields.end());
}
// The length starts counting after itself, so it includes the four bytes of the object count. The
// count is passed separately so that a test can make it disagree with the objects.
Bytes Page(uint32_t count, const Bytes &objects) {
    Bytes b = {'P', 'A', 'G', 'E'};
    U32(b, static_cast<uint32_t>(objects.size() + 4));
    U32(b, count);
    b.insert(b.end(), objects.begin(), objects.end());
    return b;
}
// A header size above 12 is filled up with zeros. One below 12 is only written into the field; the
// header stays 12 bytes long.
Bytes Blob(const std::vector<Bytes> &pages, uint16_t version = 1, uint16_t headerSize = 12) {
    Bytes b = {'V', 'A', 'N', 'N'};
    U16(b, version);
    U16(b, headerSize);
    U32(b, static_cast<uint32_t>(pages.size()));
    while (b.size() < headerSize) b.push_back(0);
    for (const Bytes &p : pages) b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes PointField(double x, double y) {
    Bytes v;
    F64(v, x);
    F64(v, y);
    return v;
}

// Loads page `page`; the number of objects, or -1 when refused.
int Load(const Bytes &blob, int page = 0) {
    _ANNOBJECT *object = nullptr;
    _LOADFILEOPTION options{sizeof(_LOADFILEOPTION), page};
    if (!V_AnnLoadMemory(blob.data(), static_cast<uint32_t>(blob.size()), &object, &options)) {
        // A refused load must also leave the caller's pointer null, with no half-built page
        // behind.
        EXPECT_EQ(object, nullptr);
        return -1;
    }
    uint32_t n = 0;
    V_AnnGetCount(object, &n);
    V_AnnDestroy(object);
    return static_cast<int>(n);
}

TEST(AnnotationFormat, WhatTheWriterLaysOut) {
    _ANNOBJECT *point = nullptr;
    ASSERT_TRUE(V_AnnCreate(ANN_TYPE_POINT, &point));
    const _ANNPOINT at = {1.5, -2};
    V_AnnSetPoints(point, &at, 1);
    const char layer[] = "L1";
    V_AnnDefine(point, ANN_PROPERTY_LAYER, layer);
    VANNMEMORY block = 0;
    uint32_t length = 0;
    ASSERT_TRUE(V_AnnSaveMemory(point, ANN_SAVE_NEW, 0, &block, &length, nullptr));
    ASSERT_GE(length, 12u);
    // The block becomes the value of a DICOM element, and those have even length.
    EXPECT_EQ(length % 2, 0u);
    const unsigned char *d = V_AnnMemoryData(block);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d), 4), "VANN");
    EXPECT_EQ(d[4] | d[5] << 8, 1);    // version
    EXPECT_EQ(d[6] | d[7] << 8, 12);   // header size
    EXPECT_EQ(d[8], 1);                // one page
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d + 12), 4), "PAGE");
    // Twelve bytes of file header and twelve of page header (tag, length, count) put the first
    // object at 24.
    EXPECT_EQ(d[24], ANN_TYPE_POINT);  // the first object's type, after the page's object count
    // Read back with every property.
    _ANNOBJECT *page = nullptr;
    ASSERT_TRUE(V_AnnLoadMemory(d, length, &page, nullptr));
    // Loading gives a page object even for a single annotation. The point is its child and goes
    // away with it, so only the page is destroyed below.
    _ANNOBJECT *back = V_AnnGetChild(page, 0);
    ASSERT_NE(back, nullptr);
    _ANNPOINT got{};
    int n = 0;
    V_AnnGetPointCount(back, &n);
    ASSERT_EQ(n, 1);
    V_AnnGetPoints(back, &got);
    EXPECT_EQ(got.x, 1.5);
    EXPECT_EQ(got.y, -2);
    char name[8] = {};
    ASSERT_TRUE(V_AnnQuery(back, ANN_PROPERTY_LAYER, name, sizeof name));
    EXPECT_STREQ(name, "L1");
    V_AnnDestroy(page);
    V_AnnDestroy(point);
    V_AnnMemoryFree(block);
}

TEST(AnnotationFormat, ReadersSkipWhatTheyDoNotKnow) {
    Bytes known;
    Object(known, ANN_TYPE_POINT, [] { Bytes f; Field(f, 1, PointField(3, 4)); return f; }());
    Bytes unknownType;
    Object(unknownType, 99, Bytes(10, 0xAA));
    Bytes unknownField;
    Object(unknownField, ANN_TYPE_LINE, [] {
        Bytes f;
        // An unknown field of odd length in front of a known one: the reader must step over
        // exactly 8 + 5 bytes to find the points.
        Field(f, 77, Bytes(5, 1));
        Field(f, 1, PointField(0, 0));
        return f;
    }());
    Bytes nestedPage;
    // A page inside a page is skipped as a whole and its content is not read.
    Object(nestedPage, ANN_TYPE_PAGE, Bytes(8, 0));
    Bytes objects = known;
    objects.insert(objects.end(), unknownType.begin(), unknownType.end());
    objects.insert(objects.end(), unknownField.begin(), unknownField.end());
    objects.insert(objects.end(), nestedPage.begin(), nestedPage.end());
    // The count of 4 includes the objects that will be skipped, and it is the count of what is
    // stored, not of what a reader understands.
    const Bytes page = Page(4, objects);
    EXPECT_EQ(Load(Blob({page})), 2);               // the point and the line
    EXPECT_EQ(Load(Blob({page}, 3, 16)), 2);        // a later version's longer header
    // The blob is 24 + 32 + 18 + 45 + 16 = 135 bytes, so a single zero makes the length even and
    // has to be accepted.
    Bytes padded = Blob({page});
    padded.push_back(0);
    EXPECT_EQ(Load(padded), 2);
    // An empty page loads with 0 objects, which is not the same as being refused.
    EXPECT_EQ(Load(Blob({page, Page(0, {})}), 1), 0);
    EXPECT_EQ(Load(Blob({page}), 1), -1);           // no second page
}

TEST(AnnotationFormat, MalformedDataAreRefused) {
    Bytes point;
    Object(point, ANN_TYPE_POINT, [] { Bytes f; Field(f, 1, PointField(3, 4)); return f; }());
    // The offsets used below: version 4, header size 6, page count 8, page tag 12, page length 16,
    // object count 20, object type 24, object length 28, field length 36, and the coordinates from
    // 40 to the end at 56.
    const Bytes good = Blob({Page(1, point)});
    ASSERT_EQ(Load(good), 1);
    struct Case {
        const char *name;
        Bytes blob;
    };
    std::vector<Case> cases;
    // Changes one byte of a fresh copy, so each case has a single defect. In the length and count
    // fields this is the low byte: a page length of 36 becomes 255.
    auto changed = [&](size_t at, unsigned char value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    cases.push_back({"empty", {}});
    cases.push_back({"bad magic", changed(0, 'X')});
    cases.push_back({"version 0", changed(4, 0)});
    cases.push_back({"header past the end", changed(6, 0xF0)});
    cases.push_back({"header too short", changed(6, 8)});
    cases.push_back({"more pages than fit", changed(8, 0xFF)});
    cases.push_back({"page tag", changed(12, 'Q')});
    cases.push_back({"page length past the end", changed(16, 0xFF)});
    cases.push_back({"object count past the page", changed(20, 0xFF)});
    cases.push_back({"object length past the page", changed(28, 0xFF)});
    cases.push_back({"field length past the object", changed(36, 0xFF)});
    // Fifteen bytes still fit in the object but are not a multiple of the 16 that one point takes.
    cases.push_back({"points not in pairs", changed(36, 15)});
    {
        Bytes b = good;
        b.resize(b.size() - 3);
        cases.push_back({"truncated", b});
    }
    {
        Bytes b = good;
        // Two bytes that are not zero, in contrast to the single zero of padding that is accepted.
        b.push_back(1);
        b.push_back(2);
        cases.push_back({"bytes after the last page", b});
    }
    {
        Bytes f;
        Field(f, 4, Bytes{7, 0, 0, 0});
        Bytes o;
        Object(o, ANN_TYPE_POLYGON, f);
        cases.push_back({"unknown fill mode", Blob({Page(1, o)})});
    }
    {
        Bytes f;
        // Three doubles, where a rectangle needs four, or 32 bytes.
        Field(f, 2, Bytes(24, 0));
        Bytes o;
        Object(o, ANN_TYPE_RECTANGLE, f);
        cases.push_back({"short rectangle", Blob({Page(1, o)})});
    }
    for (const Case &c : cases) EXPECT_EQ(Load(c.blob), -1) << c.name;
}

TEST(AnnotationFormat, PagesAppendedReplacedDeleted) {
    auto pageOf = [](int points) {
        _ANNOBJECT *page = nullptr;
        V_AnnCreate(ANN_TYPE_PAGE, &page);
        for (int i = 0; i < points; ++i) {
            _ANNOBJECT *p = nullptr;
            V_AnnCreate(ANN_TYPE_POINT, &p);
            // The page takes over the point, so destroying the page is enough.
            V_AnnAppend(page, p);
        }
        return page;
    };
    VANNMEMORY block = 0;
    uint32_t length = 0;
    _ANNOBJECT *one = pageOf(1), *two = pageOf(2), *three = pageOf(3);
    // The block holds pages of 1 point, then 1 and 2, then 3 and 2. Appending goes to the end
    // although the page argument is 0.
    ASSERT_TRUE(V_AnnSaveMemory(one, ANN_SAVE_NEW, 0, &block, &length, nullptr));
    ASSERT_TRUE(V_AnnSaveMemory(two, ANN_SAVE_APPEND_PAGE, 0, &block, &length, nullptr));
    ASSERT_TRUE(V_AnnSaveMemory(three, ANN_SAVE_REPLACE_PAGE, 0, &block, &length, nullptr));
    // The failed replacement must leave the block as it was, which the page count below confirms.
    EXPECT_FALSE(V_AnnSaveMemory(three, ANN_SAVE_REPLACE_PAGE, 5, &block, &length, nullptr));
    uint32_t pages = 0;
    ASSERT_TRUE(V_AnnCountPagesMemory(V_AnnMemoryData(block), length, &pages));
    EXPECT_EQ(pages, 2u);
    Bytes blob(V_AnnMemoryData(block), V_AnnMemoryData(block) + length);
    EXPECT_EQ(Load(blob, 0), 3);
    EXPECT_EQ(Load(blob, 1), 2);
    // Deleting page 0 moves the following page down, so index 0 then gives the page with 2 points.
    ASSERT_TRUE(V_AnnDeletePageMemory(block, &length, 0));
    EXPECT_EQ(length % 2, 0u);
    EXPECT_EQ(V_AnnMemoryLength(block), length);
    // Pointer and length are fetched again because the deletion has changed the block.
    blob.assign(V_AnnMemoryData(block), V_AnnMemoryData(block) + length);
    EXPECT_EQ(Load(blob, 0), 2);
    // One page is left, so index 1 no longer exists.
    EXPECT_FALSE(V_AnnDeletePageMemory(block, &length, 1));
    V_AnnDestroy(one);
    V_AnnDestroy(two);
    V_AnnDestroy(three);
    V_AnnMemoryFree(block);
}

}  // namespace
