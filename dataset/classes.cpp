// The IOD class of a set: finding it from the SOP class UID, building the
// skeleton of a class, and inserting modules from the IOD dictionary.
#include <cstring>
#include <initializer_list>

#include "dataset/classes.h"
#include "dataset/internals.h"
#include "dataset/value_storage.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kMediaStorageSopClassUid = 0x00020002u;
constexpr uint32_t kSourceAeTitle = 0x00020016u;
constexpr uint32_t kSopClassUid = 0x00080016u;
constexpr uint32_t kModality = 0x00080060u;
constexpr uint32_t kUidCapacity = 256;
constexpr unsigned short kUI = DICOM_VR_CODE('U', 'I');
constexpr unsigned short kUN = DICOM_VR_CODE('U', 'N');
constexpr unsigned short kCS = DICOM_VR_CODE('C', 'S');
constexpr unsigned short kAE = DICOM_VR_CODE('A', 'E');
constexpr unsigned short kSQ = DICOM_VR_CODE('S', 'Q');
constexpr unsigned short kUL = DICOM_VR_CODE('U', 'L');
constexpr const char kSourceApplication[] = "VAROKIT";

// The UID text of a top-level element: up to 256 characters, ended by a NUL
// (the UI padding, PS3.5 6.2) and without surrounding spaces.
bool ReadUid(VDicomDS &ds, uint32_t tag, char (&uid)[kUidCapacity + 1], uint32_t *length) {
    _DICOMELEMENT *element = ds.FindFirstElement(nullptr, tag, 1);
    if (!element || element->length == DICOM_UNDEFINED_LENGTH || element->length == 0) return false;
    uint32_t n = element->length < kUidCapacity ? element->length : kUidCapacity;
    if (!ReadValue(ds, element, uid, 0, n)) return false;
    uid[n] = '\0';
    // Cuts the text at its first NUL: for a UID stored as 1.2.3 plus one padding NUL, n goes from
    // 6 to 5.
    n = static_cast<uint32_t>(std::strlen(uid));
    uint32_t start = 0;
    while (start < n && uid[start] == ' ') ++start;
    while (n > start && uid[n - 1] == ' ') --n;
    // Source and target overlap when leading spaces are dropped, so memcpy would not do here.
    std::memmove(uid, uid + start, n - start);
    n -= start;
    uid[n] = '\0';
    *length = n;
    return n > 0;
}

bool DescriptionLists(const char *description, const char *uid, uint32_t length) {
    if (!description) return false;
    for (const char *piece = description;;) {
        const char *end = std::strchr(piece, '\\');
        size_t n = end ? static_cast<size_t>(end - piece) : std::strlen(piece);
        if (n == length && std::memcmp(piece, uid, n) == 0) return true;
        if (!end) return false;
        piece = end + 1;
    }
}

// Modality (0008,0060) of the storage classes (PS3.3 C.7.3.1.1.1).
const char *ModalityOfClass(uint32_t classCode) {
    // Codes without a case give null, and SetClass then writes no modality.
    switch (classCode) {
        case 0: return "CR";
        case 1: return "CT";
        case 2: return "MR";
        case 3: case 4: return "NM";
        case 5: case 6: case 7: case 8: return "US";
        case 9: case 10: case 11: case 12: case 13: case 14: case 23: case 24: return "OT";
        case 15: case 16: return "XA";
        case 17: return "RF";
        case 18: return "RTIMAGE";
        case 19: return "RTDOSE";
        case 20: return "RTSTRUCT";
        case 21: return "RTPLAN";
        case 22: return "PT";
        case 25: case 26: return "HC";
        case 27: case 28: return "DX";
        case 29: case 30: return "MG";
        case 31: case 32: return "IO";
        case 36: return "ES";
        case 37: return "GM";
        case 38: return "SM";
        case 39: return "XC";
        default: return nullptr;
    }
}

