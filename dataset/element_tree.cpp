// Navigation, searching, insertion and deletion of the elements of a set,
// and the volatile elements that the library maintains itself.
#include <algorithm>
#include <iterator>

#include "dataset/directory_keys.h"
#include "dataset/internals.h"
#include "dataset/value_storage.h"
#include "vdicom/dictionary.h"

using namespace vdicom::detail;

namespace {

// Elements derived from the image, the transfer syntax or the directory
// layout: the library rewrites them whenever it changes what they describe.
// Sorted for the binary search.
constexpr uint32_t kVolatileTags[] = {
    0x00020010, 0x00041200, 0x00041202, 0x00041400, 0x00041420, 0x00280002, 0x00280004, 0x00280006,
    0x00280008, 0x00280010, 0x00280011, 0x00280030, 0x00280034, 0x00280100, 0x00280101, 0x00280102,
    0x00280103, 0x00280106, 0x00280107, 0x00281101, 0x00281102, 0x00281103, 0x00281199, 0x00281201,
    0x00281202, 0x00281203, 0x00540070, 0x00540080, 0x00540081,
};
// A binary search over an unsorted table would miss tags silently, so a tag added out of order
// stops the build instead.
static_assert(std::is_sorted(std::begin(kVolatileTags), std::end(kVolatileTags)));

}  // namespace

// Volatility goes by tag alone, except for items: an item is volatile only directly under pixel
// data, so the items of ordinary sequences stay visible to callers that skip volatile elements.
bool vdicom::detail::IsVolatile(const _DICOMELEMENT *element) {
    if (std::binary_search(std::begin(kVolatileTags), std::end(kVolatileTags), element->tag)) return true;
    // The frame items of encapsulated pixel data (PS3.5 A.4).
    const _DICOMLINK *parent = element->link.pParent;
    return element->tag == kItemTag && parent && reinterpret_cast<const _DICOMELEMENT *>(parent)->tag == kPixelDataTag;
}

namespace {

// The walks below pass their final null link through here, so null has to come out as null.
_DICOMELEMENT *E(_DICOMLINK *link) { return AsElement(link); }
_DICOMLINK *L(_DICOMELEMENT *element) { return element ? &element->link : nullptr; }

bool IsRefusedTag(uint32_t tag, const DataSetExtension *extension) {
    // The set never stores delimiters (implied by the tree), nor group
    // lengths (recomputed on writing) or trailing padding (PS3.10 7.2)
    // unless a load was asked to keep them.
    if (tag == kItemDelimitationTag || tag == kSequenceDelimitationTag) return true;
    // The low 16 bits are the element number: 0x00280000 gives 0 and is a group length, 0x00280010
    // gives 0x0010 and is not.
    const bool structural = (tag & 0xFFFFu) == 0 || tag == kTrailingPaddingTag;
    // Without an extension block there is no flag to read, and the structural tags are refused.
    return structural && !(extension && extension->keepGroupLengths);
}

}  // namespace

// ---- volatile elements and navigation ---------------------------------------

unsigned int VDicomDS::IsVolatileElement(_DICOMELEMENT *element) {
    if (!element || RejectElement(element)) return 0;
    return IsVolatile(element) ? 1 : 0;
}

// Asks the tree directly instead of going through RejectElement, so testing a foreign pointer does
// not trigger the debug callback.
unsigned int VDicomDS::ExistsElement(_DICOMELEMENT *element) { return m_tree.Exists(L(element)); }

_DICOMELEMENT *VDicomDS::GetRootElement(_DICOMELEMENT *element) {
    // RejectElement lets null through, and without a debug callback it checks nothing. A null
    // element therefore reaches the tree, here and in the methods below.
    if (RejectElement(element)) return nullptr;
    return E(m_tree.GetRoot(L(element)));
}

_DICOMELEMENT *VDicomDS::GetParentElement(_DICOMELEMENT *element) {
    if (RejectElement(element)) return nullptr;
    return E(m_tree.GetParent(L(element)));
}

_DICOMELEMENT *VDicomDS::GetChildElement(_DICOMELEMENT *element, unsigned int includeVolatile) {
    if (RejectElement(element)) return nullptr;
    // Skipping moves along siblings only. A parent whose children are all volatile gives null, the
    // same as a parent without children.
    _DICOMLINK *child = m_tree.GetChild(L(element));
    while (child && !includeVolatile && IsVolatile(E(child))) child = child->pNext;
    return E(child);
}

_DICOMELEMENT *VDicomDS::GetFirstElement(_DICOMELEMENT *element, unsigned int level, unsigned int includeVolatile) {
    if (RejectElement(element)) return nullptr;
    _DICOMLINK *node = m_tree.GetFirst(L(element), level);
    while (node && !includeVolatile && IsVolatile(E(node))) node = m_tree.GetNext(node, level);
    return E(node);
}

