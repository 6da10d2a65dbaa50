// Checking a set against the dictionaries: each element's tag, VR and value
// multiplicity, the frames of its pixel data, and the attributes its IOD
// class requires.
#include <cstring>
#include <new>
#include <vector>

#include "dataset/classes.h"
#include "dataset/internals.h"
#include "dataset/pixel_frames.h"
#include "dataset/value_storage.h"
#include "vdicom/dictionary.h"

using namespace vdicom::detail;

namespace {

constexpr uint32_t kTransferSyntaxTag = 0x00020010u;

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }

// Reads a small unsigned number of a sibling element (US or IS), or -1.
long SiblingNumber(VDicomDS &ds, _DICOMELEMENT *element, uint32_t tag) {
    _DICOMELEMENT *parent = AsElement(element->link.pParent);
    _DICOMELEMENT *sibling = nullptr;
    if (!parent) {
        sibling = ds.FindFirstElement(nullptr, tag, 1);
    } else {
        for (_DICOMLINK *p = parent->link.pFirstChild; p && !sibling; p = p->pNext)
            if (AsElement(p)->tag == tag) sibling = AsElement(p);
    }
    int32_t value = 0;
    if (!sibling || ds.FindGetValue(sibling, tag, &value, 0, 1, DICOM_VALUE_LONG) != 1) return -1;
    ReleaseParsedValues(sibling);
    return value;
}

// PS3.5 A.4: pixel data of a compressed transfer syntax is OB. The native
// syntaxes are the three uncompressed ones and their deflated form.
bool CompressedTransferSyntax(VDicomDS &ds) {
    _DICOMELEMENT *ts = ds.FindFirstElement(nullptr, kTransferSyntaxTag, 1);
    if (!ts || ts->length == 0 || ts->length == DICOM_UNDEFINED_LENGTH || ts->length > 64) return false;
    char uid[65] = {};
    if (!ReadValue(ds, ts, uid, 0, ts->length)) return false;
    size_t n = std::strlen(uid);
    while (n && uid[n - 1] == ' ') uid[--n] = '\0';
    const char *start = uid;
    while (*start == ' ') ++start;
    for (const char *native : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
                               "1.2.840.10008.1.2.1.99"})
        if (std::strcmp(start, native) == 0) return false;
    return true;
}

// The VR that reading the element without a VR would give it: the tag
// dictionary's, except for the elements whose VR depends on their context.
unsigned short DefaultVR(VDicomDS &ds, _DICOMELEMENT *element, unsigned short flags) {
    const uint32_t tag = element->tag;
    const uint32_t group = tag >> 16;
    if ((tag & 0xFFFFu) == 0) return VR('U', 'L');
    if (tag == kItemTag) {
        _DICOMELEMENT *parent = AsElement(element->link.pParent);
        return !parent || parent->vr == VR('S', 'Q') ? VR('O', 'B') : parent->vr;
    }
    if (tag == kPixelDataTag)
        return element->length == DICOM_UNDEFINED_LENGTH || CompressedTransferSyntax(ds) ? VR('O', 'B')
                                                                                          : VR('O', 'W');
    if ((group & 0xFF00u) == 0x5000u && (tag & 0xFFFFu) == 0x200Cu) {
        // PS3.3 C.10.3 (retired audio): Audio Sample Format gives the width.
        const long bits = SiblingNumber(ds, element, (group << 16) | 0x2002u);
        return bits >= 0 && bits <= 8 ? VR('O', 'B') : VR('O', 'W');
    }
    if ((group & 0xFF00u) == 0x5000u && (tag & 0xFFFFu) == 0x3000u) {
        // PS3.3 C.10.2 (retired curves): Data Value Representation.
        switch (SiblingNumber(ds, element, (group << 16) | 0x0103u)) {
            case 1: return VR('S', 'S');
            case 2: return VR('F', 'L');
            case 3: return VR('F', 'D');
            case 4: return VR('S', 'L');
            default: return VR('U', 'S');
        }
    }
    if (tag == 0x54001010u || tag == 0x5400100Au || tag == 0x54000110u || tag == 0x54000112u) {
        // PS3.3 C.10.9: Waveform Bits Allocated gives the width.
        const long bits = SiblingNumber(ds, element, 0x54001004u);
        if (bits < 0 || bits > 8) return VR('O', 'W');
        return (flags & DICOM_DS_EXPLICIT_VR) ? VR('O', 'B') : VR('O', 'W');
    }
    const _DICOMTAG *entry = VDicomTag::Find(tag);
    return entry && entry->vr ? entry->vr : VR('U', 'N');
}

