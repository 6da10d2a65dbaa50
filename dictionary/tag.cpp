// The library-wide tag dictionary.
//
// Find keeps the first-match rule over the list order, but the reader asks
// it for every element of an implicit VR stream, so it does not walk the
// list: the records of one tag (mask 0xFFFFFFFF) sit in a hash index, and
// the few family records (any other mask) in short lists of their own in
// list order. A family record can only win when it comes before the first
// exact record of the tag; each record carries an insertion number that only
// grows, so "before" is a comparison of two numbers that deletions leave
// intact. Families whose mask fixes the top byte of the group (all of the
// default ones) are filed under that byte, so a tag meets only the families
// of its own group range.
//
// The index follows the operations of this file. A record's code and mask
// are not to be written through the record pointer: Find would not see it.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "dictionary/first_match_index.h"
#include "dictionary/flat_list.h"
#include "dictionary/tables/tags_table.h"
#include "foundation/no_destroy.h"
#include "vdicom/dictionary.h"

namespace {

using vdicom::detail::AsRecord;

constexpr uint32_t kExactMask = 0xFFFFFFFFu;

// The node behind a _DICOMTAG pointer: the public record, then what the
// index needs. chainNext/chainPrev link a record into its hash chain (exact
// records) or into a list of family records.
struct TagNode {
    _DICOMTAG record;
    uint64_t sequence;
    TagNode *chainNext;
    TagNode *chainPrev;
    // Texts of the default table (static storage), null for inserted records.
    const char *keyword;
    const char *creator;
};

TagNode *NodeOf(_DICOMTAG *tag) { return reinterpret_cast<TagNode *>(tag); }
bool IsExact(const TagNode *node) { return node->record.mask == kExactMask; }

struct ExactTraits {
    using Key = uint32_t;
    // A multiplication by an odd number and an xor-shift: both invertible.
    static constexpr bool kHashIsKey = true;
    static uint64_t Hash(uint32_t key) {
        uint64_t h = key * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }
    static bool Matches(const TagNode *node, uint32_t key) { return node->record.code == key; }
    static uint32_t KeyOf(const TagNode *node) { return node->record.code; }
};

vdicom::NoDestroy<VDicomTreeEx> g_tagList;
constinit vdicom::detail::FirstMatchIndex<TagNode, ExactTraits> g_exact;
// Family records in list order: one list per top byte of the group for the
// families whose mask fixes it, and one for the others.
struct FamilyList {
    TagNode *first;
    TagNode *last;
};
constexpr uint32_t kOtherFamilies = 256;
constinit FamilyList g_families[kOtherFamilies + 1] = {};
constinit uint64_t g_sequence = 0;

FamilyList &FamiliesOf(const _DICOMTAG &record) {
    return (record.mask >> 24) == 0xFF ? g_families[record.code >> 24] : g_families[kOtherFamilies];
}

// PS3.5 7.6: repeating groups are even groups; the odd groups beside them
// are private. A family whose mask leaves the group's lowest bit free must
// not type (6001,0010) as Overlay Rows.
bool Matches(const _DICOMTAG &record, uint32_t tag) {
    if ((tag & record.mask) != record.code) return false;
    return (record.mask & 0x00010000u) || !(tag & 0x00010000u);
}

void LinkFamily(TagNode *node) {
    FamilyList &list = FamiliesOf(node->record);
    node->chainNext = nullptr;
    node->chainPrev = list.last;
    if (list.last) list.last->chainNext = node; else list.first = node;
    list.last = node;
}

void UnlinkFamily(TagNode *node) {
    FamilyList &list = FamiliesOf(node->record);
    if (node->chainPrev) node->chainPrev->chainNext = node->chainNext; else list.first = node->chainNext;
    if (node->chainNext) node->chainNext->chainPrev = node->chainPrev; else list.last = node->chainPrev;
    node->chainNext = node->chainPrev = nullptr;
}

// The first family record, in list order and inserted before the exact
// record (if any), that matches the tag: the tag's own list and the list of
// other families are merged by insertion number.
TagNode *FirstFamily(uint32_t tag, const TagNode *exact) {
    TagNode *own = g_families[tag >> 24].first;
    TagNode *other = g_families[kOtherFamilies].first;
    if (!own && !other) return nullptr;
    const uint64_t limit = exact ? exact->sequence : UINT64_MAX;
    for (;;) {
        TagNode *next = !other || (own && own->sequence < other->sequence) ? own : other;
        if (!next || next->sequence >= limit) return nullptr;
        if (Matches(next->record, tag)) return next;
        if (next == own) own = own->chainNext; else other = other->chainNext;
    }
}

TagNode *FirstNode() { return NodeOf(VDicomTag::GetFirst()); }
TagNode *NextNode(TagNode *node) { return NodeOf(VDicomTag::GetNext(&node->record)); }

// The family list is intrusive and never breaks; only the hash can, when
// memory was short. Rebuilding walks the list once.
void RebuildExact() { g_exact.Rebuild(FirstNode, NextNode, IsExact); }

// The records with a keyword, sorted by it; built by Default, trimmed by
// Delete, so that lookups never write.
vdicom::NoDestroy<std::vector<TagNode *>> g_keywords;

bool KeywordBefore(const TagNode *a, const char *keyword) { return std::strcmp(a->keyword, keyword) < 0; }

void DropKeyword(TagNode *node) {
    if (!node->keyword || !*node->keyword) return;
    std::vector<TagNode *> &index = g_keywords.get();
    auto at = std::lower_bound(index.begin(), index.end(), node->keyword, KeywordBefore);
    for (; at != index.end() && std::strcmp((*at)->keyword, node->keyword) == 0; ++at)
        if (*at == node) {
            index.erase(at);
            return;
        }
}

// PS3.5 7.8.1: the creator is an LO value; its padding is no part of it.
std::string_view Trimmed(const char *text) {
    std::string_view v(text ? text : "");
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
    return v;
}

bool OfCreator(const TagNode *node, std::string_view creator) {
    if (node->creator) return Trimmed(node->creator) == creator;
    const std::string_view name(node->record.name ? node->record.name : "");
    return name.size() > creator.size() + 3 && name.substr(0, creator.size()) == creator &&
           name.substr(creator.size(), 3) == " - ";
}

TagNode *PrivateOf(uint32_t code, std::string_view creator) {
    for (TagNode *node = g_exact.Lookup(code); node; node = node->chainNext)
        if (node->record.code == code && OfCreator(node, creator)) return node;
    return nullptr;
}

_DICOMTAG *PrivateByWalk(uint32_t group, uint32_t offset, std::string_view creator) {
    for (const uint32_t element : {0x1000u | offset, offset}) {
        const uint32_t code = (group << 16) | element;
        for (_DICOMTAG *record = VDicomTag::GetFirst(); record; record = VDicomTag::GetNext(record))
            if (record->mask == kExactMask && record->code == code && OfCreator(NodeOf(record), creator))
                return record;
    }
    return nullptr;
}

char g_privateCreatorName[] = "Private Creator";
// Not in the list: the dictionary's own rows for (gggg,0010) are other
// makers' elements, and callers of Find rely on them.
_DICOMTAG g_privateCreator = {{}, 0x00010000u, 0x0001FF00u, g_privateCreatorName,
                              DICOM_VR_CODE('L', 'O'), 1, 1, 1};

_DICOMTAG *FindByWalk(uint32_t tag) {
    for (_DICOMTAG *record = VDicomTag::GetFirst(); record; record = VDicomTag::GetNext(record))
        if (Matches(*record, tag)) return record;
    return nullptr;
}

}  // namespace