bool SetText(VDicomDS &ds, uint32_t tag, unsigned short vr, const char *text, size_t length) {
    _DICOMELEMENT *element = ds.FindFirstElement(nullptr, tag, 1);
    if (!element) element = ds.InsertElement(nullptr, 0, tag, vr, 0, 0);
    if (!element) return false;
    // The text may be a piece of a longer description with no NUL after it, so it is copied and
    // closed here; anything past 256 characters is cut.
    char buffer[kUidCapacity + 1];
    if (length > kUidCapacity) length = kUidCapacity;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return ds.SetStringValue(element, buffer, 1) != 0;
}

// The class's SOP class UID (the first of its description), its modality
// and the library as the source application.
void SetClass(VDicomDS &ds, const _DICOMIOD *classNode) {
    const char *description = classNode->description ? classNode->description : "";
    const char *end = std::strchr(description, '\\');
    const size_t length = end ? static_cast<size_t>(end - description) : std::strlen(description);
    // A class without a UID gets none of the four elements, not even the source application.
    if (length == 0) return;
    SetText(ds, kMediaStorageSopClassUid, kUI, description, length);
    SetText(ds, kSopClassUid, kUI, description, length);
    if (const char *modality = ModalityOfClass(classNode->code))
        SetText(ds, kModality, kCS, modality, std::strlen(modality));
    SetText(ds, kSourceAeTitle, kAE, kSourceApplication, sizeof kSourceApplication - 1);
}

// Group lengths, items, delimiters and padding are never stored elements.
bool IsStorableTag(uint32_t tag) {
    // A zero element number marks a group length, such as (0008,0000).
    return (tag & 0xFFFFu) != 0 && tag != kItemTag && tag != kItemDelimitationTag &&
           tag != kSequenceDelimitationTag && tag != kTrailingPaddingTag;
}

_DICOMELEMENT *ChildWithTag(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    // Below a parent only direct children are compared, so the same tag deeper in a nested
    // sequence does not count as present.
    if (!parent) return ds.FindFirstElement(nullptr, tag, 1);
    for (_DICOMLINK *p = parent->link.pFirstChild; p; p = p->pNext)
        if (AsElement(p)->tag == tag) return AsElement(p);
    return nullptr;
}

// The first module node with the code anywhere in the dictionary, walking
// depth-first, and the class it lies under.
_DICOMIOD *FirstModuleNode(uint32_t module, _DICOMIOD **classNode) {
    for (_DICOMIOD *node = VDicomIOD::GetFirst(nullptr, 0); node; node = VDicomIOD::GetNext(node, 0)) {
        if (node->type != DICOM_IOD_MODULE || node->code != module) continue;
        if (classNode) *classNode = VDicomIOD::GetRoot(node);
        return node;
    }
    return nullptr;
}

// True when the node or an entry below it would insert an element.
bool InsertsSomething(const _DICOMIOD *node, bool optional) {
    // A dry run of InsertModuleEntries that looks at the dictionary alone: it can answer true even
    // if the set already holds every element. Its filters must stay in step with that method, or
    // empty items could appear.
    for (_DICOMIOD *entry = VDicomIOD::GetChild(const_cast<_DICOMIOD *>(node)); entry;
         entry = VDicomIOD::GetNext(entry, 1)) {
        if (!optional && !IsRequiredUsage(entry->usage)) continue;
        if (entry->type == DICOM_IOD_ELEMENT && IsStorableTag(entry->code)) return true;
        if (entry->type != DICOM_IOD_ELEMENT && InsertsSomething(entry, optional)) return true;
    }
    return false;
}

}  // namespace

bool IsRequiredUsage(unsigned short usage) {
    return usage == DICOM_USAGE_MANDATORY || usage == DICOM_USAGE_TYPE_1 || usage == DICOM_USAGE_TYPE_2;
}

uint32_t ClassOfDataSet(VDicomDS &ds) {
    char uid[kUidCapacity + 1];
    uint32_t length = 0;
    if (!ReadUid(ds, kMediaStorageSopClassUid, uid, &length) && !ReadUid(ds, kSopClassUid, uid, &length))
        return DICOM_CLASS_NONE;
    for (_DICOMIOD *record = VDicomIOD::GetFirst(nullptr, 1); record; record = VDicomIOD::GetNext(record, 1))
        if (record->type == DICOM_IOD_CLASS && DescriptionLists(record->description, uid, length)) return record->code;
    return DICOM_CLASS_NONE;
}

