// Annotation library objects converted to presentation state objects and
// back, and annotation pages kept in the private block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/modules.h"
#include "vdicom/presentation.h"

namespace {

// The general failure code, kept apart in these tests from the more precise ones such as
// DICOM_RESULT_BAD_PARAMETER.
constexpr unsigned short kFailed = DICOM_RESULT_PRESENTATION_STATE_FAILED;

// Owns one library object and destroys it at the end of the scope. The pointer is public so that a
// load or conversion can fill it in; whoever reuses the holder must destroy the old object and
// null the pointer first. Copying is ruled out because both copies would destroy the same object.
struct Obj {
    _ANNOBJECT *p = nullptr;
    explicit Obj(int type) { V_AnnCreate(type, &p); }
    Obj() = default;
    ~Obj() { V_AnnDestroy(p); }
    Obj(const Obj &) = delete;
};

// What the hook saw of one conversion.
struct Seen {
    int calls = 0;
    bool text = false;
    uint32_t type = 0;
    bool filled = false;
    std::vector<std::pair<float, float>> points;
    // A marker that stays when the hook got a null layer name, so that a null differs from an
    // empty name.
    std::string layer = "(null)";
    std::string value;
    float tl[2] = {}, br[2] = {}, anchor[2] = {};
    bool hasAnchor = false;
    // What the hook returns to the converter. Zero lets the conversion go on; the tests set other
    // values to stop it.
    unsigned short answer = 0;
};

// Gets either a graphic or a text, and takes the text branch whenever the graphic is null.
// Everything is copied into Seen, so the checks after the conversion do not depend on the
// converter's records.
unsigned short Hook(const tagDICOMGRAPHICOBJECT *g, const tagDICOMTEXTOBJECT *t, void *user) {
    Seen &s = *static_cast<Seen *>(user);
    ++s.calls;
    if (g) {
        s.type = g->nType;
        s.filled = g->bFilled != 0;
        // The points are only read as far as nNumberOfPoints says.
        for (int i = 0; i < g->nNumberOfPoints; ++i) s.points.push_back({g->pPoints[i].fX, g->pPoints[i].fY});
        if (g->pszLayerName) s.layer = g->pszLayerName;
    } else {
        s.text = true;
        s.value = t->pszTextValue;
        std::memcpy(s.tl, t->pTLHCorner, sizeof s.tl);
        std::memcpy(s.br, t->pBRHCorner, sizeof s.br);
        s.hasAnchor = t->pAnchorPoint != nullptr;
        if (t->pAnchorPoint) std::memcpy(s.anchor, t->pAnchorPoint, sizeof s.anchor);
        if (t->pszLayerName) s.layer = t->pszLayerName;
    }
    return s.answer;
}

// Runs one conversion with a hook that answers 0. A test that wants another answer sets up its own
// Seen and calls the C function directly, since this one is created here.
Seen Convert(VDicomDS &ds, _ANNOBJECT *object, _DICOMELEMENT *item, unsigned short *result) {
    Seen seen;
    *result = V_DicomConvertVAROAnnObjToDicomAnnObjs(&ds, object, item, Hook, &seen, 0);
    return seen;
}

using Points = std::vector<std::pair<float, float>>;

TEST(AnnotationToDicom, EveryObjectType) {
    struct Case {
        const char *name;
        int type;
        std::vector<_ANNPOINT> points;
        std::vector<double> rect;
        int fill;
        uint32_t dicomType;
        Points expected;
        bool filled;
    };
    const std::vector<_ANNPOINT> tri = {{1, 2}, {3, 4}, {5, 6}};
    // Polygon and closed curve gain a copy of their first point, and a rectangle becomes five
    // corners. The square box 10,10,30,30 gives a circle: centre 20,20 and a point on its edge at
    // 10,20. Other ellipses give the ends of the longer axis first, so wide and tall boxes differ
    // in order. Polyline and curve drop the fill, freehand keeps it, and a point object uses only
    // its first point.
    const Case cases[] = {
        {"point", ANN_TYPE_POINT, {{7, 8}, {9, 9}}, {}, 0, DICOM_GRAPHIC_POINT, {{7, 8}}, false},
        {"line", ANN_TYPE_LINE, {{1, 1}, {4, 5}}, {}, 0, DICOM_GRAPHIC_POLYLINE, {{1, 1}, {4, 5}}, false},
        {"arrow", ANN_TYPE_ARROW, {{1, 1}, {4, 5}}, {}, 0, DICOM_GRAPHIC_POLYLINE, {{1, 1}, {4, 5}}, false},
        {"polyline", ANN_TYPE_POLYLINE, tri, {}, ANN_FILL_SOLID, DICOM_GRAPHIC_POLYLINE, {{1, 2}, {3, 4}, {5, 6}}, false},
        {"freehand", ANN_TYPE_FREEHAND, tri, {}, ANN_FILL_SOLID, DICOM_GRAPHIC_POLYLINE, {{1, 2}, {3, 4}, {5, 6}}, true},
        {"closed freehand", ANN_TYPE_FREEHAND_CLOSED, tri, {}, 0, DICOM_GRAPHIC_POLYLINE, {{1, 2}, {3, 4}, {5, 6}}, false},
        {"polygon", ANN_TYPE_POLYGON, tri, {}, ANN_FILL_SOLID, DICOM_GRAPHIC_POLYLINE,
         {{1, 2}, {3, 4}, {5, 6}, {1, 2}}, true},
        {"rectangle", ANN_TYPE_RECTANGLE, {}, {10, 20, 30, 40}, 0, DICOM_GRAPHIC_POLYLINE,
         {{10, 20}, {30, 20}, {30, 40}, {10, 40}, {10, 20}}, false},
        {"curve", ANN_TYPE_CURVE, tri, {}, ANN_FILL_SOLID, DICOM_GRAPHIC_INTERPOLATED, {{1, 2}, {3, 4}, {5, 6}}, false},
        {"closed curve", ANN_TYPE_CLOSED_CURVE, tri, {}, ANN_FILL_SOLID, DICOM_GRAPHIC_INTERPOLATED,
         {{1, 2}, {3, 4}, {5, 6}, {1, 2}}, true},
        {"circle", ANN_TYPE_ELLIPSE, {}, {10, 10, 30, 30}, 0, DICOM_GRAPHIC_CIRCLE, {{20, 20}, {10, 20}}, false},
        {"wide ellipse", ANN_TYPE_ELLIPSE, {}, {0, 0, 40, 20}, ANN_FILL_SOLID, DICOM_GRAPHIC_ELLIPSE,
         {{0, 10}, {40, 10}, {20, 0}, {20, 20}}, true},
        {"tall ellipse", ANN_TYPE_ELLIPSE, {}, {0, 0, 20, 40}, 0, DICOM_GRAPHIC_ELLIPSE,
         {{10, 0}, {10, 40}, {0, 20}, {20, 20}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh data set for each row keeps the object count below at exactly 1.
        VDicomDS ds;
        ASSERT_EQ(ds.CreateGraphicAnnSQItem(-1, "LAYER"), 0);
        _DICOMELEMENT *item = ds.FindFirstGraphicAnnSQItem();
        Obj o(c.type);
        ASSERT_NE(o.p, nullptr);
        if (!c.points.empty()) ASSERT_TRUE(V_AnnSetPoints(o.p, c.points.data(), int(c.points.size())));
        if (!c.rect.empty()) ASSERT_TRUE(V_AnnSetRect(o.p, c.rect.data()));
        ASSERT_TRUE(V_AnnSetFillMode(o.p, c.fill, 0));
        // Starts at a value that is not success, so a result that was never written would fail the
        // check.
        unsigned short result = 99;
        Seen s = Convert(ds, o.p, item, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(s.calls, 1);
        EXPECT_EQ(s.type, c.dicomType);
        EXPECT_EQ(s.points, c.expected);
        EXPECT_EQ(s.filled, c.filled);
        // The name comes from the annotation item, since the library object was given none.
        EXPECT_EQ(s.layer, "LAYER");
        uint32_t count = 0;
        ds.GetGraphicObjectCount(item, &count);
        EXPECT_EQ(count, 1u);
        // Back again: the lossy points are the closing point of polygons,
        // rectangles as polygons, closed curves as open ones.
        std::vector<tagDICOMANNPOINT> room(16);
        // The caller supplies the room for the points and passes its capacity in nNumberOfPoints.
        // After the call the field holds the real number, which the conversion back needs to find
        // the last point.
        tagDICOMGRAPHICOBJECT g{};
        g.pPoints = room.data();
        g.nNumberOfPoints = 16;
        ASSERT_EQ(ds.GetGraphicObjectInfo(item, 0, &g, DICOM_GRAPHICOBJECT_SIZE), 0);
        // The converter judges the record by this field, while the getter above takes the size as
        // an argument.
        g.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
        Obj back;
        ASSERT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&back.p, &g, nullptr), 0);
        ASSERT_NE(back.p, nullptr);
        int type = -1;
        V_AnnGetType(back.p, &type);
        // The way back knows fewer types: line, arrow and freehand return as a polyline, and a
        // shape whose last point equals its first returns as a polygon. A circle and an ellipse
        // both return as an ellipse.
        const int expectedType = c.dicomType == DICOM_GRAPHIC_POINT          ? ANN_TYPE_POINT
                                 : c.dicomType == DICOM_GRAPHIC_INTERPOLATED ? ANN_TYPE_CURVE
                                 : c.dicomType == DICOM_GRAPHIC_POLYLINE
                                     ? (c.expected.front() == c.expected.back() ? ANN_TYPE_POLYGON : ANN_TYPE_POLYLINE)
                                     : ANN_TYPE_ELLIPSE;
        EXPECT_EQ(type, expectedType);
        if (expectedType == ANN_TYPE_ELLIPSE) {
            double rect[4];
            ASSERT_TRUE(V_AnnGetRect(back.p, rect, 0));
            // The box must survive exactly. For the circle it is worked out again from centre
            // 20,20 and radius 10, giving 10,10,30,30.
            EXPECT_EQ(std::vector<double>(rect, rect + 4), c.rect);
        }
    }
}

TEST(AnnotationToDicom, Texts) {
    VDicomDS ds;
    ASSERT_EQ(ds.CreateGraphicAnnSQItem(-1, "T"), 0);
    _DICOMELEMENT *item = ds.FindFirstGraphicAnnSQItem();
    Obj text(ANN_TYPE_TEXT);
    V_AnnSetText(text.p, "Hello", 0);
    // Left, top, right and bottom, in that order.
    const double rect[4] = {1, 2, 41, 18};
    V_AnnSetRect(text.p, rect);
    unsigned short result = 9;
    Seen s = Convert(ds, text.p, item, &result);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(s.text);
    EXPECT_EQ(s.value, "Hello");
    EXPECT_EQ(s.tl[0], 1);
    EXPECT_EQ(s.br[1], 18);
    EXPECT_FALSE(s.hasAnchor);

    Obj pointer(ANN_TYPE_TEXT_POINTER);
    V_AnnSetText(pointer.p, "Look", 0);
    // The four corners of the box begin at its top right, and the fifth point is the one pointed
    // at. The expected top left 10,5 is the second point, so the corners have to be found from the
    // smallest and largest coordinates and not by position.
    const _ANNPOINT five[5] = {{30, 5}, {10, 5}, {10, 25}, {30, 25}, {50, 60}};
    V_AnnSetPoints(pointer.p, five, 5);
    s = Convert(ds, pointer.p, item, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(s.tl[0], 10);
    EXPECT_EQ(s.tl[1], 5);
    EXPECT_EQ(s.br[0], 30);
    EXPECT_EQ(s.br[1], 25);
    ASSERT_TRUE(s.hasAnchor);
    EXPECT_EQ(s.anchor[0], 50);
    uint32_t count = 0;
    ds.GetTextObjectCount(item, &count);
    EXPECT_EQ(count, 2u);

    // Back: with an anchor a text pointer of three points, and converted
    // once more it reads those three points.
    tagDICOMTEXTOBJECT t{};
    // Index 1 is the text pointer, because texts are kept in the order they were converted.
    ASSERT_EQ(ds.GetTextObjectInfo(item, 1, &t, DICOM_TEXTOBJECT_SIZE), 0);
    Obj back;
    ASSERT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&back.p, nullptr, &t), 0);
    int type = 0, n = 0;
    V_AnnGetType(back.p, &type);
    V_AnnGetPointCount(back.p, &n);
    EXPECT_EQ(type, ANN_TYPE_TEXT_POINTER);
    // Two opposite corners of the box and the anchor, where the original had four corners and the
    // anchor.
    EXPECT_EQ(n, 3);
    // With a null item the hook still sees the text, but nothing is stored; the count at the end
    // of the test depends on that.
    s = Convert(ds, back.p, nullptr, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(s.value, "Look");
    EXPECT_EQ(s.br[0], 30);
    EXPECT_EQ(s.anchor[1], 60);

    // A text pointer of fewer points, and an empty text, are refused.
    Obj shortPointer(ANN_TYPE_TEXT_POINTER);
    V_AnnSetText(shortPointer.p, "x", 0);
    // Passes just the first two of the five points, one fewer than the shortest accepted form.
    V_AnnSetPoints(shortPointer.p, five, 2);
    Convert(ds, shortPointer.p, item, &result);
    EXPECT_EQ(result, kFailed);
    // Has a box but no text, and is refused with a different code from the pointer that lacks
    // points.
    Obj empty(ANN_TYPE_TEXT);
    V_AnnSetRect(empty.p, rect);
    Convert(ds, empty.p, item, &result);
    EXPECT_EQ(result, DICOM_RESULT_BAD_PARAMETER);
    // Still the two from before: neither the refused objects nor the conversion with a null item
    // added a text.
    ds.GetTextObjectCount(item, &count);
    EXPECT_EQ(count, 2u);
}

TEST(AnnotationToDicom, HookItemsAndLayers) {
    Obj line(ANN_TYPE_LINE);
    const _ANNPOINT two[2] = {{0, 0}, {1, 1}};
    V_AnnSetPoints(line.p, two, 2);
    unsigned short result = 0;
    {
        VDicomDS ds;
        ASSERT_EQ(ds.CreateGraphicAnnSQItem(-1, "L"), 0);
        _DICOMELEMENT *item = ds.FindFirstGraphicAnnSQItem();
        Seen seen;
        // A nonzero answer from the hook becomes the result of the conversion and keeps the object
        // out of the data set.
        seen.answer = 5;
        result = V_DicomConvertVAROAnnObjToDicomAnnObjs(&ds, line.p, item, Hook, &seen, 0);
        EXPECT_EQ(result, 5);
        // Preset to a wrong number, so the zero below has to come from the call.
        uint32_t count = 9;
        ds.GetGraphicObjectCount(item, &count);
        EXPECT_EQ(count, 0u);
    }
    {
        VDicomDS ds;  // no Graphic Annotation Sequence: a null layer, nothing made
        Seen s = Convert(ds, line.p, nullptr, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s.layer, "(null)");
        EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00700001u, 1), nullptr);
    }
    {
        VDicomDS ds;  // a first item without Graphic Layer gets "Layer 1"
        // Builds the sequence and its item by hand, since CreateGraphicAnnSQItem would already put
        // a layer name into the item.
        _DICOMELEMENT *seq = ds.InsertElement(nullptr, 0, 0x00700001u, DICOM_VR_CODE('S', 'Q'), 1, 0);
        ds.InsertElement(seq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
        Seen s = Convert(ds, line.p, nullptr, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s.layer, "Layer 1");
        // The default name is also written into the item, not only shown to the hook, even though
        // the item argument was null.
        EXPECT_EQ(std::string(ds.GetLayerName(ds.FindFirstGraphicAnnSQItem())), "Layer 1");
    }
    {
        // The C function leaves no callback behind.
        VDicomDS ds;
        ASSERT_EQ(ds.CreateGraphicAnnSQItem(-1, "L"), 0);
        Seen seen;
        // If the callback stayed registered, the member call below would return 3 and count a
        // second call in seen.
        seen.answer = 3;
        V_DicomConvertVAROAnnObjToDicomAnnObjs(&ds, line.p, nullptr, Hook, &seen, 0);
        EXPECT_EQ(ds.ConvertVAROAnnObjToDicomAnnObjs(line.p, ds.FindFirstGraphicAnnSQItem(), 0), 0);
        EXPECT_EQ(seen.calls, 1);
    }
    {
        VDicomDS ds;
        // A page is a container and has no counterpart among the graphic and text objects, so it
        // is refused as a whole.
        Obj page(ANN_TYPE_PAGE);
        Convert(ds, page.p, nullptr, &result);
        EXPECT_EQ(result, DICOM_RESULT_NOT_SUPPORTED);
    }
}

// A data set whose hook is a virtual override, as a derived class has it.
class Counting : public VDicomDS {
public:
    int calls = 0;
    unsigned short OnConvertVAROAnnObjToDicomAnnObj(const tagDICOMGRAPHICOBJECT *, const tagDICOMTEXTOBJECT *) override {
        // Counting the calls is enough here: the test asks whether the override is reached, not
        // what it is given.
        ++calls;
        return 0;
    }
};

TEST(AnnotationToDicom, DerivedHook) {
    Counting ds;
    Obj point(ANN_TYPE_POINT);
    const _ANNPOINT one = {3, 4};
    V_AnnSetPoints(point.p, &one, 1);
    // The member function goes through the virtual hook, and does so even without an item to store
    // into.
    EXPECT_EQ(ds.ConvertVAROAnnObjToDicomAnnObjs(point.p, nullptr, 0), 0);
    EXPECT_EQ(ds.calls, 1);
}

TEST(DicomToAnnotation, RecordsAndRefusals) {
    VDicomDS ds;
    // Reused for several conversions. After each success the object is destroyed and the pointer
    // set to null, as the next conversion would otherwise overwrite the only reference to it.
    Obj made;
    tagDICOMANNPOINT pts[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 1}};
    tagDICOMGRAPHICOBJECT g{};
    g.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
    g.nType = DICOM_GRAPHIC_POLYLINE;
    g.pPoints = pts;
    g.nNumberOfPoints = 4;
    tagDICOMTEXTOBJECT t{};
    t.uStructSize = DICOM_TEXTOBJECT_SIZE;
    // Exactly one of the two records may be given; both at once and none at all are refused alike.
    EXPECT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&made.p, &g, &t), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&made.p, nullptr, nullptr), DICOM_RESULT_BAD_PARAMETER);
    // Last point differs from the first in y only: an open polyline.
    ASSERT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&made.p, &g, nullptr), 0);
    int type = 0;
    V_AnnGetType(made.p, &type);
    EXPECT_EQ(type, ANN_TYPE_POLYLINE);
    V_AnnDestroy(made.p);
    made.p = nullptr;
    // A closed one: a polygon, whose closing point the library implies.
    tagDICOMANNPOINT closed[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 0}};
    g.pPoints = closed;
    g.bFilled = 1;
    ASSERT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&made.p, &g, nullptr), 0);
    int n = 0, fill = 0;
    V_AnnGetType(made.p, &type);
    V_AnnGetPointCount(made.p, &n);
    V_AnnGetFillMode(made.p, &fill);
    EXPECT_EQ(type, ANN_TYPE_POLYGON);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(fill, ANN_FILL_SOLID);
    V_AnnDestroy(made.p);
    made.p = nullptr;
    g.pPoints = pts;
    // A graphic type the converter does not know is not an error: the result is 0 and the pointer
    // stays null, so callers have to check the pointer as well as the result.
    g.nType = 6;
    EXPECT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&made.p, &g, nullptr), 0);
    EXPECT_EQ(made.p, nullptr);
    g.nType = DICOM_GRAPHIC_ELLIPSE;
    // An ellipse is given by the ends of its two axes and so needs all four points.
    g.nNumberOfPoints = 3;
    EXPECT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&made.p, &g, nullptr), DICOM_RESULT_BAD_VALUE);
    // The record still has its three points, so this result shows that the size is checked before
    // the content.
    g.uStructSize = 28;
    EXPECT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&made.p, &g, nullptr), DICOM_RESULT_BAD_STRUCT_SIZE_SET);

    // A text with an anchor and no box: the box is made beside the anchor
    // from the fixed font metrics.
    float anchor[2] = {100, 200};
    t.pszTextValue = const_cast<char *>("abcd");
    // The record was zeroed, so both box corners are null and only the anchor gives a position.
    t.pAnchorPoint = anchor;
    ASSERT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&made.p, nullptr, &t), 0);
    std::vector<_ANNPOINT> three(3);
    V_AnnGetPointCount(made.p, &n);
    ASSERT_EQ(n, 3);
    V_AnnGetPoints(made.p, three.data());
    // The width follows from the four characters of the text, each one cell wide.
    const double h = ANN_FONT_CELL_HEIGHT, w = 4 * ANN_FONT_CELL_WIDTH;
    // The box starts three cell heights to the right of the anchor. It runs from 4.5 to 3 cell
    // heights above it, which makes it 1.5 cell heights tall. The third point is the anchor
    // itself.
    EXPECT_EQ(three[0].x, 100 + 3 * h);
    EXPECT_EQ(three[0].y, 200 - 4.5 * h);
    EXPECT_EQ(three[1].x, 100 + w + 3 * h);
    EXPECT_EQ(three[1].y, 200 - 3 * h);
    EXPECT_EQ(three[2].x, 100);
    V_AnnDestroy(made.p);
    made.p = nullptr;
    // Without an anchor or a box there is nothing to place the text by.
    t.pAnchorPoint = nullptr;
    EXPECT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&made.p, nullptr, &t), DICOM_RESULT_BAD_VALUE);
}

