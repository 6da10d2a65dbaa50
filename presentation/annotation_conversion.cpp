// Annotation library objects to presentation state graphic and text
// objects and back, one object at a time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/modules.h"
#include "presentation/annotation_library.h"
#include "presentation/pstate_elements.h"
#include "vdicom/presentation.h"

using namespace vdicom::pstate;

namespace vdicom::pstate {

// Converts one annotation library object into a presentation state graphic or text object and
// back, calling the library through functions looked up by name in its module. Towards DICOM,
// Convert reads the library object into a Converted, which then gets a layer name, is shown to the
// callback and is stored under the given item. The other way, a new library object is created and
// given its points or rectangle, text and fill. Both directions first call LoadAnnDLL and take the
// functions from the module handle the data set keeps. They must agree on closing points and on
// the point order of a text pointer.
const void *OpenAnnotationModule() { return vdicom::modules::Open(vdicom::modules::kAnnotation); }

// Builds the function table afresh from the module's name table at each call. A name that is not
// found leaves its slot null, so callers test the slots they need before using them.
AnnotationLibrary Functions(const void *module) {
    const auto *table = static_cast<const vdicom::modules::Table *>(module);
    AnnotationLibrary f{};
    auto find = [&](auto &slot, const char *name) {
        // The slot's own type decides the cast, so nothing checks that the named function really
        // has that signature. A new entry needs its member type in AnnotationLibrary to match the
        // library's function exactly.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(vdicom::modules::Find(table, name));
    };
    find(f.loadMemory, "V_AnnLoadMemory");
    find(f.saveMemory, "V_AnnSaveMemory");
    find(f.deletePageMemory, "V_AnnDeletePageMemory");
    find(f.getType, "V_AnnGetType");
    find(f.getPointCount, "V_AnnGetPointCount");
    find(f.getPoints, "V_AnnGetPoints");
    find(f.getFillMode, "V_AnnGetFillMode");
    find(f.getTextLen, "V_AnnGetTextLen");
    find(f.getText, "V_AnnGetText");
    find(f.getRect, "V_AnnGetRect");
    find(f.create, "V_AnnCreate");
    find(f.setPoints, "V_AnnSetPoints");
    find(f.setRect, "V_AnnSetRect");
    find(f.setFillMode, "V_AnnSetFillMode");
    find(f.setText, "V_AnnSetText");
    find(f.define, "V_AnnDefine");
    find(f.measureText, "V_AnnMeasureText");
    return f;
}

}  // namespace vdicom::pstate