void VDicomTag::Default() {
    Reset();
    using namespace vdicom::detail;
    g_exact.Reserve(kDefaultTagCount);
    std::vector<TagNode *> &index = g_keywords.get();
    index.reserve(kDefaultTagCount);
    for (uint32_t i = 0; i < kDefaultTagCount; ++i) {
        const DefaultTagRow &row = kDefaultTags[i];
        _DICOMTAG *record = Insert(row.code, row.mask, row.name, DICOM_VR_CODE(row.vr[0], row.vr[1]),
                                   row.minimumVM, row.maximumVM, row.divider);
        if (!record) continue;
        TagNode *node = NodeOf(record);
        node->keyword = kDefaultTagKeywords[i];
        const uint32_t firstPrivate = kDefaultTagCount - kDefaultPrivateTagCount;
        if (i >= firstPrivate) node->creator = kDefaultPrivateCreators[i - firstPrivate];
        if (*node->keyword) index.push_back(node);
    }
    std::stable_sort(index.begin(), index.end(),
                     [](const TagNode *a, const TagNode *b) { return std::strcmp(a->keyword, b->keyword) < 0; });
}

void VDicomTag::Reset() {
    g_exact.Clear();
    g_keywords->clear();
    for (FamilyList &list : g_families) list = FamilyList{nullptr, nullptr};
    while (_DICOMTAG *tag = GetFirst()) {
        vdicom::detail::FreeDictionaryText(tag->name);
        vdicom::detail::DeleteRecord(g_tagList.get(), tag);
    }
}