// Recurses along the dictionary tree, while the parent in the set changes only at a sequence item.
// Elements already there are reused, not replaced, so values set earlier survive.
bool InsertModuleEntries(VDicomDS &ds, _DICOMELEMENT *parent, const _DICOMIOD *node, bool optional) {
    for (_DICOMIOD *entry = VDicomIOD::GetChild(const_cast<_DICOMIOD *>(node)); entry;
         entry = VDicomIOD::GetNext(entry, 1)) {
        if (!optional && !IsRequiredUsage(entry->usage)) continue;
        if (entry->type != DICOM_IOD_ELEMENT) {
            if (VDicomIOD::GetChild(entry) && !InsertModuleEntries(ds, parent, entry, optional)) return false;
            continue;
        }
        if (!IsStorableTag(entry->code)) continue;
        _DICOMELEMENT *element = ChildWithTag(ds, parent, entry->code);
        // UN takes the tag dictionary's VR, and stays for a tag it lacks.
        if (!element) element = ds.InsertElement(parent, parent ? 1 : 0, entry->code, kUN, 0, 0);
        if (!element) return false;
        // Entries below this one call for an item only if the stored element has undefined length,
        // as a sequence does; other elements stay as they are.
        if (!VDicomIOD::GetChild(entry) || element->length != DICOM_UNDEFINED_LENGTH) continue;
        // Existing items are not completed: even a half-filled one is left alone.
        if (element->link.pFirstChild) continue;
        // Without this test a sequence whose entries are all optional would get an empty item when
        // only required ones are wanted.
        if (!InsertsSomething(entry, optional)) continue;
        _DICOMELEMENT *item = ds.InsertElement(element, 1, kItemTag, 0, 1, DICOM_APPEND);
        if (!item || !InsertModuleEntries(ds, item, entry, optional)) return false;
    }
    return true;
}

}  // namespace vdicom::detail

using namespace vdicom::detail;

void VDicomDS::GetInfoDS(uint32_t *classCode, unsigned short *flags) {
    // The class is worked out from the UID elements at each call, not remembered from InitDS;
    // either pointer may be null.
    if (classCode) *classCode = ClassOfDataSet(*this);
    if (flags) *flags = m_nFlags;
}

void VDicomDS::InitDS(uint32_t classCode, unsigned short flags) {
    _DICOMIOD *classNode = VDicomIOD::FindClass(classCode);
    ResetDS();
    m_nFlags &= static_cast<unsigned short>(~(DICOM_DS_GROUP_LENGTHS | DICOM_DS_DEFINED_SEQUENCE_LENGTHS));
    // Each mask covers a pair of bits treated as one choice: a pair the caller names at all is
    // replaced whole, an unnamed pair keeps its present setting. With 0x0001 held and 0x0002
    // passed, the result is 0x0002 and not 0x0003.
    for (unsigned short group : {0x0003, 0x000C, 0x0030})
        if (flags & group) m_nFlags = static_cast<unsigned short>((m_nFlags & ~group) | (flags & group));
    m_nFlags |= flags & (DICOM_DS_KEEP_PIXEL_DATA | DICOM_DS_MANDATORY_ONLY);
    if (classNode && classNode->type == DICOM_IOD_CLASS) {
        // Tests the stored flags rather than the argument, because a bit that is already held
        // counts too.
        const bool optional = !(m_nFlags & DICOM_DS_MANDATORY_ONLY);
        // The identifying elements go in first; later steps find them present and leave their
        // values alone.
        SetClass(*this, classNode);
        // The kind of the first child decides how the class is read: as a list of modules or as
        // entries lying directly under the class.
        _DICOMIOD *first = VDicomIOD::GetChild(classNode);
        if (classCode == DICOM_CLASS_BASIC_DIRECTORY) {
            // The records are keys made one by one (InsertKey); the
            // directory starts with an empty record sequence and root links
            // that point nowhere.
            for (_DICOMIOD *module = first; module; module = VDicomIOD::GetNext(module, 1)) {
                if (module->type != DICOM_IOD_MODULE || (!optional && !IsRequiredUsage(module->usage))) continue;
                for (_DICOMIOD *entry = VDicomIOD::GetChild(module); entry; entry = VDicomIOD::GetNext(entry, 1)) {
                    if (entry->type != DICOM_IOD_ELEMENT || (!optional && !IsRequiredUsage(entry->usage))) continue;
                    if (!IsStorableTag(entry->code) || FindFirstElement(nullptr, entry->code, 1)) continue;
                    // The two link tags get UL so that SetLongValue can store the zero; the other
                    // entries get no value here.
                    const bool link = entry->code == 0x00041200u || entry->code == 0x00041202u;
                    _DICOMELEMENT *element = InsertElement(nullptr, 0, entry->code, link ? kUL : kUN,
                                                           VDicomIOD::GetChild(entry) ? 1 : 0, 0);
                    const int32_t none = 0;
                    if (element && link) SetLongValue(element, &none, 1);
                }
            }
        } else if (first && first->type == DICOM_IOD_MODULE) {
            for (_DICOMIOD *module = first; module; module = VDicomIOD::GetNext(module, 1)) {
                if (module->type != DICOM_IOD_MODULE || (!optional && !IsRequiredUsage(module->usage))) continue;
                // A failed insertion ends the build. The modules inserted so far remain, and the
                // caller is not told, since the method returns nothing.
                if (!InsertModuleEntries(*this, nullptr, module, optional)) break;
            }
        } else if (first) {
            InsertModuleEntries(*this, nullptr, classNode, optional);
        }
    }
    if (m_pExtension) m_pExtension->badElementCount = 0;
}

