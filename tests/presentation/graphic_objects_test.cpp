// Graphic and text objects inside annotation items: what the records write
// into the elements and what the getters read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vdicom/presentation.h"

namespace {

// Expected where the arguments are well formed but the data set cannot take the object, such as a
// layer name that no layer has. Null pointers, wrong sizes and bad enum values give other codes.
constexpr unsigned short kFailed = DICOM_RESULT_PRESENTATION_STATE_FAILED;

// Searches the direct children of parent: the last argument 1 keeps FindFirstElement on one level,
// so nested items are not entered. The parent must have at least one child. For a childless one
// GetChildElement gives null, and a null start makes FindFirstElement search the top level of the
// data set instead.
_DICOMELEMENT *In(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    return ds.FindFirstElement(ds.GetChildElement(parent, 1), tag, 1);
}

// A null element, a zero length and a null string all become "", so comparing with "" cannot tell
// an absent element from an empty one. Tests that care about presence compare the result of In
// with nullptr.
std::string Str(VDicomDS &ds, _DICOMELEMENT *e) {
    const char *s = e && e->length ? ds.GetStringValue(e, 0, 1) : nullptr;
    return s ? s : "";
}

// Each test starts from a fresh data set with one layer, "LAYER", and one annotation item that
// names it. The layer has to exist because the creation calls look its name up when their last
// argument is 1. The item starts with empty graphic and text sequences, so the first object made
// in a test has index 0.
class Objects : public ::testing::Test {
protected:
    void SetUp() override {
        tagDICOMGRAPHICLAYER layer{};
        layer.uStructSize = DICOM_GRAPHICLAYER_SIZE;
        layer.pszLayerName = const_cast<char *>("LAYER");
        int32_t index;
        ASSERT_EQ(ds.CreateLayer(&layer, &index), 0);
        // Position -1 appends. The item is tied to the layer by its name, not by the index that
        // CreateLayer returned.
        ASSERT_EQ(ds.CreateGraphicAnnSQItem(-1, "LAYER"), 0);
        item = ds.FindFirstGraphicAnnSQItem();
        ASSERT_NE(item, nullptr);
    }
    // Builds a valid, unfilled record in pixel units that tests then alter one field at a time.
    // The record borrows the storage of points, so the vector must outlive the record and must not
    // grow while the record is in use.
    tagDICOMGRAPHICOBJECT Graphic(uint32_t type, std::vector<tagDICOMANNPOINT> &points) {
        tagDICOMGRAPHICOBJECT g{};
        g.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
        g.pszLayerName = const_cast<char *>("LAYER");
        g.nType = type;
        g.nUnits = DICOM_UNIT_PIXEL;
        g.nNumberOfPoints = static_cast<int16_t>(points.size());
        // An empty vector is passed as a null pointer with count 0, which is the "no points" case
        // of GraphicElementsAsWritten.
        g.pPoints = points.empty() ? nullptr : points.data();
        return g;
    }
    VDicomDS ds;
    // Points into ds, which owns the element; nothing here frees it.
    _DICOMELEMENT *item = nullptr;
};

// Checks the raw elements rather than the getter, so an error made the same way in writing and in
// reading cannot hide.
TEST_F(Objects, GraphicElementsAsWritten) {
    std::vector<tagDICOMANNPOINT> points = {{1, 2}, {3, 4}, {5, 6}};
    tagDICOMGRAPHICOBJECT g = Graphic(DICOM_GRAPHIC_POLYLINE, points);
    g.bFilled = 1;
    g.nUnits = DICOM_UNIT_DISPLAY;
    ASSERT_EQ(ds.CreateGraphicObject(item, &g, 1), 0);
    _DICOMELEMENT *object = ds.GetGraphicObjElement(item, 0);
    ASSERT_NE(object, nullptr);
    // Two values per point and three points, so the data element must hold 2 * 3 = 6 floats, in
    // the order x, y of each point in turn.
    EXPECT_EQ(*ds.GetShortValue(In(ds, object, 0x00700020u), 0, 1), 2);
    EXPECT_EQ(*ds.GetShortValue(In(ds, object, 0x00700021u), 0, 1), 3);
    _DICOMELEMENT *data = In(ds, object, 0x00700022u);
    // This has to be fatal: the next lines read six floats through a raw pointer.
    ASSERT_EQ(ds.GetCountValue(data), 6u);
    const float *f = ds.GetFloatValue(data, 0, 6);
    EXPECT_EQ(std::vector<float>(f, f + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Str(ds, In(ds, object, 0x00700023u)), "POLYLINE");
    EXPECT_EQ(Str(ds, In(ds, object, 0x00700024u)), "Y");
    EXPECT_EQ(Str(ds, In(ds, object, 0x00700005u)), "DISPLAY");

    std::vector<tagDICOMANNPOINT> none;
    tagDICOMGRAPHICOBJECT empty = Graphic(DICOM_GRAPHIC_POINT, none);
    ASSERT_EQ(ds.CreateGraphicObject(item, &empty, 0), 0);
    _DICOMELEMENT *second = ds.GetGraphicObjElement(item, 1);
    // Without points the count and data elements are left out altogether, not written as zero or
    // empty. The object itself is still created, which is why the count below is 2.
    EXPECT_EQ(In(ds, second, 0x00700021u), nullptr);
    EXPECT_EQ(In(ds, second, 0x00700022u), nullptr);
    uint32_t count = 0;
    ASSERT_EQ(ds.GetGraphicObjectCount(item, &count), 0);
    EXPECT_EQ(count, 2u);
}

TEST_F(Objects, GraphicCreationRefusals) {
    std::vector<tagDICOMANNPOINT> points = {{1, 1}};
    tagDICOMGRAPHICOBJECT g = Graphic(DICOM_GRAPHIC_POINT, points);
    g.pszLayerName = const_cast<char *>("UNKNOWN");
    // The last argument 1 asks for the layer check, and no layer is called "UNKNOWN". The next
    // call passes the same record with 0 and succeeds.
    EXPECT_EQ(ds.CreateGraphicObject(item, &g, 1), kFailed);
    EXPECT_EQ(ds.CreateGraphicObject(item, &g, 0), 0);  // no layer check asked
    g.uStructSize = 28;
    EXPECT_EQ(ds.CreateGraphicObject(item, &g, 0), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    EXPECT_EQ(ds.CreateGraphicObject(item, nullptr, 0), DICOM_RESULT_NULL_STRUCT);
    // The record still has the wrong size 28 here, yet the result is BAD_PARAMETER: the null item
    // is reported ahead of the size.
    EXPECT_EQ(ds.CreateGraphicObject(nullptr, &g, 0), DICOM_RESULT_BAD_PARAMETER);
    // The size is put right again so that the type is the one thing left to refuse. The units are
    // tested the same way below, after the type is restored.
    g.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
    g.nType = 9;
    EXPECT_EQ(ds.CreateGraphicObject(item, &g, 0), DICOM_RESULT_BAD_PARAMETER);
    g.nType = DICOM_GRAPHIC_POINT;
    g.nUnits = 0;
    EXPECT_EQ(ds.CreateGraphicObject(item, &g, 0), DICOM_RESULT_BAD_PARAMETER);
    uint32_t count = 0;
    ds.GetGraphicObjectCount(item, &count);
    // Of the calls so far just the one without the layer check succeeded, so a count of 1 shows
    // that the refused ones left no half-built object behind.
    EXPECT_EQ(count, 1u);

    // An annotation item without any element: nothing is created.
    _DICOMELEMENT *seq = ds.FindFirstElement(nullptr, 0x00700001u, 1);
    _DICOMELEMENT *bare = ds.InsertElement(seq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
    // The record must be valid again, or the call would be refused for its units and prove nothing
    // about the bare item.
    g.nUnits = DICOM_UNIT_PIXEL;
    // A result of 0 is therefore no proof that an object exists. CreateTextObject treats the same
    // kind of item differently and returns kFailed, see TextCreationRefusals.
    EXPECT_EQ(ds.CreateGraphicObject(bare, &g, 0), 0);
    EXPECT_EQ(ds.GetChildElement(bare, 1), nullptr);
}

TEST_F(Objects, GraphicReadBack) {
    // Five points, so that more are stored than the two that room can take.
    std::vector<tagDICOMANNPOINT> points = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
    tagDICOMGRAPHICOBJECT g = Graphic(DICOM_GRAPHIC_ELLIPSE, points);
    ASSERT_EQ(ds.CreateGraphicObject(item, &g, 1), 0);

    tagDICOMANNPOINT room[2] = {};
    tagDICOMGRAPHICOBJECT out{};
    out.pPoints = room;
    // nNumberOfPoints works both ways: on entry it is the capacity of pPoints, on return the
    // number of points copied. With 5 stored and room for 2 the call still succeeds and copies
    // (1,2) and (3,4), so a caller cannot learn from the result that points were left out.
    out.nNumberOfPoints = 2;
    ASSERT_EQ(ds.GetGraphicObjectInfo(item, 0, &out, DICOM_GRAPHICOBJECT_SIZE), 0);
    EXPECT_EQ(out.nNumberOfPoints, 2);
    EXPECT_EQ(room[1].fX, 3);
    EXPECT_EQ(room[1].fY, 4);
    EXPECT_EQ(out.nType, static_cast<uint32_t>(DICOM_GRAPHIC_ELLIPSE));
    EXPECT_EQ(out.nUnits, static_cast<uint32_t>(DICOM_UNIT_PIXEL));
    EXPECT_EQ(std::string(out.pszLayerName), "LAYER");

    tagDICOMGRAPHICOBJECT nopoints{};
    nopoints.nNumberOfPoints = 17;
    ASSERT_EQ(ds.GetGraphicObjectInfo(item, 0, &nopoints, DICOM_GRAPHICOBJECT_SIZE), 0);
    EXPECT_EQ(nopoints.nNumberOfPoints, 17);  // no room given: left as passed
    // GetGraphicObjPointCount gives the stored count, 5, whatever room the caller has. Calling it
    // first is how a caller finds the size of buffer that GetGraphicObjectInfo needs.
    int16_t stated = 0;
    ASSERT_EQ(ds.GetGraphicObjPointCount(item, 0, &stated), 0);
    EXPECT_EQ(stated, 5);
    EXPECT_EQ(ds.GetGraphicObjectInfo(item, 0, &out, 28), DICOM_RESULT_BAD_STRUCT_SIZE);
    EXPECT_EQ(ds.GetGraphicObjectInfo(item, 0, nullptr, DICOM_GRAPHICOBJECT_SIZE), DICOM_RESULT_NULL_STRUCT);

    // A type written in lower case is no DICOM graphic type: read as POINT.
    ASSERT_TRUE(ds.SetStringValue(In(ds, ds.GetGraphicObjElement(item, 0), 0x00700023u), "polyline", 1));
    ASSERT_EQ(ds.GetGraphicObjectInfo(item, 0, &out, DICOM_GRAPHICOBJECT_SIZE), 0);
    EXPECT_EQ(out.nType, static_cast<uint32_t>(DICOM_GRAPHIC_POINT));
}

// The stored count and the stored data are separate elements and may disagree. The reader has to
// be limited by the caller's room, by the count and by the data length, whichever is smallest.
TEST_F(Objects, GraphicDataShorterThanItsCount) {
    std::vector<tagDICOMANNPOINT> points = {{1, 2}, {3, 4}};
    tagDICOMGRAPHICOBJECT g = Graphic(DICOM_GRAPHIC_POLYLINE, points);
    ASSERT_EQ(ds.CreateGraphicObject(item, &g, 1), 0);
    // A file that claims 40 points and holds 2.
    const short forty = 40;
    // Changes the count element alone; the data element keeps its four floats, that is two points.
    ASSERT_TRUE(ds.SetShortValue(In(ds, ds.GetGraphicObjElement(item, 0), 0x00700021u), &forty, 1));
    // 64 is more than the claimed 40, so the caller's capacity cannot be what stops the copy. The
    // -1 filling shows which entries were touched.
    std::vector<tagDICOMANNPOINT> room(64, tagDICOMANNPOINT{-1, -1});
    tagDICOMGRAPHICOBJECT out{};
    out.pPoints = room.data();
    out.nNumberOfPoints = 64;
    // The mismatch is reported, but the points that exist are delivered all the same: min(64, 40,
    // 2) = 2 are copied and counted. A caller that drops the output on a non-zero result loses
    // readable points.
    EXPECT_EQ(ds.GetGraphicObjectInfo(item, 0, &out, DICOM_GRAPHICOBJECT_SIZE), DICOM_RESULT_BAD_VALUE);
    EXPECT_EQ(out.nNumberOfPoints, 2);
    EXPECT_EQ(room[1].fY, 4);
    EXPECT_EQ(room[2].fX, -1);  // nothing written past what the data holds
}

TEST_F(Objects, GraphicSetAndRemove) {
    std::vector<tagDICOMANNPOINT> points = {{1, 2}};
    tagDICOMGRAPHICOBJECT g = Graphic(DICOM_GRAPHIC_POINT, points);
    ASSERT_EQ(ds.CreateGraphicObject(item, &g, 1), 0);
    // The second copy gives index 1 something to change while index 0 remains a neighbour for the
    // removal below.
    ASSERT_EQ(ds.CreateGraphicObject(item, &g, 1), 0);
    std::vector<tagDICOMANNPOINT> circle = {{10, 10}, {15, 10}};
    tagDICOMGRAPHICOBJECT changed = Graphic(DICOM_GRAPHIC_CIRCLE, circle);
    changed.bFilled = 1;
    ASSERT_EQ(ds.SetGraphicObjectInfo(item, 1, &changed), 0);
    int16_t n = 0;
    ds.GetGraphicObjPointCount(item, 1, &n);
    // The object had one point, so a count of 2 shows that the setter rewrites the count and not
    // just the type.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Str(ds, In(ds, ds.GetGraphicObjElement(item, 1), 0x00700023u)), "CIRCLE");
    EXPECT_EQ(ds.SetGraphicObjectInfo(item, 5, &changed), 0);  // no object there: nothing to do

    ASSERT_EQ(ds.RemoveGraphicObject(item, 0), 0);
    uint32_t count = 0;
    ds.GetGraphicObjectCount(item, &count);
    EXPECT_EQ(count, 1u);
    // An index past the end is a successful no-op for removal, just as it is for the setter above.
    // Callers cannot use the result to find out whether the object was there.
    EXPECT_EQ(ds.RemoveGraphicObject(item, 9), 0);
    ASSERT_EQ(ds.RemoveLayerGraphicObjects(item), 0);
    ds.GetLayerGraphicObjectCount(item, &count);
    // count held 1 before this call, so the 0 was really written by the getter.
    EXPECT_EQ(count, 0u);
    EXPECT_NE(In(ds, item, 0x00700009u), nullptr);  // the sequence stays
    EXPECT_EQ(ds.GetGraphicObjectCount(item, nullptr), DICOM_RESULT_BAD_PARAMETER);
}

TEST_F(Objects, TextObjects) {
    float tl[2] = {10, 20}, br[2] = {110, 40}, anchor[2] = {5, 6};
    // A null pointer in a row means that the part is left out of the record. The row with
    // justification 7 covers a value that has no text of its own: it is written as LEFT and reads
    // back as 0.
    struct Case {
        const char *name;
        float *tl, *br, *anchor;
        uint32_t justification;
        const char *justificationText;
    };
    const Case cases[] = {
        {"box only", tl, br, nullptr, DICOM_JUSTIFY_CENTER, "CENTER"},
        {"anchor only", nullptr, nullptr, anchor, DICOM_JUSTIFY_RIGHT, "RIGHT"},
        {"both", tl, br, anchor, 7, "LEFT"},
    };
    // Follows the loop because each creation appends one object, so row n of the table is text
    // object n.
    uint32_t index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tagDICOMTEXTOBJECT t{};
        t.uStructSize = DICOM_TEXTOBJECT_SIZE;
        t.pszLayerName = const_cast<char *>("LAYER");
        t.pszTextValue = const_cast<char *>("Hello");
        t.pTLHCorner = c.tl;
        t.pBRHCorner = c.br;
        t.nBoundingBoxUnits = DICOM_UNIT_PIXEL;
        t.nTextJustification = c.justification;
        t.pAnchorPoint = c.anchor;
        t.nAnchorPointUnits = DICOM_UNIT_DISPLAY;
        t.bAnchorPointVisible = 1;
        ASSERT_EQ(ds.CreateTextObject(item, &t, 1), 0);
        _DICOMELEMENT *object = ds.GetTextObjElement(item, index);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(Str(ds, In(ds, object, 0x00700012u)), c.justificationText);
        // The anchor point and its visibility flag are written together or not at all, although
        // the record always sets bAnchorPointVisible to 1. Without an anchor that flag is ignored.
        EXPECT_EQ(In(ds, object, 0x00700014u) != nullptr, c.anchor != nullptr);
        EXPECT_EQ(In(ds, object, 0x00700015u) != nullptr, c.anchor != nullptr);
        // The corners are always there, empty when not given.
        ASSERT_NE(In(ds, object, 0x00700010u), nullptr);
        // A corner is two 4-byte floats, so 8 bytes when given and 0 when not.
        EXPECT_EQ(In(ds, object, 0x00700010u)->length, c.tl ? 8u : 0u);

        tagDICOMTEXTOBJECT out{};
        ASSERT_EQ(ds.GetTextObjectInfo(item, index, &out, DICOM_TEXTOBJECT_SIZE), 0);
        EXPECT_EQ(std::string(out.pszTextValue), "Hello");
        // An empty corner element reads back as a null pointer, so callers must test the pointer
        // before they use the coordinates.
        EXPECT_EQ(out.pTLHCorner != nullptr, c.tl != nullptr);
        if (c.tl) EXPECT_EQ(out.pBRHCorner[0], 110);
        if (c.anchor) {
            EXPECT_EQ(out.pAnchorPoint[1], 6);
            EXPECT_EQ(out.nAnchorPointUnits, static_cast<uint32_t>(DICOM_UNIT_DISPLAY));
            EXPECT_EQ(out.bAnchorPointVisible, 1u);
        }
        // Row three goes in as 7, is stored as "LEFT" and comes out as 0; the other rows come back
        // unchanged.
        EXPECT_EQ(out.nTextJustification, c.justification == 7 ? 0u : c.justification);
        ++index;
    }
    uint32_t count = 0;
    ASSERT_EQ(ds.GetTextObjectCount(item, &count), 0);
    EXPECT_EQ(count, 3u);

    // Everything not set here stays zero, including the anchor units. CreateGraphicObject refuses
    // units of 0, but this setter accepts them. Object 0 was made without an anchor, so the call
    // also adds one.
    tagDICOMTEXTOBJECT changed{};
    changed.uStructSize = DICOM_TEXTOBJECT_SIZE;
    changed.pszTextValue = const_cast<char *>("Changed");
    changed.pAnchorPoint = anchor;
    ASSERT_EQ(ds.SetTextObjectInfo(item, 0, &changed), 0);
    tagDICOMTEXTOBJECT out{};
    ASSERT_EQ(ds.GetTextObjectInfo(item, 0, &out, DICOM_TEXTOBJECT_SIZE), 0);
    EXPECT_EQ(std::string(out.pszTextValue), "Changed");
    EXPECT_EQ(out.bAnchorPointVisible, 0u);

    ASSERT_EQ(ds.RemoveTextObject(item, 1), 0);
    ds.GetLayerTextObjectCount(item, &count);
    // Removing index 1 from three objects leaves two, and the later object moves up to index 1.
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(ds.RemoveLayerTextObjects(item), 0);
    ds.GetTextObjectCount(item, &count);
    EXPECT_EQ(count, 0u);
}

TEST_F(Objects, TextCreationRefusals) {
    tagDICOMTEXTOBJECT t{};
    t.uStructSize = DICOM_TEXTOBJECT_SIZE;
    t.pszLayerName = const_cast<char *>("ELSEWHERE");
    t.pszTextValue = const_cast<char *>("x");
    EXPECT_EQ(ds.CreateTextObject(item, &t, 1), kFailed);
    t.uStructSize = 40;
    EXPECT_EQ(ds.CreateTextObject(item, &t, 0), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    EXPECT_EQ(ds.CreateTextObject(item, nullptr, 0), DICOM_RESULT_NULL_STRUCT);
    t.uStructSize = DICOM_TEXTOBJECT_SIZE;
    // The item holds no text object yet, so this also shows that the size is checked before the
    // index is looked up.
    EXPECT_EQ(ds.GetTextObjectInfo(item, 0, &t, 40), DICOM_RESULT_BAD_STRUCT_SIZE);

    // An item without a Text Object Sequence: success, nothing created.
    _DICOMELEMENT *seq = ds.FindFirstElement(nullptr, 0x00700001u, 1);
    _DICOMELEMENT *other = ds.InsertElement(seq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
    // The layer name gives the item one child. That sets it apart from the bare item below, and it
    // also satisfies what In needs to search inside it.
    ASSERT_TRUE(ds.SetStringValue(ds.InsertElement(other, 1, 0x00700002u, 0, 0, 0), "LAYER", 1));
    EXPECT_EQ(ds.CreateTextObject(other, &t, 0), 0);
    EXPECT_EQ(In(ds, other, 0x00700008u), nullptr);
    // An item without any element is refused.
    _DICOMELEMENT *bare = ds.InsertElement(seq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
    // Compare with the item above: having some element but no Text Object Sequence is a silent
    // success, having no element at all is a failure.
    EXPECT_EQ(ds.CreateTextObject(bare, &t, 0), kFailed);
}

}  // namespace
