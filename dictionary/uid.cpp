// The library-wide UID dictionary.
//
// Find answers the first record, in list order, whose UID text equals the
// argument byte for byte; a hash index over the texts keeps that rule
// without walking the list (see first_match_index.h).
#include <cstring>

#include "dictionary/first_match_index.h"
#include "dictionary/flat_list.h"
#include "dictionary/tables/uid_current_table.h"
#include "dictionary/tables/uid_table.h"
#include "foundation/no_destroy.h"
#include "vdicom/dictionary.h"

namespace {

using vdicom::detail::AsRecord;

// The record has to stay the first member: list code sees the node through its _DICOMUID, and
// NodeOf casts that same address back. The chain pointers belong to the index, so a record needs
// no second allocation to be indexed.
struct UidNode {
    _DICOMUID record;
    UidNode *chainNext;
    UidNode *chainPrev;
};

// Valid only for records that Insert appended, because those are allocated as whole UidNodes. Null
// stays null, which is how FirstNode and NextNode signal the end of the list.
UidNode *NodeOf(_DICOMUID *uid) { return reinterpret_cast<UidNode *>(uid); }

// Tells the index how to hash and compare. Different texts may share a hash, so kHashIsKey is
// false and Matches has to compare the full text.
struct TextTraits {
    using Key = const char *;
    static constexpr bool kHashIsKey = false;
    // FNV-1a over the bytes of the text.
    static uint64_t Hash(const char *key) {
        // An empty text skips the loop and hashes to this start value, folded. The key must not be
        // null; Find and Insert both check that beforehand.
        uint64_t h = 0xCBF29CE484222325ull;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p)
            h = (h ^ *p) * 0x100000001B3ull;
        // Folds the upper 32 bits into the lower 32, so the low bits depend on the whole hash.
        return h ^ (h >> 32);
    }
    static bool Matches(const UidNode *node, const char *key) { return std::strcmp(node->record.uid, key) == 0; }
    static const char *KeyOf(const UidNode *node) { return node->record.uid; }
};

vdicom::NoDestroy<VDicomTreeEx> g_uidList;
// Holds pointers to nodes that g_uidList owns, so a node has to leave the index before its text or
// memory is freed.
constinit vdicom::detail::FirstMatchIndex<UidNode, TextTraits> g_index;

// These three functions let Rebuild walk the list from its head, which keeps the first of several
// equal UIDs in front. Always admits every node.
UidNode *FirstNode() { return NodeOf(VDicomUID::GetFirst()); }
UidNode *NextNode(UidNode *node) { return NodeOf(VDicomUID::GetNext(&node->record)); }
bool Always(UidNode *) { return true; }

}  // namespace

// Discards the present content, including records the caller inserted. Rows of kDefaultUIDs go in
// first, so if a UID were in both tables, Find would answer the kDefaultUIDs row.
void VDicomUID::Default() {
    Reset();
    g_index.Reserve(vdicom::detail::kDefaultUIDCount + vdicom::detail::kCurrentUIDCount);
    for (const vdicom::detail::DefaultUIDRow &row : vdicom::detail::kDefaultUIDs) Insert(row.uid, row.name, row.type);
    for (const vdicom::detail::DefaultUIDRow &row : vdicom::detail::kCurrentUIDs) Insert(row.uid, row.name, row.type);
}

void VDicomUID::Reset() {
    // Clearing the index once, up front, avoids a Remove per record and leaves it no pointer to
    // the nodes freed below.
    g_index.Clear();
    // Starts again from the head each time, since the record just handled is gone and its links
    // can't be followed.
    while (_DICOMUID *uid = GetFirst()) {
        vdicom::detail::FreeDictionaryText(uid->uid);
        vdicom::detail::FreeDictionaryText(uid->name);
        vdicom::detail::DeleteRecord(g_uidList.get(), uid);
    }
}

// Appends a record with its own copies of both texts. Duplicate UIDs are accepted, but the earlier
// record remains the one Find answers. Returns null for a null text or when memory runs out, with
// the list unchanged.
_DICOMUID *VDicomUID::Insert(const char *uid, const char *name, int type) {
    if (!uid || !name) return nullptr;
    char *uidCopy = vdicom::detail::CopyDictionaryText(uid);
    char *nameCopy = vdicom::detail::CopyDictionaryText(name);
    // The node is appended only once both copies exist, so a failed copy leaves no half-filled
    // record in the list.
    auto *node = uidCopy && nameCopy ? vdicom::detail::AppendRecord<UidNode>(g_uidList.get()) : nullptr;
    if (!node) {
        vdicom::detail::FreeDictionaryText(uidCopy);
        vdicom::detail::FreeDictionaryText(nameCopy);
        return nullptr;
    }
    node->record.uid = uidCopy;
    node->record.name = nameCopy;
    node->record.type = type;
    // Comes after the fields are set, because the index reads the key from record.uid.
    g_index.Add(node);
    return &node->record;
}