// VRs whose value is one value whatever its length (PS3.5 6.4).
bool SingleValued(unsigned short vr) {
    for (unsigned short v : {VR('O', 'B'), VR('O', 'F'), VR('O', 'W'), VR('U', 'T'), VR('U', 'N'), VR('O', 'D'),
                             VR('O', 'L'), VR('O', 'V')})
        if (vr == v) return true;
    return false;
}

unsigned short ProblemsOf(VDicomDS &ds, _DICOMELEMENT *element, unsigned short flags) {
    unsigned short bits = 0;
    const _DICOMTAG *entry = VDicomTag::Find(element->tag);
    if (!entry) bits |= DICOM_CONFORMANCE_UNKNOWN_TAG;
    if (!VDicomVR::Find(element->vr)) bits |= DICOM_CONFORMANCE_UNKNOWN_VR;
    if (element->vr != DefaultVR(ds, element, flags)) bits |= DICOM_CONFORMANCE_OTHER_VR;
    // An empty value has no values to count: whether it may be empty is the
    // attribute's type (PS3.5 7.4), which the module check decides.
    if (!entry || element->tag == kItemTag || element->length == DICOM_UNDEFINED_LENGTH || element->length == 0)
        return bits;
    const uint32_t count = SingleValued(element->vr) ? 1 : ds.GetCountValue(element);
    if (count < entry->minimumVM) bits |= DICOM_CONFORMANCE_FEW_VALUES;
    if (entry->maximumVM != DICOM_VM_UNLIMITED && count > entry->maximumVM) bits |= DICOM_CONFORMANCE_MANY_VALUES;
    if (entry->divider && count % entry->divider) bits |= DICOM_CONFORMANCE_VM_DIVIDER;
    return bits;
}

// Sets and clears the set's check mark around a walk, so that callbacks
// cannot insert or delete elements under it.
class CheckMark {
public:
    explicit CheckMark(VDicomDS &ds) : m_flag(DataSetAccess::ConformanceRunning(ds)) { m_flag = 1; }
    ~CheckMark() { m_flag = 0; }
    CheckMark(const CheckMark &) = delete;
    CheckMark &operator=(const CheckMark &) = delete;

private:
    unsigned int &m_flag;
};

// ---- the module check ------------------------------------------------------

struct ModuleCheck {
    VDicomDS &ds;
    V_DICOM_ATTRIBUTE_CALLBACK callback;
    void *user;
    bool clean = true;
    bool stopped = false;
    // An attribute listed by several modules of a class is reported once.
    std::vector<std::pair<_DICOMELEMENT *, uint32_t>> reported;

    _DICOMELEMENT *Child(_DICOMELEMENT *parent, uint32_t tag) {
        if (!parent) return ds.FindFirstElement(nullptr, tag, 1);
        for (_DICOMLINK *p = parent->link.pFirstChild; p; p = p->pNext)
            if (AsElement(p)->tag == tag) return AsElement(p);
        return nullptr;
    }

    // True when an element entry of the node (through nested macros, not
    // into sequences) is present under parent.
    bool AnyPresent(_DICOMELEMENT *parent, const _DICOMIOD *node) {
        for (_DICOMIOD *entry = VDicomIOD::GetChild(const_cast<_DICOMIOD *>(node)); entry;
             entry = VDicomIOD::GetNext(entry, 1)) {
            if (entry->type == DICOM_IOD_ELEMENT ? Child(parent, entry->code) != nullptr : AnyPresent(parent, entry))
                return true;
        }
        return false;
    }

    void Report(_DICOMELEMENT *parent, const _DICOMIOD *entry, unsigned short code) {
        for (const auto &seen : reported)
            if (seen.first == parent && seen.second == entry->code) return;
        reported.emplace_back(parent, entry->code);
        clean = false;
        if (callback && !callback(parent, entry->code, code, entry, user)) stopped = true;
    }

