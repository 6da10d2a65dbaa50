// Graphic and text objects of a graphic annotation item (PS3.3 C.10.5):
// items of the Graphic Object Sequence (0070,0009) and of the Text Object
// Sequence (0070,0008), read and written through their records.
#include <algorithm>
#include <cstring>
#include <vector>

#include "presentation/pstate_elements.h"
#include "vdicom/presentation.h"

using namespace vdicom::pstate;

namespace {

// Converts graphic and text objects between caller records and the sequence items of an annotation
// item. The public methods check their arguments, then find an object by index or append a new
// one, and leave the element work to the helpers in the anonymous namespace. A failed create
// deletes the half-written item, while a failed update leaves in place what was already written.
// The layer name belongs to the annotation item, so the readers take it from there and the writers
// do not store it. Methods that return a result code report success for an index with no object
// behind it.
constexpr unsigned short kFailed = DICOM_RESULT_PRESENTATION_STATE_FAILED;

// Null marks a code without a DICOM text. The graphic object methods refuse such a record before
// they change anything, while WriteTextObject just skips the units.
const char *UnitsText(uint32_t units) {
    switch (units) {
    case DICOM_UNIT_PIXEL: return "PIXEL";
    case DICOM_UNIT_DISPLAY: return "DISPLAY";
    default: return nullptr;
    }
}

const char *GraphicTypeText(uint32_t type) {
    switch (type) {
    case DICOM_GRAPHIC_POINT: return "POINT";
    case DICOM_GRAPHIC_POLYLINE: return "POLYLINE";
    case DICOM_GRAPHIC_INTERPOLATED: return "INTERPOLATED";
    case DICOM_GRAPHIC_CIRCLE: return "CIRCLE";
    case DICOM_GRAPHIC_ELLIPSE: return "ELLIPSE";
    default: return nullptr;
    }
}

// Inverse of GraphicTypeText, found by trying its codes in turn. Null or unknown text reads as a
// point, which is why the search can start after POINT.
uint32_t GraphicTypeCode(const char *text) {
    if (!text) return DICOM_GRAPHIC_POINT;
    // Relies on the codes from POLYLINE to ELLIPSE being consecutive and having a text, since a
    // gap would hand strcmp a null pointer. A type added after ELLIPSE is found only once the
    // upper bound moves too.
    for (uint32_t code = DICOM_GRAPHIC_POLYLINE; code <= DICOM_GRAPHIC_ELLIPSE; ++code)
        if (std::strcmp(text, GraphicTypeText(code)) == 0) return code;
    return DICOM_GRAPHIC_POINT;
}

// Unlike the two lookups above, this has no null result: an unknown code becomes LEFT, the same
// default GetTextObjectInfo uses.
const char *JustificationText(uint32_t code) {
    return code == DICOM_JUSTIFY_RIGHT ? "RIGHT" : code == DICOM_JUSTIFY_CENTER ? "CENTER" : "LEFT";
}

// An absent element keeps the caller's current value, so the record should hold a usable default
// before it is read into. An element that is present but does not equal DISPLAY reads as PIXEL.
uint32_t UnitsCode(VDicomDS &ds, _DICOMELEMENT *object, uint32_t tag, uint32_t current) {
    if (!Child(ds, object, tag)) return current;
    return TextEquals(ds, object, tag, "DISPLAY") ? DICOM_UNIT_DISPLAY : DICOM_UNIT_PIXEL;
}

// The object item at index of the annotation item's sequence, or null when
// there is none or it holds no element.
_DICOMELEMENT *ObjectAt(VDicomDS &ds, _DICOMELEMENT *item, uint32_t sequenceTag, uint32_t index) {
    _DICOMELEMENT *object = ItemAt(Child(ds, item, sequenceTag), index);
    // An empty item counts as missing for the info methods, although GetGraphicObjElement and
    // GetTextObjElement still return it.
    return HasChildren(object) ? object : nullptr;
}

// A null name counts as a missing layer, so a create call with layerMustExist set fails when the
// record names none.
bool LayerExists(VDicomDS &ds, const char *name) { return name && ds.GetLayerElementByName(name); }

// The points of a record as the float pairs of Graphic Data.
bool WritePoints(VDicomDS &ds, _DICOMELEMENT *object, const tagDICOMGRAPHICOBJECT *record) {
    // Callers come here only with a count of at least 1 and pPoints set, so a negative count
    // cannot turn into a huge unsigned one.
    const uint32_t count = static_cast<uint32_t>(record->nNumberOfPoints);
    std::vector<float> data;
    data.reserve(2 * count);
    // The points (1,2) and (3,4) become the floats 1, 2, 3, 4, written with a point count of 2.
    for (uint32_t i = 0; i < count; ++i) {
        data.push_back(record->pPoints[i].fX);
        data.push_back(record->pPoints[i].fY);
    }
    const uint16_t number = static_cast<uint16_t>(count);
    return SetUnsignedShorts(ds, Ensure(ds, object, kNumberOfGraphicPoints), &number, 1) &&
           SetFloats(ds, Ensure(ds, object, kGraphicData), data.data(), 2 * count);
}

// Two floats of a point-valued element, or null when it holds fewer.
float *PointValue(VDicomDS &ds, _DICOMELEMENT *object, uint32_t tag) {
    _DICOMELEMENT *e = Child(ds, object, tag);
    // Checking the count first means an element with a single float gives null instead of a
    // request for two values it does not hold.
    return e && ds.GetCountValue(e) >= 2 ? ds.GetFloatValue(e, 0, 2) : nullptr;
}

unsigned short Count(VDicomDS &ds, _DICOMELEMENT *item, uint32_t sequenceTag, uint32_t *count) {
    if (!item || !count) return DICOM_RESULT_BAD_PARAMETER;
    *count = ItemCount(Child(ds, item, sequenceTag));
    return DICOM_RESULT_SUCCESS;
}

// An index past the end removes nothing and still reports success. Later objects move down by one,
// so a loop that removes several should start at the highest index.
unsigned short RemoveAt(VDicomDS &ds, _DICOMELEMENT *item, uint32_t sequenceTag, uint32_t index) {
    if (!item) return DICOM_RESULT_BAD_PARAMETER;
    if (_DICOMELEMENT *object = ItemAt(Child(ds, item, sequenceTag), index)) ds.DeleteElement(object);
    return DICOM_RESULT_SUCCESS;
}

// Asks only for the items to go. The sequence element itself is not deleted here, and
// CreateTextObject depends on finding it later.
unsigned short RemoveAll(VDicomDS &ds, _DICOMELEMENT *item, uint32_t sequenceTag) {
    if (!item) return DICOM_RESULT_BAD_PARAMETER;
    ClearItems(ds, Child(ds, item, sequenceTag));
    return DICOM_RESULT_SUCCESS;
}

// Writes the text object's elements in the order PS3.3 lists them. A value
// that cannot be set fails the call only where it matters: units only with
// the geometry they qualify, the corners only without an anchor point
// (which can then stand alone), the justification only with a box.
bool WriteTextObject(VDicomDS &ds, _DICOMELEMENT *object, const tagDICOMTEXTOBJECT *record) {
    // These flags decide which failed writes below are fatal. One corner alone is enough to make
    // the box units count.
    const bool corner = record->pTLHCorner || record->pBRHCorner;
    const bool anchor = record->pAnchorPoint != nullptr;
    // Ensure runs before the record's value is looked at, here and for the elements up to the
    // justification. A null pointer or an unknown units code therefore writes no value, and an
    // update keeps the stored one.
    _DICOMELEMENT *e = Ensure(ds, object, kBoundingBoxUnits);
    const char *units = UnitsText(record->nBoundingBoxUnits);
    if (units && !SetText(ds, e, units) && corner) return false;
    e = Ensure(ds, object, kAnchorPointUnits);
    units = UnitsText(record->nAnchorPointUnits);
    // With only an anchor point, failed box units are passed over and failed anchor units end the
    // call. With only corners it is the other way round.
    if (units && !SetText(ds, e, units) && anchor) return false;
    e = Ensure(ds, object, kUnformattedTextValue);
    if (record->pszTextValue && !SetText(ds, e, record->pszTextValue)) return false;
    e = Ensure(ds, object, kBoundingBoxTopLeft);
    if (record->pTLHCorner && !SetFloats(ds, e, record->pTLHCorner, 2) && !anchor) return false;
    e = Ensure(ds, object, kBoundingBoxBottomRight);
    if (record->pBRHCorner && !SetFloats(ds, e, record->pBRHCorner, 2) && !anchor) return false;
    e = Ensure(ds, object, kBoundingBoxJustification);
    // Only the top left corner stands for the box here: with the bottom right corner alone, a
    // failed justification is ignored.
    if (!SetText(ds, e, JustificationText(record->nTextJustification)) && record->pTLHCorner) return false;
    // Without an anchor in the record, the point and its visibility are not touched, so an update
    // keeps those already stored.
    if (anchor) {
        if (!SetFloats(ds, Ensure(ds, object, kAnchorPoint), record->pAnchorPoint, 2)) return false;
        if (!SetText(ds, Ensure(ds, object, kAnchorPointVisibility), record->bAnchorPointVisible ? "Y" : "N"))
            return false;
    }
    return true;
}

}  // namespace

