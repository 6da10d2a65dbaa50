// The library-wide IOD and module dictionary: classes at the top level, their
// modules below, and the elements of each module (sequence items nested under
// their sequence element).
//
// The default tree (some fifty thousand records) is made on the first call
// that reads or edits the dictionary after Default, not at library load:
// programs that never look at IOD classes do not pay for it, and the load of
// the library stays well under that of comparable toolkits. Every operation
// sees the same dictionary as if it had been made at once.
//
// Each record is one block of the kernel's first memory family holding the
// record and, behind it, the texts it was made with; a text replaced later is
// a block of its own. Building the default tree thus costs one allocation per
// record, which keeps library load fast.
#include <atomic>
#include <cstring>
#include <mutex>

#include "dictionary/flat_list.h"
#include "dictionary/iod_table.h"
#include "foundation/no_destroy.h"
#include "vdicom/dictionary.h"

namespace {

using vdicom::detail::IodRow;

vdicom::NoDestroy<VDicomTreeEx> g_iodTree;
// Set by Default, cleared once the default tree is made (or by Reset). Reads
// of the dictionary may overlap, so the first of them makes the tree under a
// lock while the others wait.
std::atomic<bool> g_defaultPending{false};
vdicom::NoDestroy<std::mutex> g_buildLock;

_DICOMIOD *AsIOD(_DICOMLINK *node) { return reinterpret_cast<_DICOMIOD *>(node); }

char *InlineName(_DICOMIOD *record) { return reinterpret_cast<char *>(record) + sizeof(_DICOMIOD); }
char *InlineDescription(_DICOMIOD *record) {
    // The bytes of the inline name stay as they were made even after the
    // name is replaced, so the inline description is always found behind them.
    char *name = InlineName(record);
    return name + std::strlen(name) + 1;
}

void ReleaseName(_DICOMIOD *record) {
    if (record->name != InlineName(record)) vdicom::detail::FreeDictionaryText(record->name);
}
void ReleaseDescription(_DICOMIOD *record) {
    if (record->description != InlineDescription(record)) vdicom::detail::FreeDictionaryText(record->description);
}
void ReleaseTexts(_DICOMIOD *record) {
    ReleaseDescription(record);
    ReleaseName(record);
}

_DICOMIOD *CreateRecord(_DICOMLINK *neighbour, unsigned short position, uint32_t code, const char *name, char type,
                        unsigned short usage, const char *description) {
    size_t nameBytes = std::strlen(name) + 1;
    size_t descriptionBytes = std::strlen(description) + 1;
    size_t size = sizeof(_DICOMIOD) + nameBytes + descriptionBytes;
    if (size > 0xFFFFFFFFu) return nullptr;
    auto *record = AsIOD(g_iodTree->Insert(neighbour, static_cast<uint32_t>(size), position));
    if (!record) return nullptr;
    char *texts = InlineName(record);
    std::memcpy(texts, name, nameBytes);
    std::memcpy(texts + nameBytes, description, descriptionBytes);
    record->code = code;
    record->name = texts;
    record->type = type;
    record->usage = usage;
    record->description = texts + nameBytes;
    return record;
}

// Frees a record with its whole subtree, children before parents, without
// recursion.
void DeleteSubtree(_DICOMIOD *record) {
    _DICOMLINK *top = &record->link;
    _DICOMLINK *node = top;
    for (;;) {
        while (node->pFirstChild) node = node->pFirstChild;
        _DICOMLINK *parent = node->pParent;
        bool done = node == top;
        ReleaseTexts(AsIOD(node));
        g_iodTree->Delete(node);
        if (done) return;
        node = parent;
    }
}

// Names of the tag dictionary with the result of VDicomTag::Find but without
// its linear walk per element: exact tags sit in a hash table, and the few
// masked records (repeating groups) are consulted in list order. Its tables
// are scratch blocks of the dictionaries' memory family; without them every
// name comes from VDicomTag::Find.
class TagNames {
public:
    TagNames() {
        uint32_t exact = 0, masked = 0;
        for (_DICOMTAG *tag = VDicomTag::GetFirst(); tag; tag = VDicomTag::GetNext(tag))
            ++(tag->mask == 0xFFFFFFFFu ? exact : masked);
        m_capacity = 16;
        while (m_capacity < 2 * exact) m_capacity *= 2;
        m_slots = static_cast<Slot *>(vdicom::kernel::MemAlloc1(m_capacity, sizeof(Slot)));
        m_masked = static_cast<Masked *>(vdicom::kernel::MemAlloc1(masked ? masked : 1, sizeof(Masked)));
        if (!m_slots || !m_masked) return;
        std::memset(m_slots, 0, sizeof(Slot) * m_capacity);
        uint32_t position = 0;
        for (_DICOMTAG *tag = VDicomTag::GetFirst(); tag; tag = VDicomTag::GetNext(tag), ++position) {
            if (tag->mask != 0xFFFFFFFFu) {
                m_masked[m_maskedCount++] = {tag->code, tag->mask, position, tag->name};
                continue;
            }
            Slot *slot = Probe(tag->code);
            if (slot->used) continue;  // an earlier record of the same tag wins
            *slot = {tag->code, position, tag->name, nullptr, true, false};
        }
        m_ready = true;
    }
    ~TagNames() {
        vdicom::kernel::MemFree1(m_slots);
        vdicom::kernel::MemFree1(m_masked);
    }
    TagNames(const TagNames &) = delete;
    TagNames &operator=(const TagNames &) = delete;