_DICOMMODULE *VDicomDS::InsertModule(uint32_t module, unsigned int optional) {
    // The record is emptied before any test, so a refused call does not leave the previous
    // module's count in it. The returned pointer refers to this one record, which the next call
    // overwrites.
    m_module.module = module;
    m_module.count = 0;
    // This method inserts nothing during a conformance run, so it cannot change the set under that
    // walk.
    if (m_bConformanceRunning) return nullptr;
    _DICOMIOD *firstClass = nullptr;
    _DICOMIOD *anywhere = FirstModuleNode(module, &firstClass);
    // An unknown module ends here, as does one whose first place in the dictionary is the basic
    // directory.
    if (!anywhere || (firstClass && firstClass->code == DICOM_CLASS_BASIC_DIRECTORY)) return nullptr;
    const uint32_t classCode = ClassOfDataSet(*this);
    // The node under the set's own class is preferred, as entries and usages may differ between
    // classes. A set without a known class, or whose class lacks the module, uses the first node
    // found.
    _DICOMIOD *node = classCode != DICOM_CLASS_NONE ? VDicomIOD::FindModule(classCode, module) : nullptr;
    if (!node) node = anywhere;
    // A module nested in an element entry belongs in an item of that
    // sequence; the public operation inserts at the top level only.
    for (_DICOMIOD *up = VDicomIOD::GetParent(node); up && up->type != DICOM_IOD_CLASS; up = VDicomIOD::GetParent(up))
        if (up->type == DICOM_IOD_ELEMENT) return nullptr;
    // A module with only optional entries is refused here when optional is 0, before the set is
    // touched.
    if (!InsertsSomething(node, optional != 0)) return nullptr;
    // The result is not needed: after a partial failure the loop below lists just what is present.
    InsertModuleEntries(*this, nullptr, node, optional != 0);

    // The record lists the module's direct element entries present now.
    _DICOMMODULE *record = &m_module;
    record->module = module;
    record->count = 0;
    for (_DICOMIOD *entry = VDicomIOD::GetChild(node); entry; entry = VDicomIOD::GetNext(entry, 1)) {
        if (entry->type != DICOM_IOD_ELEMENT) continue;
        _DICOMELEMENT *element = FindFirstElement(nullptr, entry->code, 1);
        // The record holds pointers into the set rather than copies, and volatile elements are
        // kept out of it.
        if (!element || IsVolatile(element)) continue;
        // Elements beyond the capacity are still in the set but missing from the record.
        if (record->count == DICOM_MODULE_CAPACITY) break;
        record->elements[record->count++] = element;
    }
    return record->count ? record : nullptr;
}
