// Element helpers of the presentation state files.
#include "presentation/pstate_elements.h"

#include <cstring>

namespace vdicom::pstate {

namespace {
// Children and siblings are chained through the _DICOMLINK inside each element, so this cast holds
// only while that link sits at the start of _DICOMELEMENT.
_DICOMELEMENT *AsElement(_DICOMLINK *link) { return reinterpret_cast<_DICOMELEMENT *>(link); }
}  // namespace

// The top level has no parent element to follow, so a null parent asks the set itself for its
// first element.
_DICOMELEMENT *FirstChild(VDicomDS &ds, _DICOMELEMENT *parent) {
    if (parent) return AsElement(parent->link.pFirstChild);
    return ds.GetFirstElement(nullptr, 1, 1);
}

// Walks one level only: a match nested inside some sequence of that level is not found.
_DICOMELEMENT *Child(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    for (_DICOMELEMENT *e = FirstChild(ds, parent); e; e = AsElement(e->link.pNext))
        if (e->tag == tag) return e;
    return nullptr;
}

_DICOMELEMENT *FirstItem(_DICOMELEMENT *sequence) {
    if (!sequence) return nullptr;
    for (_DICOMLINK *p = sequence->link.pFirstChild; p; p = p->pNext)
        if (AsElement(p)->tag == kItem) return AsElement(p);
    return nullptr;
}

_DICOMELEMENT *NextItem(_DICOMELEMENT *item) {
    if (!item) return nullptr;
    // Starts at the following sibling and skips whatever is not an item, as FirstItem does.
    for (_DICOMLINK *p = item->link.pNext; p; p = p->pNext)
        if (AsElement(p)->tag == kItem) return AsElement(p);
    return nullptr;
}

_DICOMELEMENT *ItemAt(_DICOMELEMENT *sequence, uint32_t index) {
    _DICOMELEMENT *item = FirstItem(sequence);
    // Stops early when the items run out: with two items, index 1 gives the second and index 2
    // gives null.
    for (uint32_t i = 0; item && i < index; ++i) item = NextItem(item);
    return item;
}

uint32_t ItemCount(_DICOMELEMENT *sequence) {
    uint32_t count = 0;
    for (_DICOMELEMENT *item = FirstItem(sequence); item; item = NextItem(item)) ++count;
    return count;
}

_DICOMELEMENT *Ensure(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    if (_DICOMELEMENT *e = Child(ds, parent, tag)) return e;
    // The second argument is 1 to insert below parent and 0 at the top level, where there is no
    // parent.
    return ds.InsertElement(parent, parent ? 1 : 0, tag, 0, 0, 0);
}

_DICOMELEMENT *EnsureSequence(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    // An existing element of defined length is refused, not replaced, so a caller must expect null
    // even though the tag is present.
    if (_DICOMELEMENT *e = Child(ds, parent, tag)) return e->length == DICOM_UNDEFINED_LENGTH ? e : nullptr;
    return ds.InsertElement(parent, parent ? 1 : 0, tag, DICOM_VR_CODE('S', 'Q'), 1, 0);
}

_DICOMELEMENT *AppendItem(VDicomDS &ds, _DICOMELEMENT *sequence) {
    if (!sequence) return nullptr;
    return ds.InsertElement(sequence, 1, kItem, 0, 1, DICOM_APPEND);
}

char *Text(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = Child(ds, parent, tag);
    // An empty element and a sequence both count as having no text.
    if (!e || e->length == 0 || e->length == DICOM_UNDEFINED_LENGTH) return nullptr;
    return ds.GetStringValue(e, 0, 1);
}

bool TextEquals(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const char *text) {
    const char *value = Text(ds, parent, tag);
    return value && text && std::strcmp(value, text) == 0;
}

bool SetText(VDicomDS &ds, _DICOMELEMENT *element, const char *text) {
    // A null element fails here, so callers can pass the result of Ensure directly.
    return element && text && ds.SetStringValue(element, text, 1) != 0;
}

bool SetInteger(VDicomDS &ds, _DICOMELEMENT *element, const int32_t *values, uint32_t count) {
    return element && values && ds.SetLongValue(element, values, count) != 0;
}

bool SetFloats(VDicomDS &ds, _DICOMELEMENT *element, const float *values, uint32_t count) {
    return element && values && ds.SetFloatValue(element, values, count) != 0;
}

bool SetUnsignedShorts(VDicomDS &ds, _DICOMELEMENT *element, const uint16_t *values, uint32_t count) {
    // The setter takes signed shorts; the cast leaves the 16 bits alone, so 65535 travels as -1.
    return element && values && ds.SetShortValue(element, reinterpret_cast<const short *>(values), count) != 0;
}

// Begins again at the first item after each deletion, because a deleted item cannot lead to the
// next. A null sequence ends the loop at once.
void ClearItems(VDicomDS &ds, _DICOMELEMENT *sequence) {
    while (_DICOMELEMENT *item = FirstItem(sequence)) ds.DeleteElement(item);
}

}  // namespace vdicom::pstate