_DICOMTAG *VDicomTag::Insert(uint32_t code, uint32_t mask, const char *name, unsigned short vr, uint32_t minimumVM,
                             uint32_t maximumVM, uint32_t divider) {
    // Conformance checks take the number of values modulo the divider.
    if (!name || divider == 0) return nullptr;
    char *copy = vdicom::detail::CopyDictionaryText(name);
    if (!copy) return nullptr;
    auto *node = vdicom::detail::AppendRecord<TagNode>(g_tagList.get());
    if (!node) {
        vdicom::detail::FreeDictionaryText(copy);
        return nullptr;
    }
    node->record.code = code;
    node->record.mask = mask;
    node->record.name = copy;
    node->record.vr = vr;
    node->record.minimumVM = minimumVM;
    node->record.maximumVM = maximumVM;
    node->record.divider = divider;
    node->sequence = ++g_sequence;
    node->keyword = nullptr;
    node->creator = nullptr;
    if (IsExact(node)) g_exact.Add(node); else LinkFamily(node);
    return &node->record;
}

_DICOMTAG *VDicomTag::Delete(_DICOMTAG *tag) {
    if (!tag) return nullptr;
    TagNode *node = NodeOf(tag);
    if (IsExact(node)) g_exact.Remove(node); else UnlinkFamily(node);
    DropKeyword(node);
    vdicom::detail::FreeDictionaryText(tag->name);
    return vdicom::detail::DeleteRecord(g_tagList.get(), tag);
}

_DICOMTAG *VDicomTag::GetFirst() { return AsRecord<_DICOMTAG>(g_tagList->GetFirst(nullptr, 1)); }
_DICOMTAG *VDicomTag::GetLast() { return AsRecord<_DICOMTAG>(g_tagList->GetLast(nullptr, 1)); }
_DICOMTAG *VDicomTag::GetPrev(_DICOMTAG *tag) { return tag ? AsRecord<_DICOMTAG>(tag->link.pPrev) : nullptr; }
_DICOMTAG *VDicomTag::GetNext(_DICOMTAG *tag) { return tag ? AsRecord<_DICOMTAG>(tag->link.pNext) : nullptr; }
uint32_t VDicomTag::GetCount() { return g_tagList->GetCount(nullptr, 1); }
unsigned int VDicomTag::Exists(_DICOMTAG *tag) { return tag ? g_tagList->Exists(&tag->link) : 0; }

_DICOMTAG *VDicomTag::Find(uint32_t tag) {
    if (g_exact.broken()) {
        RebuildExact();
        if (g_exact.broken()) return FindByWalk(tag);
    }
    TagNode *exact = g_exact.Lookup(tag);
    if (TagNode *family = FirstFamily(tag, exact)) return &family->record;
    return exact ? &exact->record : nullptr;
}

_DICOMTAG *VDicomTag::FindIndex(uint32_t index) {
    return AsRecord<_DICOMTAG>(g_tagList->FindIndex(nullptr, 1, index));
}

unsigned int VDicomTag::SetName(_DICOMTAG *tag, const char *name) {
    if (!tag) return 0;
    return vdicom::detail::ReplaceText(tag->name, name);
}