    const char *Find(uint32_t code) {
        if (!m_ready) {
            _DICOMTAG *tag = VDicomTag::Find(code);
            return tag ? tag->name : nullptr;
        }
        Slot *slot = Probe(code);
        if (!slot->used) return FirstMasked(code, 0xFFFFFFFFu, nullptr);
        if (!slot->resolved) {
            slot->resolvedName = FirstMasked(code, slot->position, slot->name);
            slot->resolved = true;
        }
        return slot->resolvedName;
    }

private:
    struct Slot {
        uint32_t code;
        uint32_t position;
        const char *name;
        const char *resolvedName;
        bool used;
        bool resolved;
    };
    struct Masked {
        uint32_t code;
        uint32_t mask;
        uint32_t position;
        const char *name;
    };

    Slot *Probe(uint32_t code) const {
        uint32_t i = (code * 2654435761u) & (m_capacity - 1);
        while (m_slots[i].used && m_slots[i].code != code) i = (i + 1) & (m_capacity - 1);
        return &m_slots[i];
    }

    // The name of the first masked record before `position` that matches,
    // else `name`.
    const char *FirstMasked(uint32_t code, uint32_t position, const char *name) const {
        for (uint32_t i = 0; i < m_maskedCount && m_masked[i].position < position; ++i)
            if ((code & m_masked[i].mask) == m_masked[i].code) return m_masked[i].name;
        return name;
    }

    Slot *m_slots = nullptr;
    uint32_t m_capacity = 0;
    Masked *m_masked = nullptr;
    uint32_t m_maskedCount = 0;
    bool m_ready = false;
};

_DICOMIOD *FindChild(_DICOMIOD *parent, uint32_t code, char type) {
    for (_DICOMLINK *p = parent->link.pFirstChild; p; p = p->pNext) {
        _DICOMIOD *record = AsIOD(p);
        if (record->code == code && record->type == type) return record;
    }
    return nullptr;
}

// `fresh`: the parent was made by this walk from a row whose children are
// distinct, so none of them can meet an existing child.
bool BuildChildren(_DICOMIOD *parent, bool fresh, const IodRow *rows, uint32_t count, TagNames &names) {
    for (uint32_t i = 0; i < count; ++i) {
        const IodRow &row = rows[i];
        _DICOMIOD *record = fresh ? nullptr : FindChild(parent, row.code, row.type);
        bool made = !record;
        if (!record) {
            const char *name = row.name;
            if (row.type == DICOM_IOD_ELEMENT)
                if (const char *known = names.Find(row.code)) name = known;
            record = CreateRecord(&parent->link, DICOM_INSERT_LAST_CHILD, row.code, name, row.type, row.usage,
                                  row.description);
            if (!record) return false;
        }
        if (row.childCount &&
            !BuildChildren(record, made && row.childrenDistinct, row.children, row.childCount, names))
            return false;
    }
    return true;
}

}  // namespace

namespace vdicom::detail {

bool BuildIodRows(const IodRow *rows, uint32_t count) {
    TagNames names;
    for (uint32_t i = 0; i < count; ++i) {
        const IodRow &row = rows[i];
        const char *name = row.name;
        if (row.type == DICOM_IOD_ELEMENT)
            if (const char *known = names.Find(row.code)) name = known;
        // Every top-level row becomes a record of its own.
        _DICOMIOD *record =
            CreateRecord(nullptr, DICOM_INSERT_LAST_CHILD, row.code, name, row.type, row.usage, row.description);
        if (!record) return false;
        if (row.childCount && !BuildChildren(record, row.childrenDistinct, row.children, row.childCount, names))
            return false;
    }
    return true;
}

}  // namespace vdicom::detail

namespace {

void Materialize() {
    if (!g_defaultPending.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_buildLock.get());
    if (!g_defaultPending.load(std::memory_order_relaxed)) return;
    vdicom::detail::BuildIodRows(vdicom::detail::kIodClassRows, vdicom::detail::kIodClassRowCount);
    g_defaultPending.store(false, std::memory_order_release);
}

}  // namespace

void VDicomIOD::Default() {
    Reset();
    g_defaultPending.store(true, std::memory_order_release);
}