// ---- private storage -------------------------------------------------------------

_ANNOBJECT *PageWith(int objects) {
    // Builds a page of points at (0,0), (1,2), (2,4) and so on. The caller owns the page; the
    // points belong to it once appended. The tests use the number of objects to tell pages apart.
    _ANNOBJECT *page = nullptr;
    V_AnnCreate(ANN_TYPE_PAGE, &page);
    for (int i = 0; i < objects; ++i) {
        _ANNOBJECT *p = nullptr;
        V_AnnCreate(ANN_TYPE_POINT, &p);
        const _ANNPOINT at = {double(i), double(2 * i)};
        V_AnnSetPoints(p, &at, 1);
        V_AnnAppend(page, p);
    }
    return page;
}

uint32_t Objects(_ANNOBJECT *page) {
    uint32_t n = 0;
    V_AnnGetCount(page, &n);
    return n;
}

TEST(AnnotationPages, CreatorPlacementAndConflicts) {
    Obj page;
    page.p = PageWith(2);
    {
        VDicomDS ds;
        uint32_t tag = 0;
        // A tag of 0 leaves the choice of the block to the call, which reports the creator element
        // it used.
        ASSERT_EQ(ds.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 3, &tag), 0);
        EXPECT_EQ(tag, 0x00510010u);
        _DICOMELEMENT *creator = ds.FindFirstElement(nullptr, 0x00510010u, 1);
        ASSERT_NE(creator, nullptr);
        EXPECT_EQ(std::string(ds.GetStringValue(creator, 0, 1)), "VARO_ANNOTATION_0013");
        // Creator element 0010 reserves the elements 1000 to 10FF of its group, and the page
        // number is added to the start: page 3 goes to 1003.
        _DICOMELEMENT *data = ds.FindFirstElement(nullptr, 0x00511003u, 1);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->vr, DICOM_VR_CODE('U', 'N'));
        EXPECT_EQ(data->length % 2, 0u);
        // The set already has its creator in group 0051, so a request for another group is a
        // conflict and does not start a second block.
        uint32_t asked = 0x00530000u;
        EXPECT_EQ(ds.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 4, &asked), DICOM_RESULT_ANNOTATION_CONFLICT);
        // Element 0000 names only the group. It matches the block in use, and the variable comes
        // back with the full creator tag.
        asked = 0x00510000u;
        EXPECT_EQ(ds.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 4, &asked), 0);
        EXPECT_EQ(asked, 0x00510010u);
    }
    {
        VDicomDS ds;
        // Another creator holds the first block of the group. The library then moves on to the
        // next odd group, 0053, and does not take (0051,0011).
        _DICOMELEMENT *other = ds.InsertElement(nullptr, 0, 0x00510010u, DICOM_VR_CODE('L', 'O'), 0, 0);
        ASSERT_TRUE(ds.SetStringValue(other, "ACME 1.0", 1));
        uint32_t tag = 0;
        ASSERT_EQ(ds.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 0, &tag), 0);
        EXPECT_EQ(tag, 0x00530010u);
        // A block that another creator holds is refused, never taken over.
        VDicomDS second;
        ASSERT_TRUE(second.SetStringValue(second.InsertElement(nullptr, 0, 0x00510010u, DICOM_VR_CODE('L', 'O'), 0, 0), "ACME 1.0", 1));
        uint32_t asked = 0x00510010u;
        EXPECT_EQ(second.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 0, &asked), DICOM_RESULT_ANNOTATION_CONFLICT);
        // The refusal comes before anything is written, so no page data end up in the other
        // creator's block.
        EXPECT_EQ(second.FindFirstElement(nullptr, 0x00511000u, 1), nullptr);
    }
    {
        VDicomDS ds;  // a creator of ours nested in an item is not the set's
        _DICOMELEMENT *seq = ds.InsertElement(nullptr, 0, 0x00081115u, DICOM_VR_CODE('S', 'Q'), 1, 0);
        _DICOMELEMENT *item = ds.InsertElement(seq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
        _DICOMELEMENT *nested = ds.InsertElement(item, 1, 0x00550010u, DICOM_VR_CODE('L', 'O'), 0, 0);
        ASSERT_TRUE(ds.SetStringValue(nested, "VARO_ANNOTATION_0013", 1));
        int32_t pages[256];
        // The search for the creator looks at the top level of the set only, so the nested one
        // counts neither for reading nor, below, for placing a new block.
        EXPECT_EQ(ds.AnnCount(pages, nullptr), DICOM_RESULT_ANNOTATION_NOT_FOUND);
        uint32_t tag = 0;
        ASSERT_EQ(ds.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 0, &tag), 0);
        EXPECT_EQ(tag, 0x00510010u);
    }
    VDicomDS ds;
    // In turn: an even group, an element below 0010, one above 00FF, and group 0000. Private
    // creators belong in odd groups, at elements 0010 to 00FF.
    uint32_t bad[] = {0x00520000u, 0x00510005u, 0x00510100u, 0x00000011u};
    for (uint32_t tag : bad) EXPECT_EQ(ds.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 0, &tag), DICOM_RESULT_BAD_PARAMETER);
    // Page numbers run from 0 to 255, because one private block has 256 elements.
    EXPECT_EQ(ds.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 256, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, -1, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.AnnSave(nullptr, ANN_SAVE_NEW, 0, nullptr, 0, nullptr), DICOM_RESULT_BAD_PARAMETER);
}