// Appends one object item and fills it from the record. The record's pszLayerName serves only the
// optional existence check.
unsigned short VDicomDS::CreateGraphicObject(_DICOMELEMENT *item, tagDICOMGRAPHICOBJECT *object,
                                             unsigned int layerMustExist) {
    if (!item || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    if (!object) return DICOM_RESULT_NULL_STRUCT;
    if (object->uStructSize != DICOM_GRAPHICOBJECT_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    if (layerMustExist && !LayerExists(*this, object->pszLayerName)) return kFailed;
    const char *units = UnitsText(object->nUnits);
    const char *type = GraphicTypeText(object->nType);
    // Both codes are resolved before anything is appended, so an unsupported value leaves the data
    // set as it was.
    if (!units || !type) return DICOM_RESULT_BAD_PARAMETER;
    if (!HasChildren(item)) return DICOM_RESULT_SUCCESS;
    _DICOMELEMENT *created = AppendItem(*this, EnsureSequence(*this, item, kGraphicObjectSequence));
    if (!created) return kFailed;
    // Points are pairs of x and y, which fixes the dimension at 2 and matches the 2 * count floats
    // of WritePoints.
    const uint16_t dimensions = 2;
    bool ok = SetText(*this, Ensure(*this, created, kGraphicUnits), units) &&
              SetUnsignedShorts(*this, Ensure(*this, created, kGraphicDimensions), &dimensions, 1);
    // A record without points is accepted: the two point elements are left out, and the object
    // still gets its type and fill flag.
    if (ok && object->nNumberOfPoints >= 1 && object->pPoints) ok = WritePoints(*this, created, object);
    ok = ok && SetText(*this, Ensure(*this, created, kGraphicType), type) &&
         SetText(*this, Ensure(*this, created, kGraphicFilled), object->bFilled ? "Y" : "N");
    // Dropping the partial item keeps it out of later counts and indexes. The sequence stays, even
    // when this call created it.
    if (!ok) {
        DeleteElement(created);
        return kFailed;
    }
    return DICOM_RESULT_SUCCESS;
}

// Reads one object into a record the caller has prepared. When points are read, nNumberOfPoints
// works both ways: on entry it is the room in pPoints, on return the number of points copied. With
// a null pPoints or a count below 1, point data is skipped and the field stays unchanged, so ask
// GetGraphicObjPointCount for the size before allocating.
unsigned short VDicomDS::GetGraphicObjectInfo(_DICOMELEMENT *item, uint32_t index, tagDICOMGRAPHICOBJECT *object,
                                              uint32_t size) {
    if (!object) return DICOM_RESULT_NULL_STRUCT;
    if (!item || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    if (size != DICOM_GRAPHICOBJECT_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    object->uStructSize = DICOM_GRAPHICOBJECT_SIZE;
    _DICOMELEMENT *found = ObjectAt(*this, item, kGraphicObjectSequence, index);
    // At this point only uStructSize has been set, so a caller cannot tell a missing object from
    // the result code.
    if (!found) return DICOM_RESULT_SUCCESS;
    unsigned short result = DICOM_RESULT_SUCCESS;
    object->nUnits = UnitsCode(*this, found, kGraphicUnits, object->nUnits);
    if (object->pPoints && object->nNumberOfPoints >= 1) {
        int16_t stated = 0;
        GetGraphicObjPointCount(item, index, &stated);
        // A negative stated count becomes 0, because the unsigned minimum below would otherwise
        // see a very large number.
        const uint32_t wanted = stated > 0 ? static_cast<uint32_t>(stated) : 0;
        _DICOMELEMENT *data = Child(*this, found, kGraphicData);
        // A leftover single float is ignored: 7 floats hold 3 points.
        const uint32_t held = data ? GetCountValue(data) / 2 : 0;
        // Number of Graphic Points comes from the file: never read past
        // the points Graphic Data really holds.
        if (held < wanted) result = DICOM_RESULT_BAD_VALUE;
        // With 5 points stated, 3 held and room for 4, it copies 3 and returns the bad value
        // result. With 5 stated, 8 held and room for 4, it copies 4 and returns success, so a
        // short buffer is not flagged.
        uint32_t copied = std::min({wanted, held, static_cast<uint32_t>(object->nNumberOfPoints)});
        const float *values = copied ? GetFloatValue(data, 0, 2 * copied) : nullptr;
        // When no values come back, the loop is skipped and the record reports 0 points.
        if (!values) copied = 0;
        for (uint32_t i = 0; i < copied; ++i) {
            object->pPoints[i].fX = values[2 * i];
            object->pPoints[i].fY = values[2 * i + 1];
        }
        object->nNumberOfPoints = static_cast<int16_t>(copied);
    }
    // An absent type leaves nType alone, while an unknown text turns it into POINT.
    if (Child(*this, found, kGraphicType)) object->nType = GraphicTypeCode(Text(*this, found, kGraphicType));
    object->bFilled = TextEquals(*this, found, kGraphicFilled, "Y") ? 1 : 0;
    object->pszLayerName = Text(*this, item, kGraphicLayer);
    return result;
}

// Units, type and fill flag are written on every successful update, so a caller changing one of
// them should read the record first. Stored points are replaced only when the record brings some.
unsigned short VDicomDS::SetGraphicObjectInfo(_DICOMELEMENT *item, uint32_t index, tagDICOMGRAPHICOBJECT *object) {
    if (!object) return DICOM_RESULT_NULL_STRUCT;
    if (!item || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    if (object->uStructSize != DICOM_GRAPHICOBJECT_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    const char *units = UnitsText(object->nUnits);
    const char *type = GraphicTypeText(object->nType);
    if (!units || !type) return DICOM_RESULT_BAD_PARAMETER;
    _DICOMELEMENT *found = ObjectAt(*this, item, kGraphicObjectSequence, index);
    if (!found) return DICOM_RESULT_SUCCESS;
    if (!SetText(*this, Ensure(*this, found, kGraphicUnits), units)) return kFailed;
    if (object->nNumberOfPoints >= 1 && object->pPoints && !WritePoints(*this, found, object)) return kFailed;
    if (!SetText(*this, Ensure(*this, found, kGraphicType), type)) return kFailed;
    if (!SetText(*this, Ensure(*this, found, kGraphicFilled), object->bFilled ? "Y" : "N")) return kFailed;
    return DICOM_RESULT_SUCCESS;
}

// The count is zeroed first, so a missing object and a missing or empty element all give 0 with
// success. The value is what the element states; only GetGraphicObjectInfo compares it with the
// data held.
unsigned short VDicomDS::GetGraphicObjPointCount(_DICOMELEMENT *item, uint32_t index, int16_t *count) {
    if (!item || !count || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    *count = 0;
    _DICOMELEMENT *object = ObjectAt(*this, item, kGraphicObjectSequence, index);
    _DICOMELEMENT *number = object ? Child(*this, object, kNumberOfGraphicPoints) : nullptr;
    if (const short *value = number && GetCountValue(number) ? GetShortValue(number, 0, 1) : nullptr)
        *count = static_cast<int16_t>(*value);
    return DICOM_RESULT_SUCCESS;
}

_DICOMELEMENT *VDicomDS::GetGraphicObjElement(_DICOMELEMENT *item, uint32_t index) {
    if (!item || RejectElement(item)) return nullptr;
    return ItemAt(Child(*this, item, kGraphicObjectSequence), index);
}

// The null check on item is left to RemoveAt, just as the count and remove-all methods leave it to
// Count and RemoveAll.
unsigned short VDicomDS::RemoveGraphicObject(_DICOMELEMENT *item, uint32_t index) {
    if (RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    return RemoveAt(*this, item, kGraphicObjectSequence, index);
}

unsigned short VDicomDS::GetGraphicObjectCount(_DICOMELEMENT *item, uint32_t *count) {
    if (RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    return Count(*this, item, kGraphicObjectSequence, count);
}

unsigned short VDicomDS::RemoveAllGraphicObjects(_DICOMELEMENT *item) {
    if (RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    return RemoveAll(*this, item, kGraphicObjectSequence);
}

// Covers this one annotation item. Other annotation items carrying the same layer name are not
// added in.
unsigned short VDicomDS::GetLayerGraphicObjectCount(_DICOMELEMENT *item, uint32_t *count) {
    return GetGraphicObjectCount(item, count);
}

unsigned short VDicomDS::RemoveLayerGraphicObjects(_DICOMELEMENT *item) { return RemoveAllGraphicObjects(item); }

unsigned short VDicomDS::CreateTextObject(_DICOMELEMENT *item, tagDICOMTEXTOBJECT *object,
                                          unsigned int layerMustExist) {
    if (!item || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    if (!object) return DICOM_RESULT_NULL_STRUCT;
    if (object->uStructSize != DICOM_TEXTOBJECT_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    if (layerMustExist && !LayerExists(*this, object->pszLayerName)) return kFailed;
    if (!HasChildren(item)) return kFailed;
    // The item must already carry a Text Object Sequence, which CreateGraphicAnnSQItem gives to
    // the items it makes. Unlike the graphic path, this one does not create it, and without it no
    // object is added.
    _DICOMELEMENT *sequence = Child(*this, item, kTextObjectSequence);
    if (!sequence) return DICOM_RESULT_SUCCESS;
    _DICOMELEMENT *created = AppendItem(*this, sequence);
    if (!created) return kFailed;
    if (!WriteTextObject(*this, created, object)) {
        DeleteElement(created);
        return kFailed;
    }
    return DICOM_RESULT_SUCCESS;
}

// Corners and anchor are handed out as the pointers PointValue returns, so the record's own
// pointers are overwritten. This differs from graphic points, which are copied into the caller's
// buffer.
unsigned short VDicomDS::GetTextObjectInfo(_DICOMELEMENT *item, uint32_t index, tagDICOMTEXTOBJECT *object,
                                           uint32_t size) {
    if (!object) return DICOM_RESULT_NULL_STRUCT;
    if (!item || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    if (size != DICOM_TEXTOBJECT_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    object->uStructSize = DICOM_TEXTOBJECT_SIZE;
    _DICOMELEMENT *found = ObjectAt(*this, item, kTextObjectSequence, index);
    if (!found) return DICOM_RESULT_SUCCESS;
    object->nBoundingBoxUnits = UnitsCode(*this, found, kBoundingBoxUnits, object->nBoundingBoxUnits);
    object->nAnchorPointUnits = UnitsCode(*this, found, kAnchorPointUnits, object->nAnchorPointUnits);
    object->pszTextValue = Text(*this, found, kUnformattedTextValue);
    object->pTLHCorner = PointValue(*this, found, kBoundingBoxTopLeft);
    object->pBRHCorner = PointValue(*this, found, kBoundingBoxBottomRight);
    object->pAnchorPoint = PointValue(*this, found, kAnchorPoint);
    // A missing or unknown justification reads as LEFT.
    object->nTextJustification = TextEquals(*this, found, kBoundingBoxJustification, "RIGHT")    ? DICOM_JUSTIFY_RIGHT
                                 : TextEquals(*this, found, kBoundingBoxJustification, "CENTER") ? DICOM_JUSTIFY_CENTER
                                                                                                  : DICOM_JUSTIFY_LEFT;
    object->bAnchorPointVisible = TextEquals(*this, found, kAnchorPointVisibility, "Y") ? 1 : 0;
    object->pszLayerName = Text(*this, item, kGraphicLayer);
    return DICOM_RESULT_SUCCESS;
}

// The rules of WriteTextObject apply to updates too: null fields keep their stored values, and
// some tolerated write failures still end in success.
unsigned short VDicomDS::SetTextObjectInfo(_DICOMELEMENT *item, uint32_t index, tagDICOMTEXTOBJECT *object) {
    if (!object) return DICOM_RESULT_NULL_STRUCT;
    if (!item || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    if (object->uStructSize != DICOM_TEXTOBJECT_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    _DICOMELEMENT *found = ObjectAt(*this, item, kTextObjectSequence, index);
    if (!found) return DICOM_RESULT_SUCCESS;
    return WriteTextObject(*this, found, object) ? DICOM_RESULT_SUCCESS : kFailed;
}

unsigned short VDicomDS::RemoveTextObject(_DICOMELEMENT *item, uint32_t index) {
    if (RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    return RemoveAt(*this, item, kTextObjectSequence, index);
}

unsigned short VDicomDS::GetTextObjectCount(_DICOMELEMENT *item, uint32_t *count) {
    if (RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    return Count(*this, item, kTextObjectSequence, count);
}

unsigned short VDicomDS::RemoveAllTextObjects(_DICOMELEMENT *item) {
    if (RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    return RemoveAll(*this, item, kTextObjectSequence);
}

_DICOMELEMENT *VDicomDS::GetTextObjElement(_DICOMELEMENT *item, uint32_t index) {
    if (!item || RejectElement(item)) return nullptr;
    return ItemAt(Child(*this, item, kTextObjectSequence), index);
}

unsigned short VDicomDS::GetLayerTextObjectCount(_DICOMELEMENT *item, uint32_t *count) {
    return GetTextObjectCount(item, count);
}

// Clears the text objects of this annotation item only; the layer and its other annotation items
// are untouched.
unsigned short VDicomDS::RemoveLayerTextObjects(_DICOMELEMENT *item) { return RemoveAllTextObjects(item); }
