// Serialised annotation pages in a private block of the data set (PS3.5
// 7.8): the creator "VARO_ANNOTATION_0013" at (gggg,00bb) of an odd group,
// page p at (gggg,bbpp), each page an OB-like UN value holding what the
// annotation library saved.
#include <cstring>
#include <vector>

#include "presentation/annotation_library.h"
#include "presentation/pstate_elements.h"
#include "vdicom/presentation.h"

using namespace vdicom::pstate;

namespace {

// Keeps annotation pages in one private block at the top level of the data set, one element per
// page. Every operation finds the block by its creator element and derives a page's tag from the
// creator's tag. Saving makes the creator when there is none, lets the library write into a
// movable block and copies that into the page element; loading goes the other way. Deleting a
// single annotation copies the page out, has the library edit it and stores it again. Callers own
// the blocks they get and free them on each path.
constexpr char kCreator[] = "VARO_ANNOTATION_0013";
// Leaves out the terminating zero. The name has 20 characters, an even count, so the stored value
// needs no padding and its length can be compared exactly.
constexpr uint32_t kCreatorLength = sizeof kCreator - 1;
constexpr unsigned short kUN = DICOM_VR_CODE('U', 'N');
constexpr unsigned short kLO = DICOM_VR_CODE('L', 'O');

// The upper 16 bits are the group and the lower 16 the element number: 0x00510010 splits into
// 0x0051 and 0x0010.
uint32_t Group(uint32_t tag) { return tag >> 16; }
uint32_t Number(uint32_t tag) { return tag & 0xFFFF; }

// Private creators live in odd groups at elements 0x10 to 0xFF; the element number is also the
// block number of the data they reserve.
bool IsCreatorSlot(uint32_t tag) { return (Group(tag) & 1) && Number(tag) >= 0x10 && Number(tag) <= 0xFF; }

// The length test comes first because the buffer holds exactly kCreatorLength bytes and has no
// room for a longer value.
bool HoldsCreator(VDicomDS &ds, _DICOMELEMENT *e) {
    if (!IsCreatorSlot(e->tag) || e->length != kCreatorLength) return false;
    char value[kCreatorLength];
    return ds.GetBinaryValue(e, value, kCreatorLength) && std::memcmp(value, kCreator, kCreatorLength) == 0;
}

// The creator element: a private block belongs to the top level that
// holds it, so a creator inside some sequence item is not this set's.
_DICOMELEMENT *FindCreator(VDicomDS &ds) {
    // The first match wins, so saving, loading and deleting all work on the same block even if the
    // creator occurs twice.
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 1, 1); e; e = ds.GetNextElement(e, 1, 1))
        if (HoldsCreator(ds, e)) return e;
    return nullptr;
}

// The creator's element number becomes the high byte and the page the low one: creator (0051,0010)
// and page 3 give (0051,1003). A page above 255 would spill into the block number, so callers
// check the range first.
uint32_t PageTag(uint32_t creatorTag, uint32_t page) {
    return (creatorTag & 0xFFFF0000u) | (Number(creatorTag) << 8) | page;
}

_DICOMELEMENT *Top(VDicomDS &ds, uint32_t tag) { return Child(ds, nullptr, tag); }

// The value of an element in a new movable block (null for no memory).
VANNMEMORY CopyToBlock(VDicomDS &ds, _DICOMELEMENT *e) {
    const VANNMEMORY block = V_AnnMemoryAlloc(e->length);
    if (block && e->length && !ds.GetBinaryValue(e, V_AnnMemoryData(block), e->length)) {
        V_AnnMemoryFree(block);
        return 0;
    }
    return block;
}