namespace {

// The general result for a library call that refuses or an object with too few points.
constexpr unsigned short kFailed = DICOM_RESULT_PRESENTATION_STATE_FAILED;

// Narrows the library's double coordinates to the float pair that presentation state points use.
tagDICOMANNPOINT P(double x, double y) { return {static_cast<float>(x), static_cast<float>(y)}; }

// The layer named by the first graphic annotation item, which gets an item
// and a (0070,0002) "Layer 1" when it has none; null without the sequence.
char *FirstItemLayer(VDicomDS &ds) {
    _DICOMELEMENT *sequence = Child(ds, nullptr, kGraphicAnnotationSequence);
    if (!sequence) return nullptr;
    _DICOMELEMENT *item = FirstItem(sequence);
    if (!item) item = AppendItem(ds, sequence);
    if (!item) return nullptr;
    if (char *name = Text(ds, item, kGraphicLayer)) return name;
    _DICOMELEMENT *layer = Ensure(ds, item, kGraphicLayer);
    if (!SetText(ds, layer, "Layer 1")) return nullptr;
    return Text(ds, item, kGraphicLayer);
}

// The result of Convert together with the storage it points into. The graphic and textObject
// members hold raw pointers to points, textValue, tl, br and anchor of the same Converted, so a
// filled one must stay where it is: a copy would still point into the original.
struct Converted {
    bool text = false;
    tagDICOMGRAPHICOBJECT graphic{};
    tagDICOMTEXTOBJECT textObject{};
    std::vector<tagDICOMANNPOINT> points;
    std::vector<char> textValue;
    float tl[2] = {0, 0}, br[2] = {0, 0}, anchor[2] = {0, 0};
};

// Fetches all points of an object: first the count, then the array sized to it. An object without
// points is a success with an empty vector, so callers check for the number they need.
unsigned short ReadPoints(const AnnotationLibrary &lib, _ANNOBJECT *object, std::vector<_ANNPOINT> &points) {
    int count = 0;
    if (!lib.getPointCount(object, &count) || count < 0) return kFailed;
    try {
        points.resize(static_cast<size_t>(count));
    } catch (...) {
        return DICOM_RESULT_NO_MEMORY;
    }
    if (count && !lib.getPoints(object, points.data())) return kFailed;
    return DICOM_RESULT_SUCCESS;
}

// Reads the text into c.textValue as a terminated string. The buffer is one byte longer than the
// reported length, so a length of 5 gives 6 bytes, and the last one is set to zero again after the
// library has written. An object with empty text is refused rather than converted.
unsigned short ReadText(const AnnotationLibrary &lib, _ANNOBJECT *object, Converted &c) {
    int length = 0;
    if (!lib.getTextLen(object, &length)) return kFailed;
    if (length <= 0) return DICOM_RESULT_BAD_PARAMETER;
    try {
        c.textValue.assign(static_cast<size_t>(length) + 1, '\0');
    } catch (...) {
        return DICOM_RESULT_BAD_PARAMETER;
    }
    if (!lib.getText(object, c.textValue.data())) return kFailed;
    c.textValue.back() = '\0';
    return DICOM_RESULT_SUCCESS;
}

// Turns a library object of the given type into c, as points for a graphic or as corners and text
// for a text object. The cases only gather coordinates; sizes, units and pointers are filled in at
// the end, once the vectors no longer grow. Types without a counterpart give
// DICOM_RESULT_NOT_SUPPORTED.
unsigned short Convert(const AnnotationLibrary &lib, _ANNOBJECT *object, int type, Converted &c) {
    std::vector<_ANNPOINT> in;
    double rect[4] = {0, 0, 0, 0};
    int fill = 0;
    bool filled = false;
    // Queries the fill mode for shapes that can enclose an area. Any mode other than
    // ANN_FILL_SOLID counts as not filled, because the graphic object carries just a yes or no.
    auto needFill = [&]() {
        if (!lib.getFillMode(object, &fill)) return false;
        filled = fill == ANN_FILL_SOLID;
        return true;
    };
    auto graphic = [&](uint32_t graphicType) {
        c.graphic.nType = graphicType;
        c.graphic.bFilled = filled ? 1 : 0;
    };
    unsigned short r = DICOM_RESULT_SUCCESS;
    switch (type) {
    case ANN_TYPE_POINT:
        // ReadPoints returns zero for success, so the assignment doubles as the error test; the
        // cases below use the same form.
        if ((r = ReadPoints(lib, object, in))) return r;
        if (in.empty()) return kFailed;
        c.points = {P(in[0].x, in[0].y)};
        graphic(DICOM_GRAPHIC_POINT);
        break;
    case ANN_TYPE_LINE:
    case ANN_TYPE_ARROW:
        if ((r = ReadPoints(lib, object, in))) return r;
        if (in.size() < 2) return kFailed;
        // Just the first two points are taken. An arrow becomes a plain line, as its head has no
        // place in the graphic object, and comes back as a polyline.
        c.points = {P(in[0].x, in[0].y), P(in[1].x, in[1].y)};
        graphic(DICOM_GRAPHIC_POLYLINE);
        break;
    case ANN_TYPE_POLYLINE:
    case ANN_TYPE_FREEHAND:
    case ANN_TYPE_FREEHAND_CLOSED:
    case ANN_TYPE_POLYGON:
    case ANN_TYPE_CURVE:
    case ANN_TYPE_CLOSED_CURVE: {
        if ((r = ReadPoints(lib, object, in))) return r;
        if (in.empty()) return kFailed;
        const bool closes = type == ANN_TYPE_POLYGON || type == ANN_TYPE_CLOSED_CURVE;
        // Open polylines and curves are not asked for a fill mode, so filled keeps its initial
        // false for them.
        if (type != ANN_TYPE_POLYLINE && type != ANN_TYPE_CURVE && !needFill()) return kFailed;
        for (const _ANNPOINT &p : in) c.points.push_back(P(p.x, p.y));
        // The library closes these shapes itself, while the graphic object needs the first point
        // repeated. A triangle of 3 points becomes 4, and the reverse conversion of a polyline
        // drops the fourth again.
        if (closes) c.points.push_back(P(in[0].x, in[0].y));
        graphic(type == ANN_TYPE_CURVE || type == ANN_TYPE_CLOSED_CURVE ? DICOM_GRAPHIC_INTERPOLATED
                                                                          : DICOM_GRAPHIC_POLYLINE);
        break;
    }
    case ANN_TYPE_RECTANGLE:
        if (!lib.getRect(object, rect, 0) || !needFill()) return kFailed;
        // The four corners in turn and the first one again. Coming back, this closed polyline
        // turns into a polygon of four points, not into a rectangle.
        c.points = {P(rect[0], rect[1]), P(rect[2], rect[1]), P(rect[2], rect[3]), P(rect[0], rect[3]),
                    P(rect[0], rect[1])};
        graphic(DICOM_GRAPHIC_POLYLINE);
        break;
    case ANN_TYPE_ELLIPSE: {
        if (!lib.getRect(object, rect, 0) || !needFill()) return kFailed;
        // Half the width and half the height; the absolute value keeps them positive when the
        // rectangle's corners are swapped.
        const float a = static_cast<float>(std::fabs(rect[2] - rect[0]) * 0.5);
        const float b = static_cast<float>(std::fabs(rect[3] - rect[1]) * 0.5);
        const double left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
        if (a == b) {
            // A circle is its centre and one point on its edge. The rectangle (10,20)-(30,40) has
            // a = b = 10 and gives centre (20,30) and edge point (10,30).
            c.points = {P(left + a, top + b), P(left, top + b)};
            graphic(DICOM_GRAPHIC_CIRCLE);
        } else if (a > b) {
            // An ellipse is the two ends of its major axis, then the two of its minor axis. The
            // rectangle (0,0)-(40,20) gives (0,10), (40,10), then (20,0), (20,20). The branch
            // below swaps the pairs when the height is larger.
            c.points = {P(left, top + b), P(right, top + b), P(left + a, top), P(left + a, bottom)};
            graphic(DICOM_GRAPHIC_ELLIPSE);
        } else {
            c.points = {P(left + a, top), P(left + a, bottom), P(left, top + b), P(right, top + b)};
            graphic(DICOM_GRAPHIC_ELLIPSE);
        }
        break;
    }
    case ANN_TYPE_TEXT:
        if ((r = ReadText(lib, object, c))) return r;
        if (!lib.getRect(object, rect, 0)) return kFailed;
        c.text = true;
        c.tl[0] = static_cast<float>(rect[0]);
        c.tl[1] = static_cast<float>(rect[1]);
        c.br[0] = static_cast<float>(rect[2]);
        c.br[1] = static_cast<float>(rect[3]);
        break;
    case ANN_TYPE_TEXT_POINTER: {
        if ((r = ReadText(lib, object, c))) return r;
        if ((r = ReadPoints(lib, object, in))) return r;
        // Four corners of the box and the point it points at; or, as the
        // reverse conversion makes them, two corners and the point.
        const size_t corners = in.size() >= 5 ? 4 : in.size() == 3 ? 2 : 0;
        if (!corners) return kFailed;
        // The corners may come in any order, so the box is their smallest and largest coordinates.
        // The loop stops before the anchor, which would otherwise stretch the box.
        double minX = in[0].x, minY = in[0].y, maxX = in[0].x, maxY = in[0].y;
        for (size_t i = 1; i < corners; ++i) {
            minX = std::min(minX, in[i].x);
            minY = std::min(minY, in[i].y);
            maxX = std::max(maxX, in[i].x);
            maxY = std::max(maxY, in[i].y);
        }
        c.text = true;
        c.tl[0] = static_cast<float>(minX);
        c.tl[1] = static_cast<float>(minY);
        c.br[0] = static_cast<float>(maxX);
        c.br[1] = static_cast<float>(maxY);
        c.anchor[0] = static_cast<float>(in[corners].x);
        c.anchor[1] = static_cast<float>(in[corners].y);
        // A non-null pAnchorPoint is also what makes the reverse conversion create a text pointer
        // instead of plain text.
        c.textObject.pAnchorPoint = c.anchor;
        c.textObject.bAnchorPointVisible = 1;
        break;
    }
    default:
        return DICOM_RESULT_NOT_SUPPORTED;
    }
    if (c.text) {
        c.textObject.uStructSize = DICOM_TEXTOBJECT_SIZE;
        c.textObject.pszTextValue = c.textValue.data();
        c.textObject.pTLHCorner = c.tl;
        c.textObject.pBRHCorner = c.br;
        c.textObject.nBoundingBoxUnits = DICOM_UNIT_PIXEL;
        c.textObject.nAnchorPointUnits = DICOM_UNIT_PIXEL;
        c.textObject.nTextJustification = DICOM_JUSTIFY_LEFT;
    } else {
        // nNumberOfPoints is an int16_t, so a larger count would not survive the cast below. The
        // added closing point counts too: a polygon of 32767 corners has 32768 points and is
        // refused.
        if (c.points.size() > 0x7FFF) return DICOM_RESULT_BAD_VALUE;  // Number of Graphic Points is a US
        c.graphic.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
        c.graphic.nUnits = DICOM_UNIT_PIXEL;
        c.graphic.nNumberOfPoints = static_cast<int16_t>(c.points.size());
        // Taken after the last push_back, since growing the vector could move its storage and
        // leave this pointer dangling.
        c.graphic.pPoints = c.points.data();
    }
    return DICOM_RESULT_SUCCESS;
}

// Compares exactly, without a tolerance. The closing point that Convert appends is a copy of the
// first, so it matches; ends that merely lie close together leave a polyline open.
bool SamePoint(const tagDICOMANNPOINT &a, const tagDICOMANNPOINT &b) { return a.fX == b.fX && a.fY == b.fY; }

// Copies count float points into the library's double points, which loses nothing. A count of zero
// gives an empty vector.
std::vector<_ANNPOINT> Widen(const tagDICOMANNPOINT *points, int count) {
    std::vector<_ANNPOINT> out;
    for (int i = 0; i < count; ++i) out.push_back({points[i].fX, points[i].fY});
    return out;
}

}  // namespace