_DICOMELEMENT *VDicomDS::GetLastElement(_DICOMELEMENT *element, unsigned int level, unsigned int includeVolatile) {
    if (RejectElement(element)) return nullptr;
    // Starts at the far end and steps backwards, so the result is the last element that is not
    // volatile.
    _DICOMLINK *node = m_tree.GetLast(L(element), level);
    while (node && !includeVolatile && IsVolatile(E(node))) node = m_tree.GetPrev(node, level);
    return E(node);
}

_DICOMELEMENT *VDicomDS::GetPrevElement(_DICOMELEMENT *element, unsigned int level, unsigned int includeVolatile) {
    if (RejectElement(element)) return nullptr;
    _DICOMLINK *node = m_tree.GetPrev(L(element), level);
    while (node && !includeVolatile && IsVolatile(E(node))) node = m_tree.GetPrev(node, level);
    return E(node);
}

_DICOMELEMENT *VDicomDS::GetNextElement(_DICOMELEMENT *element, unsigned int level, unsigned int includeVolatile) {
    if (RejectElement(element)) return nullptr;
    _DICOMLINK *node = m_tree.GetNext(L(element), level);
    while (node && !includeVolatile && IsVolatile(E(node))) node = m_tree.GetNext(node, level);
    return E(node);
}

uint32_t VDicomDS::GetLevelElement(_DICOMELEMENT *element) {
    if (RejectElement(element)) return 0;
    return m_tree.GetLevel(L(element));
}

// ---- searching ----------------------------------------------------------------

_DICOMELEMENT *VDicomDS::FindFirstElement(_DICOMELEMENT *element, uint32_t tag, unsigned int level) {
    if (RejectElement(element)) return nullptr;
    // Compares tags only. Unlike the navigation methods, the searches also return volatile
    // elements.
    for (_DICOMLINK *node = m_tree.GetFirst(L(element), level); node; node = m_tree.GetNext(node, level))
        if (E(node)->tag == tag) return E(node);
    return nullptr;
}

_DICOMELEMENT *VDicomDS::FindLastElement(_DICOMELEMENT *element, uint32_t tag, unsigned int level) {
    if (RejectElement(element)) return nullptr;
    for (_DICOMLINK *node = m_tree.GetLast(L(element), level); node; node = m_tree.GetPrev(node, level))
        if (E(node)->tag == tag) return E(node);
    return nullptr;
}

_DICOMELEMENT *VDicomDS::FindNextElement(_DICOMELEMENT *element, unsigned int level) {
    // The element supplies the tag to look for as well as the starting point, so null cannot mean
    // the whole set here. The element itself is not a candidate, as the walk starts at its
    // successor.
    if (!element || RejectElement(element)) return nullptr;
    for (_DICOMLINK *node = m_tree.GetNext(L(element), level); node; node = m_tree.GetNext(node, level))
        if (E(node)->tag == element->tag) return E(node);
    return nullptr;
}

_DICOMELEMENT *VDicomDS::FindPrevElement(_DICOMELEMENT *element, unsigned int level) {
    if (!element || RejectElement(element)) return nullptr;
    for (_DICOMLINK *node = m_tree.GetPrev(L(element), level); node; node = m_tree.GetPrev(node, level))
        if (E(node)->tag == element->tag) return E(node);
    return nullptr;
}

// ---- editing --------------------------------------------------------------------

