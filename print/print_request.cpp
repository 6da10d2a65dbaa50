/*
 * Builds the attributes of print requests in a VDicomDS and reads values back out of received data
 * sets. Text, Integer and Real go through Insert, which finds or creates the element, while
 * Sequence and Item open deeper levels and Reference combines them. A null or negative value adds
 * nothing and is no error. A failed insertion or conversion sets failed, which stays set, so a
 * caller can add a whole group and test it once. ChildOf is the lookup shared by building and
 * reading.
 */
#include "print/print_request.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vdicom::print {

namespace {

bool IsTextVr(unsigned short vr) {
    static const char *const kText[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH",
                                        "ST", "TM", "UI", "UT", "UC", "UR"};
    for (const char *t : kText)
        if (vr == DICOM_VR_CODE(t[0], t[1])) return true;
    return false;
}

}  // namespace

_DICOMELEMENT *RequestSet::Insert(_DICOMELEMENT *parent, uint32_t tag, unsigned short vr) {
    _DICOMELEMENT *e = ChildOf(ds, parent, tag);
    // An element that is already there is reused, so setting a tag twice under one parent adds no
    // duplicate.
    if (!e) e = ds.InsertElement(parent, parent ? 1 : 0, tag, vr, 0, 0);
    if (!e) failed = true;
    return e;
}

_DICOMELEMENT *RequestSet::Text(_DICOMELEMENT *parent, uint32_t tag, const char *text) {
    if (!text) return nullptr;
    _DICOMELEMENT *e = Insert(parent, tag);
    if (!e) return nullptr;
    std::string value(text);
    // PS3.5 7.1.1: values have even length; UI pads with NUL, text with a space.
    if (value.size() % 2) value.push_back(e->vr == DICOM_VR_CODE('U', 'I') ? '\0' : ' ');
    // A zero return counts as failure only when there were bytes to store; for an empty string the
    // element stays inserted.
    if (!ds.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size())) && !value.empty()) failed = true;
    return e;
}

_DICOMELEMENT *RequestSet::Integer(_DICOMELEMENT *parent, uint32_t tag, int32_t value) {
    if (value < 0) return nullptr;
    _DICOMELEMENT *e = Insert(parent, tag);
    if (!e) return nullptr;
    char text[16];
    std::snprintf(text, sizeof text, "%li", static_cast<long>(value));
    if (!ds.SetConvertValue(e, text, 1)) failed = true;
    return e;
}

_DICOMELEMENT *RequestSet::Real(_DICOMELEMENT *parent, uint32_t tag, double value) {
    if (value < 0) return nullptr;
    _DICOMELEMENT *e = Insert(parent, tag);
    if (!e) return nullptr;
    if (!ds.SetDoubleValue(e, &value, 1)) failed = true;
    return e;
}

_DICOMELEMENT *RequestSet::Sequence(_DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = ds.InsertElement(parent, parent ? 1 : 0, tag, DICOM_VR_CODE('S', 'Q'), 1, 0);
    if (!e) failed = true;
    return e;
}

_DICOMELEMENT *RequestSet::Item(_DICOMELEMENT *sequence) {
    if (!sequence) return nullptr;
    _DICOMELEMENT *e = ds.InsertElement(sequence, 1, kItem, 0, 1, DICOM_APPEND);
    if (!e) failed = true;
    return e;
}

_DICOMELEMENT *RequestSet::Reference(_DICOMELEMENT *parent, uint32_t tag, const char *sopClass,
                                     const char *sopInstance) {
    // Item passes a null sequence through, so no test is needed in between; Sequence has already
    // set failed.
    _DICOMELEMENT *item = Item(Sequence(parent, tag));
    if (!item) return nullptr;
    Text(item, kReferencedSopClassUid, sopClass);
    Text(item, kReferencedSopInstanceUid, sopInstance);
    return item;
}

_DICOMELEMENT *ChildOf(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = parent ? ds.GetChildElement(parent, 1) : ds.GetFirstElement(nullptr, 1, 1);
    for (; e; e = ds.GetNextElement(e, 1, 1))
        if (e->tag == tag) return e;
    return nullptr;
}

const char *FirstString(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = ChildOf(ds, parent, tag);
    const char *v = e ? ds.GetStringValue(e, 0, 1) : nullptr;
    return v ? v : "";
}

void ValueText(VDicomDS &ds, _DICOMELEMENT *element, char *out) {
    out[0] = '\0';
    // 0xFFFFFFFF marks an undefined length, which gives no byte count to read.
    if (!element || element->length == 0 || element->length == 0xFFFFFFFFu) return;
    std::string text;
    if (IsTextVr(element->vr)) {
        text.resize(element->length);
        if (!ds.GetBinaryValue(element, text.data(), element->length)) return;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        size_t start = 0;
        while (start < text.size() && text[start] == ' ') ++start;
        text.erase(0, start);
    } else {
        // The first call, without a buffer, gives the size to allocate for the second.
        uint32_t size = ds.GetConvertValue(element, nullptr);
        if (!size) return;
        std::vector<char> buffer(size);
        ds.GetConvertValue(element, buffer.data());
        text = buffer.data();
    }
    // The precision cuts the value: of 70 characters the first 64 and the NUL fill the 65 bytes.
    std::snprintf(out, 65, "%.64s", text.c_str());
}

}  // namespace vdicom::print