// Opens the module once per data set and keeps the handle. When opening fails the handle stays
// null, so the next call tries again.
void VDicomDS::LoadAnnDLL() {
    if (!m_libraries.annotation) m_libraries.annotation = OpenAnnotationModule();
}

// The callback stays in force for later conversions until it is replaced; null removes it.
void VDicomDS::SetAnnConversionCallback(V_DICOM_ANN_CONVERSION_CALLBACK callback, void *user) {
    m_pfnAnnConversion = callback;
    m_pAnnConversionUser = user;
}

// Lets the callback see the converted object before it is stored. Without a callback the answer is
// 0, meaning go on; any other value ends the conversion and becomes its result.
unsigned short VDicomDS::OnConvertVAROAnnObjToDicomAnnObj(const tagDICOMGRAPHICOBJECT *graphic,
                                                          const tagDICOMTEXTOBJECT *text) {
    return m_pfnAnnConversion ? m_pfnAnnConversion(graphic, text, m_pAnnConversionUser) : 0;
}

// Converts the object and stores it under item. With a null item nothing is stored and the
// callback alone receives the result, whose pointers are valid just during that call because they
// lead into a local. Even then FirstItemLayer may add an item and a layer name to the data set.
unsigned short VDicomDS::ConvertVAROAnnObjToDicomAnnObjs(_ANNOBJECT *object, _DICOMELEMENT *item, unsigned int) {
    LoadAnnDLL();
    const AnnotationLibrary lib = Functions(m_libraries.annotation);
    if (!lib.getPoints || !lib.getPointCount || !lib.getFillMode || !lib.getTextLen || !lib.getText ||
        !lib.getRect || !lib.getType)
        return DICOM_RESULT_LIBRARY_MISSING;
    if (item && RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    int type = 0;
    if (!object || !lib.getType(object, &type)) return kFailed;
    Converted c;
    try {
        if (unsigned short r = Convert(lib, object, type, c)) return r;
    } catch (...) {
        return DICOM_RESULT_NO_MEMORY;
    }
    // The layer comes from the item that will hold the object, or from the first annotation item
    // when none was given. It is set before the callback runs, so the callback sees the name.
    char *layer = item ? Text(*this, item, kGraphicLayer) : FirstItemLayer(*this);
    if (c.text) c.textObject.pszLayerName = layer;
    else c.graphic.pszLayerName = layer;
    if (unsigned short r = OnConvertVAROAnnObjToDicomAnnObj(c.text ? nullptr : &c.graphic,
                                                            c.text ? &c.textObject : nullptr))
        return r;
    if (!item) return DICOM_RESULT_SUCCESS;
    return c.text ? CreateTextObject(item, &c.textObject, 0) : CreateGraphicObject(item, &c.graphic, 0);
}

// Creates a library object from exactly one of graphic and text. A success can still leave *object
// null, for a graphic type outside the known range, so callers must test the pointer too.
unsigned short VDicomDS::ConvertDicomAnnObjToVAROAnnObj(_ANNOBJECT **object, tagDICOMGRAPHICOBJECT *graphic,
                                                        tagDICOMTEXTOBJECT *text) {
    LoadAnnDLL();
    const AnnotationLibrary lib = Functions(m_libraries.annotation);
    // The two tests are equal when both pointers are given or both are null, and either case is
    // refused.
    if (!object || (graphic != nullptr) == (text != nullptr)) return DICOM_RESULT_BAD_PARAMETER;
    // measureText is not demanded here, because the text box has a fallback without it.
    if (!lib.create || !lib.setPoints || !lib.define || !lib.setRect || !lib.setFillMode || !lib.setText)
        return DICOM_RESULT_LIBRARY_MISSING;
    if (graphic && graphic->uStructSize != DICOM_GRAPHICOBJECT_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    if (text && text->uStructSize != DICOM_TEXTOBJECT_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    *object = nullptr;
    try {
        if (graphic) {
            // A null point array counts as zero points, which the check against needed then
            // rejects.
            const int n = graphic->pPoints ? graphic->nNumberOfPoints : 0;
            const tagDICOMANNPOINT *p = graphic->pPoints;
            // The points each graphic type is made of (PS3.3 C.10.5.1.2).
            const int needed = graphic->nType == DICOM_GRAPHIC_CIRCLE    ? 2
                               : graphic->nType == DICOM_GRAPHIC_ELLIPSE ? 4
                                                                         : 1;
            // Relies on the point type having the lowest and the ellipse the highest value. It
            // comes before the count check, so an unknown type is passed over whatever points it
            // has.
            if (graphic->nType < DICOM_GRAPHIC_POINT || graphic->nType > DICOM_GRAPHIC_ELLIPSE)
                return DICOM_RESULT_SUCCESS;
            if (n < needed) return DICOM_RESULT_BAD_VALUE;
            const int fill = graphic->bFilled ? ANN_FILL_SOLID : ANN_FILL_NONE;
            _ANNOBJECT *made = nullptr;
            switch (graphic->nType) {
            case DICOM_GRAPHIC_POINT: {
                if (!lib.create(ANN_TYPE_POINT, &made)) return kFailed;
                const _ANNPOINT first{p[0].fX, p[0].fY};
                lib.setPoints(made, &first, 1);
                break;
            }
            case DICOM_GRAPHIC_POLYLINE: {
                // A polygon closes itself: its closing point is left out, or
                // every round trip through the library would add one.
                const bool closed = n > 1 && SamePoint(p[0], p[n - 1]);
                if (!lib.create(closed ? ANN_TYPE_POLYGON : ANN_TYPE_POLYLINE, &made)) return kFailed;
                const int kept = closed ? n - 1 : n;
                const std::vector<_ANNPOINT> all = Widen(p, kept);
                lib.setPoints(made, all.data(), kept);
                lib.setFillMode(made, closed ? fill : ANN_FILL_NONE, 0);
                break;
            }
            case DICOM_GRAPHIC_INTERPOLATED: {
                if (!lib.create(ANN_TYPE_CURVE, &made)) return kFailed;
                const std::vector<_ANNPOINT> all = Widen(p, n);
                lib.setPoints(made, all.data(), n);
                lib.setFillMode(made, fill, 0);
                break;
            }
            case DICOM_GRAPHIC_CIRCLE: {
                if (!lib.create(ANN_TYPE_ELLIPSE, &made)) return kFailed;
                // The radius is the distance from the centre p[0] to the edge point p[1]. Centre
                // (20,30) and edge (10,30) give 10, hence the rectangle (10,20)-(30,40).
                const double r = std::hypot(double(p[1].fX) - p[0].fX, double(p[1].fY) - p[0].fY);
                const double rect[4] = {p[0].fX - r, p[0].fY - r, p[0].fX + r, p[0].fY + r};
                lib.setRect(made, rect);
                lib.setFillMode(made, fill, 0);
                break;
            }
            case DICOM_GRAPHIC_ELLIPSE: {
                if (!lib.create(ANN_TYPE_ELLIPSE, &made)) return kFailed;
                // Starts as an empty box at the first axis end and grows over the other three, so
                // the order of the ends does not matter. The ends (0,10), (40,10), (20,0), (20,20)
                // give (0,0)-(40,20).
                double rect[4] = {p[0].fX, p[0].fY, p[0].fX, p[0].fY};
                for (int i = 1; i < 4; ++i) {
                    rect[0] = std::min<double>(rect[0], p[i].fX);
                    rect[1] = std::min<double>(rect[1], p[i].fY);
                    rect[2] = std::max<double>(rect[2], p[i].fX);
                    rect[3] = std::max<double>(rect[3], p[i].fY);
                }
                lib.setRect(made, rect);
                lib.setFillMode(made, fill, 0);
                break;
            }
            }
            *object = made;
            return DICOM_RESULT_SUCCESS;
        }
        // A box needs both corners; a single one is ignored as if neither were given. Without a
        // box an anchor is required, since the text would have no position.
        const bool box = text->pTLHCorner && text->pBRHCorner;
        if (!text->pAnchorPoint && !box) return DICOM_RESULT_BAD_VALUE;
        const char *value = text->pszTextValue ? text->pszTextValue : "";
        _ANNOBJECT *made = nullptr;
        if (text->pAnchorPoint) {
            const double ax = text->pAnchorPoint[0], ay = text->pAnchorPoint[1];
            double rect[4];
            if (box) {
                rect[0] = text->pTLHCorner[0];
                rect[1] = text->pTLHCorner[1];
                rect[2] = text->pBRHCorner[0];
                rect[3] = text->pBRHCorner[1];
            } else {
                // A box beside the anchor, from the text's extent in the
                // default font (annotation.h gives the metrics).
                double w = 0, h = ANN_FONT_CELL_HEIGHT;
                if (lib.measureText) lib.measureText(value, &w, &h);
                // The box starts three text heights to the right of the anchor, is one and a half
                // heights tall and ends three heights towards smaller y. For an anchor at
                // (100,100), w = 50 and h = 10 it is (130,55)-(180,70). Without measureText, w
                // stays 0.
                rect[0] = ax + 3 * h;
                rect[1] = ay - 4.5 * h;
                rect[2] = ax + w + 3 * h;
                rect[3] = ay - 3 * h;
            }
            if (!lib.create(ANN_TYPE_TEXT_POINTER, &made)) return kFailed;
            lib.setText(made, value, 0);
            // Two opposite corners and then the anchor: Convert recognises exactly three points as
            // this layout, so the order must not change.
            const _ANNPOINT three[3] = {{rect[0], rect[1]}, {rect[2], rect[3]}, {ax, ay}};
            lib.setPoints(made, three, 3);
            lib.setFillMode(made, ANN_FILL_NONE, 0);
        } else {
            if (!lib.create(ANN_TYPE_TEXT, &made)) return kFailed;
            lib.setText(made, value, 0);
            const double rect[4] = {text->pTLHCorner[0], text->pTLHCorner[1], text->pBRHCorner[0],
                                    text->pBRHCorner[1]};
            lib.setRect(made, rect);
        }
        *object = made;
    } catch (...) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}