    void Entries(_DICOMELEMENT *parent, const _DICOMIOD *node) {
        for (_DICOMIOD *entry = VDicomIOD::GetChild(const_cast<_DICOMIOD *>(node)); entry && !stopped;
             entry = VDicomIOD::GetNext(entry, 1)) {
            if (entry->type != DICOM_IOD_ELEMENT) {
                if (IsRequiredUsage(entry->usage) || AnyPresent(parent, entry)) Entries(parent, entry);
                continue;
            }
            if ((entry->code & 0xFFFFu) == 0 || entry->code == kItemTag) continue;
            _DICOMELEMENT *element = Child(parent, entry->code);
            if (!element) {
                if (entry->usage == DICOM_USAGE_TYPE_1) Report(parent, entry, DICOM_CONFORMANCE_TYPE1_MISSING);
                if (entry->usage == DICOM_USAGE_TYPE_2) Report(parent, entry, DICOM_CONFORMANCE_TYPE2_MISSING);
                continue;
            }
            const bool sequence = element->length == DICOM_UNDEFINED_LENGTH;
            const bool empty = sequence ? element->link.pFirstChild == nullptr : element->length == 0;
            if (entry->usage == DICOM_USAGE_TYPE_1 && empty) Report(parent, entry, DICOM_CONFORMANCE_TYPE1_EMPTY);
            if (!sequence || !VDicomIOD::GetChild(entry) || element->tag == kPixelDataTag) continue;
            for (_DICOMLINK *p = element->link.pFirstChild; p && !stopped; p = p->pNext)
                if (AsElement(p)->tag == kItemTag) Entries(AsElement(p), entry);
        }
    }
};

}  // namespace

unsigned int VDicomDS::ConformanceDS(V_DICOM_ELEMENT_CALLBACK callback, void *user) {
    CheckMark mark(*this);
    const uint32_t classCode = ClassOfDataSet(*this);
    const _DICOMIOD *classNode = classCode == DICOM_CLASS_NONE ? nullptr : VDicomIOD::FindClass(classCode);
    bool classReported = classNode != nullptr;
    unsigned int result = 1;
    for (_DICOMLINK *p = m_tree.GetFirst(nullptr, 0); p; p = m_tree.GetNext(p, 0)) {
        _DICOMELEMENT *element = AsElement(p);
        unsigned short bits = ProblemsOf(*this, element, m_nFlags);
        ReleaseParsedValues(element);
        if (!classReported) {
            bits |= DICOM_CONFORMANCE_UNKNOWN_CLASS;
            classReported = true;
        }
        if (!bits) continue;
        result = 0;
        if (callback && !callback(element, bits, user)) return 0;
    }
    for (_DICOMLINK *p = m_tree.GetFirst(nullptr, 0); p; p = m_tree.GetNext(p, 0)) {
        _DICOMELEMENT *element = AsElement(p);
        if (element->tag != kPixelDataTag) continue;
        const PixelFrames frames = SurveyPixelFrames(*this, element);
        for (uint32_t i = 0; i < frames.bad; ++i) {
            result = 0;
            if (callback && !callback(element, DICOM_CONFORMANCE_BAD_FRAME, user)) return 0;
        }
    }
    return result;
}

unsigned int VDicomDS::ConformanceModulesDS(V_DICOM_ATTRIBUTE_CALLBACK callback, void *user) {
    CheckMark mark(*this);
    const uint32_t classCode = ClassOfDataSet(*this);
    _DICOMIOD *classNode = classCode == DICOM_CLASS_NONE ? nullptr : VDicomIOD::FindClass(classCode);
    if (!classNode) return 1;
    try {
        ModuleCheck check{*this, callback, user, true, false, {}};
        // Query/retrieve levels list keys, not attribute types: nothing to
        // require of a set there.
        for (_DICOMIOD *module = VDicomIOD::GetChild(classNode); module && !check.stopped;
             module = VDicomIOD::GetNext(module, 1)) {
            if (module->type != DICOM_IOD_MODULE) continue;
            // PS3.3 7.4: a conditional or user-optional module is checked
            // once the set uses it.
            if (module->usage == DICOM_USAGE_MANDATORY || check.AnyPresent(nullptr, module))
                check.Entries(nullptr, module);
        }
        for (_DICOMLINK *p = m_tree.GetFirst(nullptr, 0); p; p = m_tree.GetNext(p, 0)) ReleaseParsedValues(AsElement(p));
        return check.stopped ? 0 : check.clean ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

unsigned int VDicomDS::IsBadPixelData(uint32_t *badFrames, uint32_t *goodFrames) {
    if (badFrames) *badFrames = 0;
    if (goodFrames) *goodFrames = 0;
    _DICOMELEMENT *pixelData = nullptr;
    for (_DICOMLINK *p = m_tree.GetFirst(nullptr, 1); p && !pixelData; p = p->pNext)
        if (AsElement(p)->tag == kPixelDataTag) pixelData = AsElement(p);
    if (!pixelData) return 1;
    const PixelFrames frames = SurveyPixelFrames(*this, pixelData);
    if (badFrames) *badFrames = frames.bad;
    if (goodFrames) *goodFrames = frames.frames - frames.bad;
    return frames.bad ? 1 : 0;
}