// Stores length bytes of a block as the element's value, padded to an even
// length as OB and UN values are (PS3.5 7.1.1).
bool StoreBytes(VDicomDS &ds, _DICOMELEMENT *e, VANNMEMORY block, uint32_t length) {
    // The length is reported by the library, so it may not exceed the block. UINT32_MAX is odd,
    // and its pad byte would make the size wrap to 0 in the cast below.
    if (length > V_AnnMemoryLength(block) || length == UINT32_MAX) return false;
    try {
        std::vector<unsigned char> bytes(V_AnnMemoryData(block), V_AnnMemoryData(block) + length);
        if (bytes.size() & 1) bytes.push_back(0);
        return ds.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Saves the object as the given page. On entry *tag may ask for a group, an element number or
// both, with 0 leaving the choice open; it then receives the creator's tag. An existing block is
// reused and never moved.
unsigned short VDicomDS::AnnSave(_ANNOBJECT *object, unsigned int mode, unsigned int blobPage,
                                 const _SAVEFILEOPTION *options, int32_t page, uint32_t *tag) {
    LoadAnnDLL();
    const AnnotationLibrary lib = Functions(m_libraries.annotation);
    if (!lib.saveMemory) return DICOM_RESULT_LIBRARY_MISSING;
    if (page < 0 || page > 255 || !object) return DICOM_RESULT_BAD_PARAMETER;
    const uint32_t asked = tag ? *tag : 0;
    if (asked && Group(asked) && !(Group(asked) & 1)) return DICOM_RESULT_BAD_PARAMETER;
    if (Number(asked) && (Number(asked) < 0x10 || Number(asked) > 0xFF)) return DICOM_RESULT_BAD_PARAMETER;

    _DICOMELEMENT *creator = FindCreator(*this);
    bool madeCreator = false;
    if (!creator) {
        uint32_t creatorTag = 0;
        if (!asked) {
            // Tries the odd groups from 0x51 upwards and takes the first whose element 0x10 is
            // free. If another creator holds (0051,0010), the block goes to (0053,0010).
            for (uint32_t group = 0x51; group <= 0xFF && !creatorTag; group += 2)
                if (!Top(*this, (group << 16) | 0x10)) creatorTag = (group << 16) | 0x10;
        } else if (!Group(asked)) {
            return DICOM_RESULT_BAD_PARAMETER;  // an element without a group names no block
        } else {
            // A group alone gets the first creator slot: 0x00510000 becomes 0x00510010.
            creatorTag = Number(asked) ? asked : (asked | 0x10);
            // A block another creator holds is never taken over.
            if (Top(*this, creatorTag)) return DICOM_RESULT_ANNOTATION_CONFLICT;
        }
        if (!creatorTag) return DICOM_RESULT_NO_MEMORY;
        creator = InsertElement(nullptr, 0, creatorTag, kLO, 0, 0);
        if (!creator || !SetBinaryValue(creator, kCreator, kCreatorLength)) {
            if (creator) DeleteElement(creator);
            return DICOM_RESULT_NO_MEMORY;
        }
        madeCreator = true;
    } else if (asked) {
        // Each part of the tag that was given must agree with the block already there; a zero part
        // agrees with anything.
        if ((Group(asked) && Group(asked) != Group(creator->tag)) ||
            (Number(asked) && Number(asked) != Number(creator->tag)))
            return DICOM_RESULT_ANNOTATION_CONFLICT;
    }
    if (tag) *tag = creator->tag;

    const uint32_t pageTag = PageTag(creator->tag, static_cast<uint32_t>(page));
    _DICOMELEMENT *element = Top(*this, pageTag);
    // Remembered so that a failed save deletes a page it added but leaves an older page in place.
    const bool madePage = !element;
    if (!element) element = InsertElement(nullptr, 0, pageTag, kUN, 0, 0);
    // A failed save takes back what it added: the set is as it was.
    auto undo = [&]() {
        if (madePage && element) DeleteElement(element);
        if (madeCreator) DeleteElement(creator);
        return DICOM_RESULT_NO_MEMORY;
    };
    if (!element) return undo();
    VANNMEMORY block = 0;
    // With options, the library gets the page's present content to work on. Without them it starts
    // from no block, and its result replaces the page.
    if (!madePage && options && !(block = CopyToBlock(*this, element))) return undo();
    uint32_t length = 0;
    if (!lib.saveMemory(object, mode, blobPage, &block, &length, options)) {
        V_AnnMemoryFree(block);
        return undo();
    }
    // Must come before the block is freed, since the bytes are copied out of it.
    const bool stored = StoreBytes(*this, element, block, length);
    V_AnnMemoryFree(block);
    return stored ? DICOM_RESULT_SUCCESS : undo();
}

// Hands the library a copy of the page's bytes, including any pad byte, and frees the copy whether
// or not loading worked. Just a return of 1 counts as loaded.
unsigned short VDicomDS::AnnLoad(_ANNOBJECT **object, int32_t page, const _LOADFILEOPTION *options) {
    LoadAnnDLL();
    const AnnotationLibrary lib = Functions(m_libraries.annotation);
    if (!lib.loadMemory) return DICOM_RESULT_LIBRARY_MISSING;
    if (!object || page < 0 || page > 255) return DICOM_RESULT_BAD_PARAMETER;
    _DICOMELEMENT *creator = FindCreator(*this);
    _DICOMELEMENT *element = creator ? Top(*this, PageTag(creator->tag, static_cast<uint32_t>(page))) : nullptr;
    if (!element) return DICOM_RESULT_ANNOTATION_NOT_FOUND;
    const VANNMEMORY block = CopyToBlock(*this, element);
    if (!block) return DICOM_RESULT_NO_MEMORY;
    const int loaded = lib.loadMemory(V_AnnMemoryData(block), V_AnnMemoryLength(block), object, options);
    V_AnnMemoryFree(block);
    return loaded == 1 ? DICOM_RESULT_SUCCESS : DICOM_RESULT_PRESENTATION_STATE_FAILED;
}

// Fills pages with 1 or 0 for each page number, telling whether the page exists and not how many
// annotations it holds. Without a creator the array is left untouched.
unsigned short VDicomDS::AnnCount(int32_t pages[256], uint32_t *creatorTag) {
    LoadAnnDLL();
    const AnnotationLibrary lib = Functions(m_libraries.annotation);
    if (!lib.loadMemory) return DICOM_RESULT_LIBRARY_MISSING;
    if (!pages) return DICOM_RESULT_BAD_PARAMETER;
    _DICOMELEMENT *creator = FindCreator(*this);
    if (!creator) return DICOM_RESULT_ANNOTATION_NOT_FOUND;
    if (creatorTag) *creatorTag = creator->tag;
    for (uint32_t p = 0; p < 256; ++p) pages[p] = Top(*this, PageTag(creator->tag, p)) ? 1 : 0;
    return DICOM_RESULT_SUCCESS;
}

// Page -1 removes the whole block. Otherwise index -1 removes the page, which succeeds even if it
// is absent, and any other index is passed to the library to remove from the page.
unsigned short VDicomDS::AnnDelete(int32_t page, int32_t index) {
    LoadAnnDLL();
    const AnnotationLibrary lib = Functions(m_libraries.annotation);
    if (!lib.loadMemory) return DICOM_RESULT_LIBRARY_MISSING;
    if (page < -1 || page > 255) return DICOM_RESULT_BAD_PARAMETER;
    _DICOMELEMENT *creator = FindCreator(*this);
    if (!creator) return DICOM_RESULT_ANNOTATION_NOT_FOUND;
    if (page == -1) {
        // The pages go before the creator, because their tags are computed from the creator's tag.
        for (uint32_t p = 0; p < 256; ++p)
            if (_DICOMELEMENT *e = Top(*this, PageTag(creator->tag, p))) DeleteElement(e);
        DeleteElement(creator);
        return DICOM_RESULT_SUCCESS;
    }
    _DICOMELEMENT *element = Top(*this, PageTag(creator->tag, static_cast<uint32_t>(page)));
    if (index == -1) {
        if (element) DeleteElement(element);
        return DICOM_RESULT_SUCCESS;
    }
    if (!element) return DICOM_RESULT_ANNOTATION_NOT_FOUND;
    // Tested this late because removing whole pages or the block does not need the function.
    if (!lib.deletePageMemory) return DICOM_RESULT_LIBRARY_MISSING;
    const VANNMEMORY block = CopyToBlock(*this, element);
    if (!block) return DICOM_RESULT_NO_MEMORY;
    uint32_t length = 0;
    // The element changes only when the library removed the page.
    unsigned short result = DICOM_RESULT_PRESENTATION_STATE_FAILED;
    if (lib.deletePageMemory(block, &length, index) == 1)
        result = StoreBytes(*this, element, block, length) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_NO_MEMORY;
    V_AnnMemoryFree(block);
    return result;
}
