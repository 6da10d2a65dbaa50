// Taking and restoring what an image insert may change.
#include "image/insert_snapshot.h"

#include <algorithm>
#include <new>

#include "dataset/internals.h"
#include "dataset/value_storage.h"

namespace vdicom::detail {
namespace {

// Records the dataset state an image insert may disturb and later puts it back. Taking a snapshot
// walks the top level and every level that holds Pixel Data outside an icon, saving the covered
// attributes and the Pixel Data elements as trees of SavedElement. Values are saved as lists of
// segment files, positions and lengths, not as bytes. Restoring compares the live tree with those
// records and rebuilds only what differs, so untouched elements keep their nodes. Take has to run
// before the insert and Restore after it, on the same dataset.
constexpr uint32_t kIconImageSequence = 0x00880200u;

// Undefined length marks a container here, so sequences, items and encapsulated Pixel Data are
// saved through their children, while a defined length is saved as three parallel segment lists.
void Take(VDicomDS &ds, _DICOMELEMENT *e, SavedElement &out) {
    out.node = e;
    out.tag = e->tag;
    out.vr = e->vr;
    out.nested = e->length == DICOM_UNDEFINED_LENGTH;
    out.offset = e->offset;
    out.length = e->length;
    if (!out.nested) {
        out.files.assign(e->segmentFiles, e->segmentFiles + e->segmentCount);
        out.positions.assign(e->segmentPositions, e->segmentPositions + e->segmentCount);
        out.lengths.assign(e->segmentLengths, e->segmentLengths + e->segmentCount);
        return;
    }
    for (_DICOMELEMENT *c = ds.GetChildElement(e, 1); c; c = ds.GetNextElement(c, 1, 1)) {
        // The slot is made first and filled in place; the recursion grows only that child's own
        // list, so the reference stays valid.
        out.children.emplace_back();
        Take(ds, c, out.children.back());
    }
}

// Compares where the value's segments lie, not their bytes: equal bytes stored at another position
// count as changed.
bool SameValue(const _DICOMELEMENT *e, const SavedElement &s) {
    if (e->length != s.length || e->segmentCount != s.files.size()) return false;
    for (uint32_t i = 0; i < e->segmentCount; ++i)
        if (e->segmentFiles[i] != s.files[i] || e->segmentPositions[i] != s.positions[i] ||
            e->segmentLengths[i] != s.lengths[i])
            return false;
    return true;
}

// The element (a node of the tree now) is the one saved, with the same
// content: an unchanged value needs no work and keeps its handle.
bool Unchanged(VDicomDS &ds, _DICOMELEMENT *e, const SavedElement &s) {
    // The saved node is only compared as a pointer, never read through, since it may have been
    // deleted since the snapshot.
    if (e != s.node || e->tag != s.tag || e->vr != s.vr || (e->length == DICOM_UNDEFINED_LENGTH) != s.nested)
        return false;
    if (!s.nested) return SameValue(e, s);
    size_t i = 0;
    for (_DICOMELEMENT *c = ds.GetChildElement(e, 1); c; c = ds.GetNextElement(c, 1, 1), ++i)
        if (i >= s.children.size() || !Unchanged(ds, c, s.children[i])) return false;
    // An extra live child fails inside the loop; a lost one fails here. With three saved and two
    // live children, i ends at 2 and the answer is false.
    return i == s.children.size();
}

// Rebuilds the saved children under a container.
void Rebuild(VDicomDS &ds, _DICOMELEMENT *parent, const std::vector<SavedElement> &children) {
    for (const SavedElement &s : children) {
        _DICOMELEMENT *e = ds.InsertElement(parent, parent ? 1 : 0, s.tag, s.vr, s.nested ? 1 : 0, DICOM_APPEND);
        // An element that cannot be inserted is skipped with its children, and its siblings are
        // still rebuilt.
        if (!e) continue;
        e->vr = s.vr;
        e->offset = s.offset;
        if (s.nested)
            Rebuild(ds, e, s.children);
        else
            InstallSegments(e, s.files.data(), s.positions.data(), s.lengths.data(), static_cast<uint32_t>(s.files.size()));
    }
}

// Collects the elements before returning, so that Restore can delete from the tree without
// upsetting a walk in progress.
std::vector<_DICOMELEMENT *> PixelDataElements(VDicomDS &ds) {
    std::vector<_DICOMELEMENT *> found;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1))
        if (e->tag == kPixelDataTag && !IsIconPixelData(ds, e)) found.push_back(e);
    return found;
}

_DICOMELEMENT *FirstAt(VDicomDS &ds, _DICOMELEMENT *parent) {
    return parent ? ds.GetChildElement(parent, 1) : ds.GetFirstElement(nullptr, 1, 1);
}

}  // namespace

// Climbs two steps, from the element to its item and then to the sequence. Top-level Pixel Data
// has no parent item and gives false.
bool IsIconPixelData(VDicomDS &ds, _DICOMELEMENT *element) {
    _DICOMELEMENT *item = ds.GetParentElement(element);
    _DICOMELEMENT *sequence = item ? ds.GetParentElement(item) : nullptr;
    return sequence && sequence->tag == kIconImageSequence;
}