_DICOMTAG *VDicomTag::FindPrivate(uint32_t tag, const char *creator) {
    const uint32_t group = tag >> 16, element = tag & 0xFFFF;
    // PS3.5 7.8.1: groups 0001, 0003, 0005, 0007 and FFFF hold no private data.
    if (!(group & 1) || group <= 0x0007 || group == 0xFFFF) return nullptr;
    if (element >= 0x0010 && element <= 0x00FF) return &g_privateCreator;
    const std::string_view wanted = Trimmed(creator);
    if (element < 0x1000 || wanted.empty()) return nullptr;
    const uint32_t offset = element & 0xFF;
    if (g_exact.broken()) {
        RebuildExact();
        if (g_exact.broken()) return PrivateByWalk(group, offset, wanted);
    }
    if (TagNode *node = PrivateOf((group << 16) | 0x1000u | offset, wanted)) return &node->record;
    if (TagNode *node = PrivateOf((group << 16) | offset, wanted)) return &node->record;
    return nullptr;
}

_DICOMTAG *VDicomTag::FindKeyword(const char *keyword) {
    if (!keyword || !*keyword) return nullptr;
    const std::vector<TagNode *> &index = g_keywords.get();
    auto at = std::lower_bound(index.begin(), index.end(), keyword, KeywordBefore);
    return at != index.end() && std::strcmp((*at)->keyword, keyword) == 0 ? &(*at)->record : nullptr;
}

const char *VDicomTag::GetKeyword(_DICOMTAG *tag) {
    if (tag == &g_privateCreator) return "PrivateCreator";
    return tag && NodeOf(tag)->keyword ? NodeOf(tag)->keyword : "";
}

const char *VDicomTag::GetCreator(_DICOMTAG *tag) {
    if (tag == &g_privateCreator) return "";
    return tag && NodeOf(tag)->creator ? NodeOf(tag)->creator : "";
}

extern "C" {
VDICOM_API void V_DicomDefaultTag(void) { VDicomTag::Default(); }
VDICOM_API void V_DicomResetTag(void) { VDicomTag::Reset(); }
VDICOM_API _DICOMTAG *V_DicomInsertTag(uint32_t code, uint32_t mask, const char *name, unsigned short vr,
                                       uint32_t minimumVM, uint32_t maximumVM, uint32_t divider) {
    return VDicomTag::Insert(code, mask, name, vr, minimumVM, maximumVM, divider);
}
VDICOM_API _DICOMTAG *V_DicomDeleteTag(_DICOMTAG *tag) { return VDicomTag::Delete(tag); }
VDICOM_API _DICOMTAG *V_DicomGetFirstTag(void) { return VDicomTag::GetFirst(); }
VDICOM_API _DICOMTAG *V_DicomGetLastTag(void) { return VDicomTag::GetLast(); }
VDICOM_API _DICOMTAG *V_DicomGetPrevTag(_DICOMTAG *tag) { return VDicomTag::GetPrev(tag); }
VDICOM_API _DICOMTAG *V_DicomGetNextTag(_DICOMTAG *tag) { return VDicomTag::GetNext(tag); }
VDICOM_API uint32_t V_DicomGetCountTag(void) { return VDicomTag::GetCount(); }
VDICOM_API unsigned int V_DicomExistsTag(_DICOMTAG *tag) { return VDicomTag::Exists(tag); }
VDICOM_API _DICOMTAG *V_DicomFindTag(uint32_t tag) { return VDicomTag::Find(tag); }
VDICOM_API _DICOMTAG *V_DicomFindIndexTag(uint32_t index) { return VDicomTag::FindIndex(index); }
VDICOM_API unsigned int V_DicomSetNameTag(_DICOMTAG *tag, const char *name) { return VDicomTag::SetName(tag, name); }
VDICOM_API _DICOMTAG *V_DicomFindPrivateTag(uint32_t tag, const char *creator) {
    return VDicomTag::FindPrivate(tag, creator);
}
VDICOM_API _DICOMTAG *V_DicomFindKeywordTag(const char *keyword) { return VDicomTag::FindKeyword(keyword); }
VDICOM_API const char *V_DicomGetKeywordTag(_DICOMTAG *tag) { return VDicomTag::GetKeyword(tag); }
VDICOM_API const char *V_DicomGetCreatorTag(_DICOMTAG *tag) { return VDicomTag::GetCreator(tag); }
}