_DICOMUID *VDicomUID::Delete(_DICOMUID *uid) {
    if (!uid) return nullptr;
    // Must precede the frees: the index finds the node's key through the text that the next line
    // releases.
    g_index.Remove(NodeOf(uid));
    vdicom::detail::FreeDictionaryText(uid->uid);
    vdicom::detail::FreeDictionaryText(uid->name);
    return vdicom::detail::DeleteRecord(g_uidList.get(), uid);
}

_DICOMUID *VDicomUID::GetFirst() { return AsRecord<_DICOMUID>(g_uidList->GetFirst(nullptr, 1)); }
_DICOMUID *VDicomUID::GetLast() { return AsRecord<_DICOMUID>(g_uidList->GetLast(nullptr, 1)); }
_DICOMUID *VDicomUID::GetPrev(_DICOMUID *uid) { return uid ? AsRecord<_DICOMUID>(uid->link.pPrev) : nullptr; }
_DICOMUID *VDicomUID::GetNext(_DICOMUID *uid) { return uid ? AsRecord<_DICOMUID>(uid->link.pNext) : nullptr; }
uint32_t VDicomUID::GetCount() { return g_uidList->GetCount(nullptr, 1); }
unsigned int VDicomUID::Exists(_DICOMUID *uid) { return uid ? g_uidList->Exists(&uid->link) : 0; }

_DICOMUID *VDicomUID::Find(const char *uid) {
    if (!uid) return nullptr;
    // A broken index is rebuilt from the list on the next lookup. If that fails too, the walk
    // below gives the same first-match answer, only slower.
    if (g_index.broken()) {
        g_index.Rebuild(FirstNode, NextNode, Always);
        if (g_index.broken()) {
            for (_DICOMUID *record = GetFirst(); record; record = GetNext(record))
                if (std::strcmp(record->uid, uid) == 0) return record;
            return nullptr;
        }
    }
    UidNode *node = g_index.Lookup(uid);
    return node ? &node->record : nullptr;
}

_DICOMUID *VDicomUID::FindIndex(uint32_t index) {
    return AsRecord<_DICOMUID>(g_uidList->FindIndex(nullptr, 1, index));
}

// Changes only the descriptive name. The UID text is the index key and stays as it is, so the
// index needs no update.
unsigned int VDicomUID::SetName(_DICOMUID *uid, const char *name) {
    if (!uid) return 0;
    return vdicom::detail::ReplaceText(uid->name, name);
}

extern "C" {
// The C functions forward their arguments unchanged, so null handling and results are those of the
// VDicomUID methods.
VDICOM_API void V_DicomDefaultUID(void) { VDicomUID::Default(); }
VDICOM_API void V_DicomResetUID(void) { VDicomUID::Reset(); }
VDICOM_API _DICOMUID *V_DicomInsertUID(const char *uid, const char *name, int type) {
    return VDicomUID::Insert(uid, name, type);
}
VDICOM_API _DICOMUID *V_DicomDeleteUID(_DICOMUID *uid) { return VDicomUID::Delete(uid); }
VDICOM_API _DICOMUID *V_DicomGetFirstUID(void) { return VDicomUID::GetFirst(); }
VDICOM_API _DICOMUID *V_DicomGetLastUID(void) { return VDicomUID::GetLast(); }
VDICOM_API _DICOMUID *V_DicomGetPrevUID(_DICOMUID *uid) { return VDicomUID::GetPrev(uid); }
VDICOM_API _DICOMUID *V_DicomGetNextUID(_DICOMUID *uid) { return VDicomUID::GetNext(uid); }
VDICOM_API uint32_t V_DicomGetCountUID(void) { return VDicomUID::GetCount(); }
VDICOM_API unsigned int V_DicomExistsUID(_DICOMUID *uid) { return VDicomUID::Exists(uid); }
VDICOM_API _DICOMUID *V_DicomFindUID(const char *uid) { return VDicomUID::Find(uid); }
VDICOM_API _DICOMUID *V_DicomFindIndexUID(uint32_t index) { return VDicomUID::FindIndex(index); }
VDICOM_API unsigned int V_DicomSetNameUID(_DICOMUID *uid, const char *name) { return VDicomUID::SetName(uid, name); }
}