bool InsertSnapshot::Covers(uint32_t tag) {
    const uint32_t group = tag >> 16, element = tag & 0xFFFFu;
    if (group == 0x0002) return element == 0x0010;
    if (group == 0x0028) return true;
    if (group == 0x0018) return element == 0x2001;  // Page Number Vector
    if (group == 0x0054) return element == 0x0070 || element == 0x0080;  // Time Slot, Slice Vector
    // Even groups 6000 to 601E are the overlay planes; odd groups in that range are private and
    // left alone.
    if (group >= 0x6000 && group <= 0x601E) return (group & 1) == 0;
    if (group == 0x7FE0) return element != 0x0010;  // offset tables beside Pixel Data
    return false;
}

// After false the lists may be only partly filled and must not be restored from, because
// RestoreLevel deletes covered elements it finds no record of.
bool InsertSnapshot::Take() {
    try {
        m_levels.clear();
        m_pixelData.clear();
        // The null parent stands for the top level, which is therefore saved even when no Pixel
        // Data exists.
        std::vector<_DICOMELEMENT *> parents{nullptr};
        const std::vector<_DICOMELEMENT *> pixels = PixelDataElements(m_ds);
        for (_DICOMELEMENT *e : pixels) {
            _DICOMELEMENT *parent = m_ds.GetParentElement(e);
            if (std::find(parents.begin(), parents.end(), parent) == parents.end()) parents.push_back(parent);
            m_pixelData.emplace_back();
            vdicom::detail::Take(m_ds, e, m_pixelData.back());
        }
        for (_DICOMELEMENT *parent : parents) {
            m_levels.push_back({parent, {}});
            for (_DICOMELEMENT *e = FirstAt(m_ds, parent); e; e = m_ds.GetNextElement(e, 1, 1)) {
                if (!Covers(e->tag)) continue;
                m_levels.back().elements.emplace_back();
                vdicom::detail::Take(m_ds, e, m_levels.back().elements.back());
            }
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Works in two passes: live covered elements without an unchanged record are deleted, then records
// left unmatched are rebuilt. A modified attribute goes through both, so it comes back as a new
// node.
void InsertSnapshot::RestoreLevel(const Level &level) {
    std::vector<bool> kept(level.elements.size(), false);
    for (_DICOMELEMENT *e = FirstAt(m_ds, level.parent); e;) {
        // Fetched before the possible deletion of e, which would end the walk.
        _DICOMELEMENT *next = m_ds.GetNextElement(e, 1, 1);
        if (Covers(e->tag)) {
            bool same = false;
            // Each record can be matched once only, tracked in kept.
            for (size_t i = 0; i < level.elements.size() && !same; ++i)
                if (!kept[i] && Unchanged(m_ds, e, level.elements[i])) same = kept[i] = true;
            if (!same) m_ds.DeleteElement(e);
        }
        e = next;
    }
    std::vector<SavedElement> missing;
    for (size_t i = 0; i < level.elements.size(); ++i)
        if (!kept[i]) missing.push_back(level.elements[i]);
    Rebuild(m_ds, level.parent, missing);
}

void InsertSnapshot::RestorePixelData(const SavedElement &saved) {
    _DICOMELEMENT *e = saved.node;
    // Existence is checked first because Unchanged reads through the pointer.
    if (!m_ds.ExistsElement(e) || Unchanged(m_ds, e, saved)) return;
    while (_DICOMELEMENT *child = m_ds.GetChildElement(e, 1)) m_ds.DeleteElement(child);
    ReleaseParsedValues(e);
    ReleaseSegments(e);
    // The node itself is reused, so pointers to the Pixel Data element stay valid, though its
    // fragment items are new nodes.
    e->vr = saved.vr;
    if (saved.nested) {
        e->length = DICOM_UNDEFINED_LENGTH;
        Rebuild(m_ds, e, saved.children);
    } else {
        e->length = 0;
        InstallSegments(e, saved.files.data(), saved.positions.data(), saved.lengths.data(),
                        static_cast<uint32_t>(saved.files.size()));
    }
}

void InsertSnapshot::Restore() {
    try {
        // Pixel Data elements the insert made go first.
        for (_DICOMELEMENT *e : PixelDataElements(m_ds)) {
            // Identity is by node, not tag: Pixel Data that replaced a saved element under a new
            // node counts as made by the insert.
            const bool known = std::any_of(m_pixelData.begin(), m_pixelData.end(),
                                           [e](const SavedElement &s) { return s.node == e; });
            if (!known) m_ds.DeleteElement(e);
        }
        for (const SavedElement &saved : m_pixelData) RestorePixelData(saved);
        for (const Level &level : m_levels) RestoreLevel(level);
    } catch (const std::bad_alloc &) {
    }
}

}  // namespace vdicom::detail
