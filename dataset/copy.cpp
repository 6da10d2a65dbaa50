// Copying the content of one set (or of one sequence or item) into another
// set, merging with what is there.
#include <cstring>

#include "dataset/classes.h"
#include "dataset/directory_keys.h"
#include "dataset/internals.h"
#include "dataset/typed_values.h"

using namespace vdicom::detail;

namespace {

bool Inside(const _DICOMELEMENT *element, const _DICOMELEMENT *ancestor) {
    for (const _DICOMLINK *p = element ? &element->link : nullptr; p; p = p->pParent)
        if (p == &ancestor->link) return true;
    return false;
}

struct Copier {
    VDicomDS &target;
    VDicomDS &source;
    bool directory;  // the source is a basic directory: key numbers and links go along
    // A link, the record sequence or an MRDR offset was copied: the keys
    // need the refresh. Other content (the items of an SR document's
    // sequences copied into a record) leaves them as they were, and is not
    // worth a walk over the whole set per copy.
    bool touchesKeys = false;

    _DICOMELEMENT *Match(_DICOMELEMENT *parent, uint32_t tag) {
        // PS3.5 7.5: items are an ordered list, never one another's match.
        if (tag == kItemTag) return nullptr;
        _DICOMLINK *first = parent ? parent->link.pFirstChild : DataSetAccess::Tree(target).GetFirst(nullptr, 1);
        for (_DICOMLINK *p = first; p; p = p->pNext)
            if (AsElement(p)->tag == tag) return AsElement(p);
        return nullptr;
    }

    uint16_t Children(_DICOMELEMENT *to, _DICOMELEMENT *from) {
        _DICOMLINK *first = from ? from->link.pFirstChild : DataSetAccess::Tree(source).GetFirst(nullptr, 1);
        for (_DICOMLINK *p = first; p; p = p->pNext) {
            const uint16_t result = One(to, AsElement(p));
            if (result != DICOM_RESULT_SUCCESS) return result;
        }
        return DICOM_RESULT_SUCCESS;
    }

    uint16_t One(_DICOMELEMENT *parent, _DICOMELEMENT *from) {
        // Group lengths and trailing padding that a load kept describe the
        // source's file, and no set takes them in otherwise.
        if ((from->tag & 0xFFFFu) == 0 || from->tag == kTrailingPaddingTag) return DICOM_RESULT_SUCCESS;
        const bool nested = from->length == DICOM_UNDEFINED_LENGTH;
        if (IsDirectoryLinkTag(from->tag) || from->tag == kRecordSequenceTag || from->tag == kMrdrOffsetTag)
            touchesKeys = true;
        _DICOMELEMENT *to = Match(parent, from->tag);
        // A value cannot become a sequence in place, nor a sequence a value.
        if (to && (to->length == DICOM_UNDEFINED_LENGTH) != nested) {
            target.DeleteElement(to);
            to = nullptr;
        }
        if (!to) to = target.InsertElement(parent, parent ? 1 : 0, from->tag, from->vr, nested ? 1 : 0, DICOM_APPEND);
        if (!to) return DICOM_RESULT_NO_MEMORY;
        to->vr = from->vr;
        if (nested) {
            if (directory) to->offset = from->offset;
            return Children(to, from);
        }
        // The destination is overwritten, also by an empty value.
        if (from->length == 0) {
            if (!target.SetBinaryValue(to, nullptr, 0)) return DICOM_RESULT_WRITE_FAILED;
        } else {
            WholeValue bytes;
            const uint16_t read = ReadWholeValue(source, from, bytes);
            if (read != DICOM_RESULT_SUCCESS) return read == DICOM_RESULT_NO_MEMORY ? read : DICOM_RESULT_READ_FAILED;
            if (!target.SetBinaryValue(to, bytes.data(), bytes.size())) return DICOM_RESULT_WRITE_FAILED;
        }
        if (directory) to->offset = from->offset;
        return DICOM_RESULT_SUCCESS;
    }
};

}  // namespace

unsigned short VDicomDS::CopyDS(_DICOMELEMENT *destination, VDicomDS *source, _DICOMELEMENT *sourceElement) {
    if (!source || m_bConformanceRunning || RejectElement(destination) || source->RejectElement(sourceElement))
        return DICOM_RESULT_BAD_PARAMETER;
    // Copying a subtree into itself would meet the items it adds as it
    // walks: refused rather than copied from a snapshot.
    if (source == this && (!sourceElement || Inside(destination, sourceElement))) return DICOM_RESULT_BAD_PARAMETER;
    if (destination && destination->length != DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_BAD_PARAMETER;
    if (!m_tree.GetFirst(nullptr, 1)) {
        m_nFlags = source->m_nFlags;
        std::memcpy(m_preamble, source->m_preamble, sizeof m_preamble);
    }
    Copier copier{*this, *source, ClassOfDataSet(*source) == DICOM_CLASS_BASIC_DIRECTORY};
    uint16_t result = copier.Children(destination, sourceElement);
    if (!copier.directory && !copier.touchesKeys) return result;
    const uint16_t refreshed = RefreshDirectoryKeys(*this);
    if (result == DICOM_RESULT_SUCCESS) result = refreshed;
    return result;
}