void VDicomIOD::Reset() {
    g_defaultPending.store(false, std::memory_order_release);
    for (_DICOMLINK *p = g_iodTree->GetFirst(nullptr, 0); p; p = g_iodTree->GetNext(p, 0)) ReleaseTexts(AsIOD(p));
    g_iodTree->DeleteAll();
}

_DICOMIOD *VDicomIOD::Insert(_DICOMIOD *parent, unsigned int child, uint32_t code, const char *name, char type,
                             unsigned short usage, const char *description) {
    Materialize();
    if (type != DICOM_IOD_CLASS && type != DICOM_IOD_MODULE && type != DICOM_IOD_ELEMENT) return nullptr;
    if (type == DICOM_IOD_ELEMENT) {
        _DICOMTAG *tag = VDicomTag::Find(code);
        if (tag && tag->name) name = tag->name;
    }
    if (!name || !description) return nullptr;
    if (type == DICOM_IOD_CLASS)
        return CreateRecord(nullptr, DICOM_INSERT_LAST_CHILD, code, name, type, usage, description);
    if (!parent) return nullptr;
    unsigned short position = DICOM_INSERT_LAST_CHILD;
    // A module under a class is always its last child; anything else follows `child`.
    if (!(type == DICOM_IOD_MODULE && parent->type == DICOM_IOD_CLASS) && !child)
        position = DICOM_INSERT_LAST_SIBLING;
    return CreateRecord(&parent->link, position, code, name, type, usage, description);
}

_DICOMIOD *VDicomIOD::Delete(_DICOMIOD *record) {
    Materialize();
    if (!record) return nullptr;
    _DICOMLINK *node = &record->link;
    _DICOMLINK *result = node->pNext ? node->pNext : node->pPrev ? node->pPrev : node->pParent;
    DeleteSubtree(record);
    return AsIOD(result);
}

_DICOMIOD *VDicomIOD::GetRoot(_DICOMIOD *record) {
    Materialize();
    return record ? AsIOD(g_iodTree->GetRoot(&record->link)) : nullptr;
}
_DICOMIOD *VDicomIOD::GetParent(_DICOMIOD *record) {
    Materialize();
    return record ? AsIOD(g_iodTree->GetParent(&record->link)) : nullptr;
}
_DICOMIOD *VDicomIOD::GetChild(_DICOMIOD *record) {
    Materialize();
    return record ? AsIOD(g_iodTree->GetChild(&record->link)) : nullptr;
}
_DICOMIOD *VDicomIOD::GetFirst(_DICOMIOD *record, unsigned int level) {
    Materialize();
    return AsIOD(g_iodTree->GetFirst(record ? &record->link : nullptr, level));
}
_DICOMIOD *VDicomIOD::GetLast(_DICOMIOD *record, unsigned int level) {
    Materialize();
    return AsIOD(g_iodTree->GetLast(record ? &record->link : nullptr, level));
}
_DICOMIOD *VDicomIOD::GetPrev(_DICOMIOD *record, unsigned int level) {
    Materialize();
    return record ? AsIOD(g_iodTree->GetPrev(&record->link, level)) : nullptr;
}
_DICOMIOD *VDicomIOD::GetNext(_DICOMIOD *record, unsigned int level) {
    Materialize();
    return record ? AsIOD(g_iodTree->GetNext(&record->link, level)) : nullptr;
}
unsigned int VDicomIOD::Exists(_DICOMIOD *record) {
    Materialize();
    return record ? g_iodTree->Exists(&record->link) : 0;
}

_DICOMIOD *VDicomIOD::Find(_DICOMIOD *start, uint32_t code, char type, unsigned int level) {
    Materialize();
    for (_DICOMIOD *p = GetFirst(start, level); p; p = GetNext(p, level))
        if (p->code == code && p->type == type) return p;
    return nullptr;
}

_DICOMIOD *VDicomIOD::FindClass(uint32_t classCode) {
    Materialize();
    for (_DICOMLINK *p = g_iodTree->GetFirst(nullptr, 1); p; p = p->pNext)
        if (AsIOD(p)->code == classCode && AsIOD(p)->type == DICOM_IOD_CLASS) return AsIOD(p);
    return nullptr;
}

_DICOMIOD *VDicomIOD::FindModule(uint32_t classCode, uint32_t moduleCode) {
    Materialize();
    _DICOMIOD *cls = FindClass(classCode);
    if (!cls) return nullptr;
    // Pre-order walk of the class's subtree.
    _DICOMLINK *top = &cls->link;
    _DICOMLINK *p = top->pFirstChild;
    while (p) {
        if (AsIOD(p)->type == DICOM_IOD_MODULE && AsIOD(p)->code == moduleCode) return AsIOD(p);
        if (p->pFirstChild) {
            p = p->pFirstChild;
            continue;
        }
        while (p != top && !p->pNext) p = p->pParent;
        p = p == top ? nullptr : p->pNext;
    }
    return nullptr;
}

