/*
 * Answers questions about one element from its tag, VR code and length field, with the library's
 * dictionary for names. ElementName and ElementKeyword both go through ElementEntry, which asks
 * BlockCreator for the creator of a private data element before the lookup, so the two agree on
 * the record used. Group lengths without a record get fixed labels instead. Functions that return
 * text or bytes give an empty string on failure, so a caller cannot tell a failed read from an
 * empty value.
 */
#include "element_view.h"

#include "element_path.h"
#include "value_form.h"

namespace tool {

// Items under any OB or OW parent count as fragments, whatever the parent's tag. An item without a
// parent is never one.
bool IsFragment(VDicomDS *ds, _DICOMELEMENT *e) {
    if (e->tag != kItemTag) return false;
    _DICOMELEMENT *parent = V_DicomGetParentElement(ds, e);
    return parent && (parent->tag == kPixelDataTag || parent->vr == VRCode('O', 'B') || parent->vr == VRCode('O', 'W'));
}

bool IsBinaryVR(unsigned short vr) {
    switch (vr) {
        case DICOM_VR_CODE('O', 'B'): case DICOM_VR_CODE('O', 'D'): case DICOM_VR_CODE('O', 'F'):
        case DICOM_VR_CODE('O', 'L'): case DICOM_VR_CODE('O', 'V'): case DICOM_VR_CODE('O', 'W'):
        case DICOM_VR_CODE('U', 'N'):
            return true;
        // False does not promise text: numeric VRs such as FL, SL and US, the tag VR AT and
        // sequences are answered here too.
        case DICOM_VR_CODE('A', 'E'): case DICOM_VR_CODE('A', 'S'): case DICOM_VR_CODE('A', 'T'):
        case DICOM_VR_CODE('C', 'S'): case DICOM_VR_CODE('D', 'A'): case DICOM_VR_CODE('D', 'S'):
        case DICOM_VR_CODE('D', 'T'): case DICOM_VR_CODE('F', 'L'): case DICOM_VR_CODE('F', 'D'):
        case DICOM_VR_CODE('I', 'S'): case DICOM_VR_CODE('L', 'O'): case DICOM_VR_CODE('L', 'T'):
        case DICOM_VR_CODE('P', 'N'): case DICOM_VR_CODE('S', 'H'): case DICOM_VR_CODE('S', 'L'):
        case DICOM_VR_CODE('S', 'Q'): case DICOM_VR_CODE('S', 'S'): case DICOM_VR_CODE('S', 'T'):
        case DICOM_VR_CODE('S', 'V'): case DICOM_VR_CODE('T', 'M'): case DICOM_VR_CODE('U', 'C'):
        case DICOM_VR_CODE('U', 'I'): case DICOM_VR_CODE('U', 'L'): case DICOM_VR_CODE('U', 'R'):
        case DICOM_VR_CODE('U', 'S'): case DICOM_VR_CODE('U', 'T'): case DICOM_VR_CODE('U', 'V'):
            return false;
        default:
            // A VR the table does not know carries bytes of no known form.
            return !V_DicomFindVR(vr);
    }
}

// Everything outside the four VRs gives true, binary and numeric VRs included, so the answer means
// something only once the caller knows the value is text.
bool IsMultiValuedText(unsigned short vr) {
    switch (vr) {
        case DICOM_VR_CODE('L', 'T'): case DICOM_VR_CODE('S', 'T'): case DICOM_VR_CODE('U', 'T'):
        case DICOM_VR_CODE('U', 'R'):
            return false;
        default:
            return true;
    }
}

std::string ValueBytes(VDicomDS *ds, _DICOMELEMENT *e, uint32_t count) {
    // This test has to come before the clamp: an undefined length is the largest 32-bit number and
    // would let any count through.
    if (HoldsChildren(e)) return {};
    if (count > e->length) count = e->length;
    std::string bytes(count, '\0');
    if (count && !V_DicomGetBinaryValue(ds, e, bytes.data(), count)) return {};
    return bytes;
}

const char *TagName(uint32_t tag) {
    const _DICOMTAG *entry = V_DicomFindTag(tag);
    return entry && entry->name ? entry->name : "";
}

std::string BlockCreator(VDicomDS *ds, _DICOMELEMENT *e) {
    const uint32_t group = e->tag >> 16, element = e->tag & 0xFFFF;
    // Elements below 1000 hold no private data; the creator elements themselves lie there, so
    // asking for a creator's own creator gives "".
    if (!(group & 1) || element < 0x1000) return {};
    // The high byte of the element number names the block: for (0029,1023), 1023 >> 8 is 10, so
    // the creator is (0029,0010). It is looked for among the element's siblings, because a block
    // reservation counts only within its own item or the top level.
    _DICOMELEMENT *creator = FindChild(ds, V_DicomGetParentElement(ds, e), (group << 16) | (element >> 8));
    if (!creator || HoldsChildren(creator)) return {};
    std::string text = DicomValueText(ds, creator);
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

_DICOMTAG *ElementEntry(VDicomDS *ds, _DICOMELEMENT *e) {
    // A private group length (element 0000) belongs to no block, so it takes the plain lookup and
    // can then fall back to GroupLengthLabel.
    const uint32_t group = e->tag >> 16;
    // Odd groups above 0007 are private; 0001-0007 are no groups at all.
    if ((group & 1) && group > 0x0007 && group != 0xFFFF && (e->tag & 0xFFFF) != 0)
        return V_DicomFindPrivateTag(e->tag, BlockCreator(ds, e).c_str());
    return V_DicomFindTag(e->tag);
}

namespace {

// The dictionary has no rows for group lengths (PS3.5 7.2): they are
// named as dcmdump names them, the meta group's by PS3.10 7.1.
const char *GroupLengthLabel(uint32_t tag, bool keyword) {
    const uint32_t group = tag >> 16;
    if (group == 0x0002) return keyword ? "FileMetaInformationGroupLength" : "File Meta Information Group Length";
    if (group & 1) return keyword ? "PrivateGroupLength" : "Private Group Length";
    return keyword ? "GenericGroupLength" : "Group Length";
}

}  // namespace

const char *ElementName(VDicomDS *ds, _DICOMELEMENT *e) {
    const _DICOMTAG *entry = ElementEntry(ds, e);
    if (entry && entry->name) return entry->name;
    return (e->tag & 0xFFFF) == 0 ? GroupLengthLabel(e->tag, false) : "";
}

const char *ElementKeyword(VDicomDS *ds, _DICOMELEMENT *e) {
    _DICOMTAG *entry = ElementEntry(ds, e);
    if (!entry && (e->tag & 0xFFFF) == 0) return GroupLengthLabel(e->tag, true);
    return V_DicomGetKeywordTag(entry);
}

std::string Utf8Text(VDicomDS *ds, _DICOMELEMENT *e) {
    // The first call only asks for the size, which counts the terminating null: three bytes of
    // text give 4. The second must report the same size or the text is dropped, and the resize
    // then cuts the null off.
    const uint32_t size = V_DicomGetUtf8Value(ds, e, nullptr, 0);
    if (size == 0) return {};
    std::string text(size, '\0');
    if (V_DicomGetUtf8Value(ds, e, text.data(), size) != size) return {};
    text.resize(size - 1);
    return text;
}

bool IsCharsetVR(unsigned short vr) {
    switch (vr) {
        case DICOM_VR_CODE('S', 'H'): case DICOM_VR_CODE('L', 'O'): case DICOM_VR_CODE('U', 'C'):
        case DICOM_VR_CODE('S', 'T'): case DICOM_VR_CODE('L', 'T'): case DICOM_VR_CODE('U', 'T'):
        case DICOM_VR_CODE('P', 'N'):
            return true;
        default:
            return false;
    }
}

// Walks the siblings on every call, so a loop should keep the result rather than ask again on each
// pass.
uint32_t ChildCount(VDicomDS *ds, _DICOMELEMENT *e) {
    uint32_t n = 0;
    for (_DICOMELEMENT *c = V_DicomGetChildElement(ds, e, 1); c; c = V_DicomGetNextElement(ds, c, 1, 1)) ++n;
    return n;
}

}  // namespace tool