TEST(AnnotationPages, SaveCountLoadDelete) {
    VDicomDS ds;
    for (int page = 0; page < 256; ++page) {
        Obj p;
        // Between 1 and 5 objects, depending on the page number: page 7 gets 7 % 5 + 1 = 3, which
        // the load below relies on.
        p.p = PageWith(page % 5 + 1);
        ASSERT_EQ(ds.AnnSave(p.p, ANN_SAVE_NEW, 0, nullptr, page, nullptr), 0) << page;
    }
    int32_t pages[256];
    uint32_t creator = 0;
    ASSERT_EQ(ds.AnnCount(pages, &creator), 0);
    EXPECT_EQ(creator, 0x00510010u);
    // Each entry is the number of library pages inside that element, not a yes or no; 0 means
    // there is no element.
    for (int p = 0; p < 256; ++p) EXPECT_EQ(pages[p], 1);
    Obj loaded;
    ASSERT_EQ(ds.AnnLoad(&loaded.p, 7, nullptr), 0);
    EXPECT_EQ(Objects(loaded.p), 3u);
    // Page 256 does not wrap to page 0.
    Obj wrapped;
    // Added to 1000, page 256 would give element 1100, which lies outside the block.
    EXPECT_EQ(ds.AnnLoad(&wrapped.p, 256, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(wrapped.p, nullptr);
    EXPECT_EQ(ds.AnnLoad(nullptr, 0, nullptr), DICOM_RESULT_BAD_PARAMETER);

    // A second library page in page 7, then one of them removed again.
    Obj extra;
    extra.p = PageWith(9);
    _SAVEFILEOPTION options{sizeof(_SAVEFILEOPTION), 0};
    ASSERT_EQ(ds.AnnSave(extra.p, ANN_SAVE_APPEND_PAGE, 0, &options, 7, nullptr), 0);
    // The option selects a library page within the element, while the 7 in the call selects the
    // element itself.
    _LOADFILEOPTION second{sizeof(_LOADFILEOPTION), 1};
    Obj two;
    ASSERT_EQ(ds.AnnLoad(&two.p, 7, &second), 0);
    EXPECT_EQ(Objects(two.p), 9u);
    // Removes the first library page inside element 7. The appended one moves down to index 0 and
    // is what a load without options then finds.
    ASSERT_EQ(ds.AnnDelete(7, 0), 0);
    Obj first;
    ASSERT_EQ(ds.AnnLoad(&first.p, 7, nullptr), 0);
    EXPECT_EQ(Objects(first.p), 9u);
    // A page the data do not hold: the delete fails and the element stays.
    EXPECT_EQ(ds.AnnDelete(7, 5), DICOM_RESULT_PRESENTATION_STATE_FAILED);
    Obj still;
    EXPECT_EQ(ds.AnnLoad(&still.p, 7, nullptr), 0);

    // A second argument of -1 removes the whole element, whatever number of library pages it
    // holds. The neighbouring page 4 keeps its place and is not renumbered.
    ASSERT_EQ(ds.AnnDelete(3, -1), 0);
    ASSERT_EQ(ds.AnnCount(pages, nullptr), 0);
    EXPECT_EQ(pages[3], 0);
    EXPECT_EQ(pages[4], 1);
    EXPECT_EQ(ds.AnnDelete(3, 0), DICOM_RESULT_ANNOTATION_NOT_FOUND);
    EXPECT_EQ(ds.AnnDelete(256, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.AnnDelete(-2, 0), DICOM_RESULT_BAD_PARAMETER);
    // A first argument of -1 removes every page together with the creator element, and the second
    // argument then has no effect.
    ASSERT_EQ(ds.AnnDelete(-1, 12345), 0);
    Obj gone;
    EXPECT_EQ(ds.AnnLoad(&gone.p, 0, nullptr), DICOM_RESULT_ANNOTATION_NOT_FOUND);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00510010u, 1), nullptr);
    // The annotation block was all this set held, so nothing may be left in it.
    EXPECT_EQ(ds.GetFirstElement(nullptr, 1, 1), nullptr);
}

TEST(AnnotationPages, TheLibrarySwitchedOff) {
    namespace m = vdicom::modules;
    Obj page;
    page.p = PageWith(1);
    {
        VDicomDS opened;
        // This first save makes the set open the library, and it has to happen before the switch
        // is turned off.
        ASSERT_EQ(opened.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 0, nullptr), 0);
        // Returns the earlier state, which is put back at the end. The switch reaches beyond a
        // single data set, so the checks in between use EXPECT: a failing ASSERT would return
        // early and leave the library off for later tests.
        const bool was = m::SetEnabled(m::kAnnotation, false);
        // A set keeps the library it opened.
        Obj loaded;
        EXPECT_EQ(opened.AnnLoad(&loaded.p, 0, nullptr), 0);
        // Has not used the library before, so its first call is the one that finds it missing.
        VDicomDS ds;
        int32_t pages[256];
        Obj out;
        EXPECT_EQ(ds.AnnSave(page.p, ANN_SAVE_NEW, 0, nullptr, 0, nullptr), DICOM_RESULT_LIBRARY_MISSING);
        EXPECT_EQ(ds.AnnLoad(&out.p, 0, nullptr), DICOM_RESULT_LIBRARY_MISSING);
        EXPECT_EQ(ds.AnnCount(pages, nullptr), DICOM_RESULT_LIBRARY_MISSING);
        EXPECT_EQ(ds.AnnDelete(0, 0), DICOM_RESULT_LIBRARY_MISSING);
        // A page object would otherwise give DICOM_RESULT_NOT_SUPPORTED, so the library is looked
        // for before the object's type.
        EXPECT_EQ(ds.ConvertVAROAnnObjToDicomAnnObjs(page.p, nullptr, 0), DICOM_RESULT_LIBRARY_MISSING);
        tagDICOMGRAPHICOBJECT g{};
        g.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
        EXPECT_EQ(ds.ConvertDicomAnnObjToVAROAnnObj(&out.p, &g, nullptr), DICOM_RESULT_LIBRARY_MISSING);
        m::SetEnabled(m::kAnnotation, was);
    }
}

}  // namespace