_DICOMIOD *VDicomIOD::FindIndexModule(uint32_t classCode, uint32_t index) {
    Materialize();
    _DICOMIOD *cls = FindClass(classCode);
    if (!cls) return nullptr;
    for (_DICOMLINK *p = cls->link.pFirstChild; p; p = p->pNext)
        if (AsIOD(p)->type == DICOM_IOD_MODULE && index-- == 0) return AsIOD(p);
    return nullptr;
}

uint32_t VDicomIOD::GetCountModule(uint32_t classCode) {
    Materialize();
    _DICOMIOD *cls = FindClass(classCode);
    if (!cls) return 0;
    uint32_t count = 0;
    for (_DICOMLINK *p = cls->link.pFirstChild; p; p = p->pNext)
        if (AsIOD(p)->type == DICOM_IOD_MODULE) ++count;
    return count;
}

unsigned int VDicomIOD::SetName(_DICOMIOD *record, const char *name) {
    Materialize();
    if (!record || !name) return 0;
    char *copy = vdicom::detail::CopyDictionaryText(name);
    if (!copy) return 0;
    ReleaseName(record);
    record->name = copy;
    return 1;
}

unsigned int VDicomIOD::SetDescription(_DICOMIOD *record, const char *description) {
    Materialize();
    if (!record || !description) return 0;
    char *copy = vdicom::detail::CopyDictionaryText(description);
    if (!copy) return 0;
    ReleaseDescription(record);
    record->description = copy;
    return 1;
}

extern "C" {
VDICOM_API void V_DicomDefaultIOD(void) { VDicomIOD::Default(); }
VDICOM_API void V_DicomResetIOD(void) { VDicomIOD::Reset(); }
VDICOM_API _DICOMIOD *V_DicomInsertIOD(_DICOMIOD *parent, unsigned int child, uint32_t code, const char *name,
                                       char type, unsigned short usage, const char *description) {
    return VDicomIOD::Insert(parent, child, code, name, type, usage, description);
}
VDICOM_API _DICOMIOD *V_DicomDeleteIOD(_DICOMIOD *record) { return VDicomIOD::Delete(record); }
VDICOM_API _DICOMIOD *V_DicomGetRootIOD(_DICOMIOD *record) { return VDicomIOD::GetRoot(record); }
VDICOM_API _DICOMIOD *V_DicomGetParentIOD(_DICOMIOD *record) { return VDicomIOD::GetParent(record); }
VDICOM_API _DICOMIOD *V_DicomGetChildIOD(_DICOMIOD *record) { return VDicomIOD::GetChild(record); }
VDICOM_API _DICOMIOD *V_DicomGetFirstIOD(_DICOMIOD *record, unsigned int level) {
    return VDicomIOD::GetFirst(record, level);
}
VDICOM_API _DICOMIOD *V_DicomGetLastIOD(_DICOMIOD *record, unsigned int level) {
    return VDicomIOD::GetLast(record, level);
}
VDICOM_API _DICOMIOD *V_DicomGetPrevIOD(_DICOMIOD *record, unsigned int level) {
    return VDicomIOD::GetPrev(record, level);
}
VDICOM_API _DICOMIOD *V_DicomGetNextIOD(_DICOMIOD *record, unsigned int level) {
    return VDicomIOD::GetNext(record, level);
}
VDICOM_API unsigned int V_DicomExistsIOD(_DICOMIOD *record) { return VDicomIOD::Exists(record); }
VDICOM_API _DICOMIOD *V_DicomFindIOD(_DICOMIOD *start, uint32_t code, char type, unsigned int level) {
    return VDicomIOD::Find(start, code, type, level);
}
VDICOM_API _DICOMIOD *V_DicomFindClassIOD(uint32_t classCode) { return VDicomIOD::FindClass(classCode); }
VDICOM_API _DICOMIOD *V_DicomFindModuleIOD(uint32_t classCode, uint32_t moduleCode) {
    return VDicomIOD::FindModule(classCode, moduleCode);
}
VDICOM_API _DICOMIOD *V_DicomFindIndexModuleIOD(uint32_t classCode, uint32_t index) {
    return VDicomIOD::FindIndexModule(classCode, index);
}
VDICOM_API uint32_t V_DicomGetCountModuleIOD(uint32_t classCode) { return VDicomIOD::GetCountModule(classCode); }
VDICOM_API unsigned int V_DicomSetNameIOD(_DICOMIOD *record, const char *name) {
    return VDicomIOD::SetName(record, name);
}
VDICOM_API unsigned int V_DicomSetDescriptionIOD(_DICOMIOD *record, const char *description) {
    return VDicomIOD::SetDescription(record, description);
}
}