_DICOMELEMENT *VDicomDS::InsertElement(_DICOMELEMENT *neighbour, unsigned int child, uint32_t tag,
                                       unsigned short vr, unsigned int sequence, uint32_t index) {
    // The check mark blocks edits from a conformance callback, which would otherwise change the
    // tree under the running walk.
    if (m_bConformanceRunning || RejectElement(neighbour)) return nullptr;
    // This has to come before the length is chosen: a tag that the dictionary lists as SQ then
    // becomes a sequence even if the caller passed no VR and sequence 0. A tag without an entry
    // keeps the VR it was given.
    if (vr == 0 || vr == DICOM_VR_CODE('U', 'N')) {
        const _DICOMTAG *entry = VDicomTag::Find(tag);
        if (entry && entry->vr) vr = entry->vr;
    }
    const uint32_t length =
        (vr == DICOM_VR_CODE('S', 'Q') || sequence) ? DICOM_UNDEFINED_LENGTH : 0;
    if (IsRefusedTag(tag, m_pExtension)) return nullptr;

    _DICOMLINK *parent = nullptr;
    // The neighbour only selects the level: its children if child is set, otherwise its own
    // siblings. The place within that level follows from the tag order or, for items, from the
    // index. A null parent is the top level.
    if (neighbour) parent = child ? &neighbour->link : neighbour->link.pParent;
    // Only elements of undefined length hold children: a child under a
    // value element would never be written. Refused whether or not the
    // level has children yet.
    if (parent && E(parent)->length != DICOM_UNDEFINED_LENGTH) return nullptr;

    _DICOMLINK *first = parent ? parent->pFirstChild : m_tree.GetFirst(nullptr, 1);
    _DICOMLINK *last = parent ? parent->pLastChild : m_tree.GetLast(nullptr, 1);
    // These defaults serve an empty level, where there is no sibling to anchor on.
    _DICOMLINK *anchor = parent;
    unsigned short position = DICOM_INSERT_LAST_CHILD;
    if (first) {
        anchor = last;
        position = DICOM_INSERT_AFTER;
        if (tag != kItemTag) {
            // Reading inserts in ascending order: the last sibling answers
            // most calls at once, so a level loads in linear time.
            const uint32_t lastTag = E(last)->tag;
            // A tag occurs once per level, so a duplicate is refused rather than replaced. Items
            // are exempt, since they all share one tag.
            if (lastTag == tag) return nullptr;
            if (lastTag > tag) {
                // The last tag is larger, so the scan stops at the latest there. With 00080020 and
                // 00100010 present, 00080060 passes the first and goes in before the second.
                // Stopping at the first larger tag also settles the duplicate check, because the
                // level is kept in ascending order.
                for (_DICOMLINK *p = first; p; p = p->pNext) {
                    if (E(p)->tag == tag) return nullptr;
                    if (E(p)->tag > tag) {
                        anchor = p;
                        position = DICOM_INSERT_BEFORE;
                        break;
                    }
                }
            }
        } else if (index != DICOM_APPEND) {
            _DICOMLINK *p = first;
            // The index counts from 0: with three items, index 1 stops at the second and the new
            // item takes its place. An index past the end leaves p null, and the item is appended.
            for (uint32_t i = 0; p && i < index; ++i) p = p->pNext;
            if (p) {
                anchor = p;
                position = DICOM_INSERT_BEFORE;
            }
        }
    }

    // Allocates the larger ElementNode, so that the first value segment lives in the same block as
    // the element.
    auto *node = reinterpret_cast<ElementNode *>(m_tree.Insert(anchor, sizeof(ElementNode), position));
    if (!node) return nullptr;
    _DICOMELEMENT *element = &node->element;
    element->tag = tag;
    element->vr = vr;
    element->length = length;
    element->valueCount = kNotParsed;
    element->values = nullptr;
    // An offset of 0 means no key number, so a new directory item is not a key yet.
    element->offset = 0;
    PointAtInlineSegments(element);
    // A new element has one segment of length 0 without a position: it is empty until a value is
    // set.
    node->file = &m_tempFile;
    node->position = DICOM_NO_POSITION;
    node->length = 0;
    node->headerLength = kNotRead;
    element->segmentCount = 1;
    // Comes last because the key index is handed a finished element, already linked and with its
    // tag set.
    NoteInsertedElement(m_pExtension, element);
    return element;
}

namespace {

// Offset records that name an element of the subtree would outlive it and
// could later match a new element at the same address.
void ForgetOffsets(DataSetExtension *extension, _DICOMLINK *root) {
    if (!extension) return;
    VDicomTree &offsets = extension->offsets;
    for (_DICOMLINK *node = offsets.GetFirst(nullptr, 1); node;) {
        // Fetched before the record may be deleted, since its link goes with it.
        _DICOMLINK *next = node->pNext;
        // Climbs from the recorded element. Ending at root means that the element is root or lies
        // below it; running out of parents means that it lies elsewhere and the record stays.
        _DICOMLINK *p = &reinterpret_cast<OffsetRecord *>(node)->element->link;
        while (p && p != root) p = p->pParent;
        if (p) offsets.Delete(node);
        node = next;
    }
}

}  // namespace

_DICOMELEMENT *VDicomDS::DeleteElement(_DICOMELEMENT *element) {
    if (!element || m_bConformanceRunning || RejectElement(element)) return nullptr;
    _DICOMLINK *root = &element->link;
    // Chosen while the links still exist: the next sibling, else the previous one, else the
    // parent. Deleting the only element of a set gives null.
    _DICOMLINK *result = root->pNext ? root->pNext : root->pPrev ? root->pPrev : root->pParent;
    // This and the key index need the subtree intact, as parent links are followed to find what
    // belongs to it. Both must run before the first node is freed.
    ForgetOffsets(m_pExtension, root);
    NoteDeletingElement(m_pExtension, element);
    // Children before parents, without recursion: nesting depth comes from
    // the files read and is not bounded.
    for (_DICOMLINK *node = root;;) {
        while (node->pFirstChild) node = node->pFirstChild;
        // Parent and end test are read before the node is freed. The loop then resumes at the
        // parent and descends into its next remaining child: for a root with children A and B,
        // where A holds A1, the order is A1, A, B, root.
        _DICOMLINK *parent = node->pParent;
        const bool done = node == root;
        // Parsed values and segments are reached through the node, so they have to be released
        // before it.
        ReleaseParsedValues(E(node));
        ReleaseSegments(E(node));
        m_tree.Delete(node);
        if (done) break;
        node = parent;
    }
    return E(result);
}
