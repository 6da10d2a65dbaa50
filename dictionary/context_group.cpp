// The library-wide dictionary of context groups (PS3.16 content mapping
// resource): groups at the top level of one tree, each group's coded
// concepts as its children. It stays empty until the application loads
// groups from the default table.
#include <cstddef>
#include <cstring>

#include "dictionary/flat_list.h"
#include "dictionary/tables/cid_table.h"
#include "foundation/no_destroy.h"
#include "platform/kernel/memory.h"
#include "vdicom/dictionary.h"

namespace {

using vdicom::detail::AsRecord;
using vdicom::detail::CidTableConcept;
using vdicom::detail::CidTableEntry;
using vdicom::detail::FreeDictionaryText;
using vdicom::detail::kCidTable;
using vdicom::detail::kCidTableSize;

// Both levels live in this one tree: a group is a top-level node with no parent, a concept is a
// child of its group. The nodes hold pointers to separately allocated texts and versions, so those
// blocks have to be freed before their node is deleted.
vdicom::NoDestroy<VDicomTreeEx> g_groups;

// A text argument with the spaces (0x20 only) at both ends cut off. The
// view points into the caller's text; absent means a null pointer.
struct Trimmed {
    // Not terminated at length: the caller's string runs on through any spaces that were cut, so
    // the two fields must be used together, and only while the caller's string lives.
    const char *text = nullptr;
    std::size_t length = 0;
    bool present = false;

    // Moves two indexes towards each other without changing the source. For "  CID 29 " strlen
    // gives 9, begin stops at 2 and end at 8, so length is 6. For a string of three spaces begin
    // reaches 3, the second loop does not run and length is 0.
    explicit Trimmed(const char *source) {
        if (!source) return;
        present = true;
        std::size_t end = std::strlen(source);
        std::size_t begin = 0;
        while (begin < end && source[begin] == ' ') ++begin;
        while (end > begin && source[end - 1] == ' ') --end;
        text = source + begin;
        length = end - begin;
    }
    // True both for a null argument and for one of nothing but spaces. Callers that treat an
    // optional text differently from an empty one must also look at present.
    bool Blank() const { return !present || length == 0; }
};

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Identifiers, designators and code values compare without regard to
// letter case; only ASCII letters fold, so the result does not depend on
// the process's locale.
bool EqualNoCase(const Trimmed &a, const char *stored) {
    // A stored text may be null, as an optional field is when it was not given; it matches
    // nothing.
    if (!stored) return false;
    std::size_t i = 0;
    for (; i < a.length; ++i)
        if (stored[i] == '\0' || FoldCase(stored[i]) != FoldCase(a.text[i])) return false;
    // The stored text must end where the view ends, otherwise a prefix would match: "CID 2"
    // against "CID 29" leaves the loop at i = 5, where the stored character is '9' and not the
    // terminator.
    return stored[i] == '\0';
}

// Needs a present view, since memcpy would otherwise read from null. The extra byte holds the
// terminator that the view lacks. The caller owns the block and releases it with
// FreeDictionaryText, which frees to the same memory family.
char *CopyTrimmed(const Trimmed &t) {
    auto *copy = static_cast<char *>(vdicom::kernel::MemAlloc1(1, static_cast<uint32_t>(t.length + 1)));
    if (!copy) return nullptr;
    std::memcpy(copy, t.text, t.length);
    copy[t.length] = '\0';
    return copy;
}

// The record keeps its own block instead of the caller's pointer, so the caller may pass a local
// variable, as LoadEntry does. The block must go back through FreeVersion; null means that memory
// was short.
_VALUEDATETIME *CopyVersion(const _VALUEDATETIME &version) {
    auto *copy = static_cast<_VALUEDATETIME *>(vdicom::kernel::MemAlloc1(1, sizeof(_VALUEDATETIME)));
    if (copy) *copy = version;
    return copy;
}

void FreeVersion(_VALUEDATETIME *version) { vdicom::kernel::MemFree1(version); }

// Linear search in table order, so the first of several entries with equal identifiers is
// returned. The result points into the static table and is never freed.
const CidTableEntry *FindTableEntry(const Trimmed &identifier) {
    for (std::size_t i = 0; i < kCidTableSize; ++i)
        if (EqualNoCase(identifier, kCidTable[i].identifier)) return &kCidTable[i];
    return nullptr;
}

// Tells groups from concepts by the parent link alone, so it must be given a live node. It rejects
// null, and it rejects a concept passed as a group because a concept has a parent.
bool IsGroupRecord(const _DICOMCONTEXTGROUP *group) { return group && group->link.pParent == nullptr; }

// The chain of table entries being expanded, so that a group that includes
// itself (directly or through others) cannot recurse without end.
struct Expansion {
    // Each link sits on the stack of one AppendEntryConcepts call and points to that of its
    // caller, so the chain holds just the entries on the current path, and it needs no allocation
    // or cleanup.
    const CidTableEntry *entry;
    const Expansion *outer;
    bool Contains(const CidTableEntry *e) const {
        for (const Expansion *x = this; x; x = x->outer)
            if (x->entry == e) return true;
        return false;
    }
};

// Appends an entry's own concepts, then those of the groups it includes,
// depth-first: included groups are flattened into the including one.
bool AppendEntryConcepts(_DICOMCONTEXTGROUP *group, const CidTableEntry *entry, const Expansion *outer) {
    // The concept array ends with an element whose designator is null; without it the loop would
    // run past the table.
    for (const CidTableConcept *c = entry->concepts; c->designator; ++c) {
        if (!VDicomContextGroup::InsertCodedConcept(group, c->designator, c->version, c->value, c->meaning,
                                                    nullptr, nullptr, 0))
            return false;
    }
    // The entry joins the chain before its includes are followed, which also catches a group that
    // names itself. If A includes B and B includes A, expanding A adds A's concepts, then B's; at
    // B the chain is B, A, so the second A is skipped.
    const Expansion here{entry, outer};
    for (const char *included : entry->includes) {
        // The first null ends the list of includes, so an entry may use fewer places than the
        // array has.
        if (!included) break;
        const CidTableEntry *child = FindTableEntry(Trimmed(included));
        // An include that has no table entry, or that is already being expanded, is passed over
        // and does not count as a failure.
        if (!child || here.Contains(child)) continue;
        if (!AppendEntryConcepts(group, child, &here)) return false;
    }
    return true;
}

// Creates a group from a table entry with all its concepts; on failure
// nothing of it is left.
bool LoadEntry(const CidTableEntry *entry) {
    // Value-initialised so that the fields the table does not supply are zero and not
    // indeterminate when Insert copies the whole structure.
    _VALUEDATETIME version{};
    version.year = entry->year;
    version.month = entry->month;
    version.day = entry->day;
    // Flags of 0 leave out the duplicate check, because Load has already decided that this entry
    // is to be added.
    _DICOMCONTEXTGROUP *group =
        VDicomContextGroup::Insert(entry->identifier, entry->name, entry->extensible, &version, 0);
    if (!group) return false;
    if (!AppendEntryConcepts(group, entry, nullptr)) {
        // Delete also removes the concepts appended before the failure, so a half-filled group
        // never stays in the dictionary, where Find would report it as loaded.
        VDicomContextGroup::Delete(group);
        return false;
    }
    return true;
}

// Asks for the first concept again on each pass, since the one just deleted cannot lead to the
// next. The loop ends because a child always has a parent, which is what DeleteCodedConcept
// requires before it removes anything.
void DeleteConcepts(_DICOMCONTEXTGROUP *group) {
    while (_DICOMCODEDCONCEPT *c = VDicomContextGroup::GetFirstCodedConcept(group))
        VDicomContextGroup::DeleteCodedConcept(c);
}

// Restores only the concepts; the group's name, version and extensible value stay as they are. A
// group without a table entry, such as one the application made, keeps its concepts and counts as
// success.
bool DefaultOne(_DICOMCONTEXTGROUP *group) {
    const CidTableEntry *entry = FindTableEntry(Trimmed(group->identifier));
    if (!entry) return true;
    DeleteConcepts(group);
    return AppendEntryConcepts(group, entry, nullptr);
}

}  // namespace

// A null identifier loads the whole table, any other value one group. A group already present is a
// success and is not refreshed; use Default for that. Blank and unknown identifiers give
// DICOM_RESULT_BAD_PARAMETER.
unsigned short VDicomContextGroup::Load(const char *identifier) {
    if (!identifier) {
        // Only the groups present when the call began count as loaded; the
        // ones this walk appends come after them.
        _DICOMCONTEXTGROUP *lastBefore = GetLast();
        for (std::size_t i = 0; i < kCidTableSize; ++i) {
            const CidTableEntry *entry = &kCidTable[i];
            const Trimmed id(entry->identifier);
            bool loaded = false;
            // Walks from the first group up to and including lastBefore. With an empty dictionary
            // lastBefore is null and the walk is skipped, so each table entry is added without a
            // comparison, even if two entries share an identifier.
            for (_DICOMCONTEXTGROUP *g = lastBefore ? GetFirst() : nullptr; g; g = GetNext(g)) {
                if (EqualNoCase(id, g->identifier)) {
                    loaded = true;
                    break;
                }
                if (g == lastBefore) break;
            }
            // A failure stops the walk but keeps the groups already added; a later call finds them
            // loaded and goes on with the rest.
            if (!loaded && !LoadEntry(entry)) return DICOM_RESULT_NO_MEMORY;
        }
        return DICOM_RESULT_SUCCESS;
    }
    if (Find(identifier)) return DICOM_RESULT_SUCCESS;
    const Trimmed id(identifier);
    if (id.Blank()) return DICOM_RESULT_BAD_PARAMETER;
    const CidTableEntry *entry = FindTableEntry(id);
    if (!entry) return DICOM_RESULT_BAD_PARAMETER;
    return LoadEntry(entry) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_NO_MEMORY;
}

// Takes the first group until none is left. Going through Delete frees each group's concepts,
// texts and version, which removing the nodes alone would not do.
void VDicomContextGroup::Reset() {
    while (_DICOMCONTEXTGROUP *group = GetFirst()) Delete(group);
}

// With a group, restores that one and returns 0 if the record is really a concept. With null,
// restores the groups present, adding none, and stops at the first failure with the earlier ones
// already restored. An empty dictionary gives 1.
unsigned int VDicomContextGroup::Default(_DICOMCONTEXTGROUP *group) {
    if (group) {
        if (!IsGroupRecord(group)) return 0;
        return DefaultOne(group) ? 1 : 0;
    }
    for (_DICOMCONTEXTGROUP *g = GetFirst(); g; g = GetNext(g))
        if (!DefaultOne(g)) return 0;
    return 1;
}

_DICOMCONTEXTGROUP *VDicomContextGroup::GetFirst() {
    // Level 1 keeps the tree to its top level, so no concept is returned as a group. AsRecord only
    // casts the node, which works as long as link is the first member of both record types.
    return AsRecord<_DICOMCONTEXTGROUP>(g_groups->GetFirst(nullptr, 1));
}
_DICOMCONTEXTGROUP *VDicomContextGroup::GetLast() {
    return AsRecord<_DICOMCONTEXTGROUP>(g_groups->GetLast(nullptr, 1));
}
_DICOMCONTEXTGROUP *VDicomContextGroup::GetNext(_DICOMCONTEXTGROUP *group) {
    // Follows the sibling link, so at the last group the result is null and the walk does not
    // descend into concepts.
    return group ? AsRecord<_DICOMCONTEXTGROUP>(group->link.pNext) : nullptr;
}
_DICOMCONTEXTGROUP *VDicomContextGroup::GetPrev(_DICOMCONTEXTGROUP *group) {
    return group ? AsRecord<_DICOMCONTEXTGROUP>(group->link.pPrev) : nullptr;
}
uint32_t VDicomContextGroup::GetCount() { return g_groups->GetCount(nullptr, 1); }

// Trims the argument and ignores case; a null or blank one finds nothing. As Insert may store
// duplicates, the earliest in list order is the one returned.
_DICOMCONTEXTGROUP *VDicomContextGroup::Find(const char *identifier) {
    const Trimmed id(identifier);
    if (id.Blank()) return nullptr;
    for (_DICOMCONTEXTGROUP *g = GetFirst(); g; g = GetNext(g))
        if (EqualNoCase(id, g->identifier)) return g;
    return nullptr;
}

_DICOMCONTEXTGROUP *VDicomContextGroup::FindIndex(uint32_t index) {
    return AsRecord<_DICOMCONTEXTGROUP>(g_groups->FindIndex(nullptr, 1, index));
}

// Adds a group without concepts at the end of the list. Null means a missing version, a blank
// identifier or name, a refused duplicate or a lack of memory. Duplicates are refused only when
// the caller sets DICOM_CONTEXT_NO_DUPLICATE.
_DICOMCONTEXTGROUP *VDicomContextGroup::Insert(const char *identifier, const char *name, unsigned int extensible,
                                               const _VALUEDATETIME *version, unsigned int flags) {
    const Trimmed id(identifier);
    const Trimmed nm(name);
    if (!version || id.Blank() || nm.Blank()) return nullptr;
    if ((flags & DICOM_CONTEXT_NO_DUPLICATE) && Find(identifier)) return nullptr;
    char *idCopy = CopyTrimmed(id);
    char *nameCopy = CopyTrimmed(nm);
    _VALUEDATETIME *versionCopy = CopyVersion(*version);
    _DICOMCONTEXTGROUP *group = nullptr;
    // The node is made last, once all copies exist, so a failed copy leaves nothing to unlink from
    // the tree and only the copies need freeing.
    if (idCopy && nameCopy && versionCopy) group = vdicom::detail::AppendRecord<_DICOMCONTEXTGROUP>(g_groups.get());
    if (!group) {
        FreeDictionaryText(idCopy);
        FreeDictionaryText(nameCopy);
        FreeVersion(versionCopy);
        return nullptr;
    }
    // From here the record owns the three blocks, and Delete frees them.
    group->identifier = idCopy;
    group->name = nameCopy;
    group->extensible = extensible;
    group->version = versionCopy;
    return group;
}

_DICOMCONTEXTGROUP *VDicomContextGroup::Delete(_DICOMCONTEXTGROUP *group) {
    if (!IsGroupRecord(group)) return nullptr;
    // The concepts go first, while the group still links to them; afterwards their nodes and texts
    // could not be reached.
    DeleteConcepts(group);
    FreeDictionaryText(group->identifier);
    FreeDictionaryText(group->name);
    FreeVersion(group->version);
    return vdicom::detail::DeleteRecord(g_groups.get(), group);
}

// Asks the tree whether the node is in it, without regard to its level, so a group and a concept
// both qualify.
unsigned int VDicomContextGroup::Exists(const void *record) {
    return record ? g_groups->Exists(const_cast<_DICOMLINK *>(static_cast<const _DICOMLINK *>(record))) : 0;
}

_DICOMCODEDCONCEPT *VDicomContextGroup::GetFirstCodedConcept(_DICOMCONTEXTGROUP *group) {
    return group ? AsRecord<_DICOMCODEDCONCEPT>(group->link.pFirstChild) : nullptr;
}
_DICOMCODEDCONCEPT *VDicomContextGroup::GetLastCodedConcept(_DICOMCONTEXTGROUP *group) {
    return group ? AsRecord<_DICOMCODEDCONCEPT>(group->link.pLastChild) : nullptr;
}
_DICOMCODEDCONCEPT *VDicomContextGroup::GetNextCodedConcept(_DICOMCODEDCONCEPT *concept_) {
    return concept_ ? AsRecord<_DICOMCODEDCONCEPT>(concept_->link.pNext) : nullptr;
}
_DICOMCODEDCONCEPT *VDicomContextGroup::GetPrevCodedConcept(_DICOMCODEDCONCEPT *concept_) {
    return concept_ ? AsRecord<_DICOMCODEDCONCEPT>(concept_->link.pPrev) : nullptr;
}
// The parent of a concept is its group; for a group passed by mistake the result is null.
_DICOMCONTEXTGROUP *VDicomContextGroup::GetCodedConceptGroup(_DICOMCODEDCONCEPT *concept_) {
    return concept_ ? AsRecord<_DICOMCONTEXTGROUP>(concept_->link.pParent) : nullptr;
}

// Counts by walking the children, so the cost grows with the group; a null group gives 0.
uint32_t VDicomContextGroup::GetCountCodedConcept(_DICOMCONTEXTGROUP *group) {
    uint32_t count = 0;
    for (_DICOMCODEDCONCEPT *c = GetFirstCodedConcept(group); c; c = GetNextCodedConcept(c)) ++count;
    return count;
}

// Compares designator and code value only. Concepts that differ just in scheme version are the
// same to this search, and the first in list order wins.
_DICOMCODEDCONCEPT *VDicomContextGroup::FindCodedConcept(_DICOMCONTEXTGROUP *group, const char *designator,
                                                         const char *codeValue) {
    Trimmed scheme(designator);
    const Trimmed value(codeValue);
    if (!group || scheme.Blank() || value.Blank()) return nullptr;
    // "99SDM" was the private designator of SNOMED DICOM Microglossary
    // codes before PS3.16 gave them the designator "SNM3".
    if (EqualNoCase(scheme, "99SDM")) scheme = Trimmed("SNM3");
    for (_DICOMCODEDCONCEPT *c = GetFirstCodedConcept(group); c; c = GetNextCodedConcept(c))
        if (EqualNoCase(scheme, c->codingSchemeDesignator) && EqualNoCase(value, c->codeValue)) return c;
    return nullptr;
}

// Zero-based: index 0 gives the first concept, index 2 the third. An index past the end, or a null
// group, gives null.
_DICOMCODEDCONCEPT *VDicomContextGroup::FindIndexCodedConcept(_DICOMCONTEXTGROUP *group, uint32_t index) {
    _DICOMCODEDCONCEPT *c = GetFirstCodedConcept(group);
    while (c && index--) c = GetNextCodedConcept(c);
    return c;
}

unsigned int VDicomContextGroup::SetCodedConceptCodeMeaning(_DICOMCODEDCONCEPT *concept_, const char *meaning) {
    const Trimmed text(meaning);
    if (!concept_ || text.Blank()) return 0;
    // Copied before the old meaning is freed: on failure the old text stays, and the argument may
    // even point into the text being replaced.
    char *copy = CopyTrimmed(text);
    if (!copy) return 0;
    FreeDictionaryText(concept_->codeMeaning);
    concept_->codeMeaning = copy;
    return 1;
}

_DICOMCODEDCONCEPT *VDicomContextGroup::InsertCodedConcept(_DICOMCONTEXTGROUP *group, const char *designator,
                                                           const char *version, const char *codeValue,
                                                           const char *codeMeaning,
                                                           const _VALUEDATETIME *localVersion,
                                                           const char *extensionCreatorUID, unsigned int flags) {
    const Trimmed scheme(designator);
    const Trimmed schemeVersion(version);
    const Trimmed value(codeValue);
    const Trimmed meaning(codeMeaning);
    const Trimmed creator(extensionCreatorUID);
    // The group check matters because the new node becomes a child of this record; under a concept
    // it would form a third level that the functions here do not walk.
    if (!IsGroupRecord(group) || scheme.Blank() || value.Blank() || meaning.Blank()) return nullptr;
    // Optional texts may be absent, but a stored text is never empty.
    if ((schemeVersion.present && schemeVersion.Blank()) || (creator.present && creator.Blank())) return nullptr;
    if ((flags & DICOM_CONTEXT_NO_DUPLICATE) && FindCodedConcept(group, designator, codeValue)) return nullptr;

    char *schemeCopy = CopyTrimmed(scheme);
    char *versionCopy = schemeVersion.present ? CopyTrimmed(schemeVersion) : nullptr;
    char *valueCopy = CopyTrimmed(value);
    char *meaningCopy = CopyTrimmed(meaning);
    char *creatorCopy = creator.present ? CopyTrimmed(creator) : nullptr;
    _VALUEDATETIME *localCopy = localVersion ? CopyVersion(*localVersion) : nullptr;
    // A null copy is an error only if there was something to copy. With no version given,
    // versionCopy is null and the test passes; with "2.0" given and no memory, it is null as well
    // but the insertion fails.
    bool complete = schemeCopy && valueCopy && meaningCopy && (versionCopy || !schemeVersion.present) &&
                    (creatorCopy || !creator.present) && (localCopy || !localVersion);
    _DICOMCODEDCONCEPT *concept_ = nullptr;
    if (complete)
        concept_ = reinterpret_cast<_DICOMCODEDCONCEPT *>(
            g_groups->Insert(&group->link, sizeof(_DICOMCODEDCONCEPT), DICOM_INSERT_LAST_CHILD));
    if (!concept_) {
        FreeDictionaryText(schemeCopy);
        FreeDictionaryText(versionCopy);
        FreeDictionaryText(valueCopy);
        FreeDictionaryText(meaningCopy);
        FreeDictionaryText(creatorCopy);
        FreeVersion(localCopy);
        return nullptr;
    }
    // The record takes over the copies; the three optional fields stay null when their argument
    // was absent, and DeleteCodedConcept releases them all.
    concept_->codingSchemeDesignator = schemeCopy;
    concept_->codingSchemeVersion = versionCopy;
    concept_->codeValue = valueCopy;
    concept_->codeMeaning = meaningCopy;
    concept_->localVersion = localCopy;
    concept_->extensionCreatorUID = creatorCopy;
    return concept_;
}

_DICOMCODEDCONCEPT *VDicomContextGroup::DeleteCodedConcept(_DICOMCODEDCONCEPT *concept_) {
    // Only a concept (a record under a group) is deleted here; a group
    // passed by mistake would otherwise lose its node but keep its children.
    if (!concept_ || !concept_->link.pParent) return nullptr;
    FreeDictionaryText(concept_->codingSchemeDesignator);
    FreeDictionaryText(concept_->codingSchemeVersion);
    FreeDictionaryText(concept_->codeValue);
    FreeDictionaryText(concept_->codeMeaning);
    FreeVersion(concept_->localVersion);
    FreeDictionaryText(concept_->extensionCreatorUID);
    _DICOMLINK *node = &concept_->link;
    // Read before the node is freed. Deleting the last of three concepts returns the second,
    // deleting the only one returns null; the parent group is never returned.
    _DICOMLINK *neighbour = node->pNext ? node->pNext : node->pPrev;
    g_groups->Delete(node);
    return AsRecord<_DICOMCODEDCONCEPT>(neighbour);
}

extern "C" {
// The C functions pass arguments and results on unchanged, so checks and rules belong in the class
// methods, where callers of both interfaces get them.
VDICOM_API unsigned short V_DicomLoadContextGroup(const char *identifier) {
    return VDicomContextGroup::Load(identifier);
}
VDICOM_API void V_DicomResetContextGroup(void) { VDicomContextGroup::Reset(); }
VDICOM_API unsigned int V_DicomDefaultContextGroup(_DICOMCONTEXTGROUP *group) {
    return VDicomContextGroup::Default(group);
}
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetFirstContextGroup(void) { return VDicomContextGroup::GetFirst(); }
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetLastContextGroup(void) { return VDicomContextGroup::GetLast(); }
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetNextContextGroup(_DICOMCONTEXTGROUP *group) {
    return VDicomContextGroup::GetNext(group);
}
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetPrevContextGroup(_DICOMCONTEXTGROUP *group) {
    return VDicomContextGroup::GetPrev(group);
}
VDICOM_API uint32_t V_DicomGetCountContextGroup(void) { return VDicomContextGroup::GetCount(); }
VDICOM_API _DICOMCONTEXTGROUP *V_DicomFindContextGroup(const char *identifier) {
    return VDicomContextGroup::Find(identifier);
}
VDICOM_API _DICOMCONTEXTGROUP *V_DicomFindIndexContextGroup(uint32_t index) {
    return VDicomContextGroup::FindIndex(index);
}
VDICOM_API _DICOMCONTEXTGROUP *V_DicomInsertContextGroup(const char *identifier, const char *name,
                                                         unsigned int extensible, const _VALUEDATETIME *version,
                                                         unsigned int flags) {
    return VDicomContextGroup::Insert(identifier, name, extensible, version, flags);
}
VDICOM_API _DICOMCONTEXTGROUP *V_DicomDeleteContextGroup(_DICOMCONTEXTGROUP *group) {
    return VDicomContextGroup::Delete(group);
}
// This and the next function make the same call; neither tells a group from a concept, only
// whether the record is in the tree.
VDICOM_API unsigned int V_DicomExistsContextGroup(void *record) { return VDicomContextGroup::Exists(record); }
VDICOM_API unsigned int V_DicomExistsCodedConcept(void *record) { return VDicomContextGroup::Exists(record); }
VDICOM_API _DICOMCODEDCONCEPT *V_DicomGetFirstCodedConcept(_DICOMCONTEXTGROUP *group) {
    return VDicomContextGroup::GetFirstCodedConcept(group);
}
VDICOM_API _DICOMCODEDCONCEPT *V_DicomGetLastCodedConcept(_DICOMCONTEXTGROUP *group) {
    return VDicomContextGroup::GetLastCodedConcept(group);
}
VDICOM_API _DICOMCODEDCONCEPT *V_DicomGetNextCodedConcept(_DICOMCODEDCONCEPT *codedConcept) {
    return VDicomContextGroup::GetNextCodedConcept(codedConcept);
}
VDICOM_API _DICOMCODEDCONCEPT *V_DicomGetPrevCodedConcept(_DICOMCODEDCONCEPT *codedConcept) {
    return VDicomContextGroup::GetPrevCodedConcept(codedConcept);
}
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetCodedConceptGroup(_DICOMCODEDCONCEPT *codedConcept) {
    return VDicomContextGroup::GetCodedConceptGroup(codedConcept);
}
VDICOM_API uint32_t V_DicomGetCountCodedConcept(_DICOMCONTEXTGROUP *group) {
    return VDicomContextGroup::GetCountCodedConcept(group);
}
VDICOM_API _DICOMCODEDCONCEPT *V_DicomFindCodedConcept(_DICOMCONTEXTGROUP *group, const char *designator,
                                                       const char *codeValue) {
    return VDicomContextGroup::FindCodedConcept(group, designator, codeValue);
}
VDICOM_API _DICOMCODEDCONCEPT *V_DicomFindIndexCodedConcept(_DICOMCONTEXTGROUP *group, uint32_t index) {
    return VDicomContextGroup::FindIndexCodedConcept(group, index);
}
VDICOM_API unsigned int V_DicomSetCodedConceptCodeMeaning(_DICOMCODEDCONCEPT *codedConcept, const char *meaning) {
    return VDicomContextGroup::SetCodedConceptCodeMeaning(codedConcept, meaning);
}
VDICOM_API _DICOMCODEDCONCEPT *V_DicomInsertCodedConcept(_DICOMCONTEXTGROUP *group, const char *designator,
                                                         const char *version, const char *codeValue,
                                                         const char *codeMeaning, const _VALUEDATETIME *localVersion,
                                                         const char *extensionCreatorUID, unsigned int flags) {
    return VDicomContextGroup::InsertCodedConcept(group, designator, version, codeValue, codeMeaning, localVersion,
                                                  extensionCreatorUID, flags);
}
VDICOM_API _DICOMCODEDCONCEPT *V_DicomDeleteCodedConcept(_DICOMCODEDCONCEPT *codedConcept) {
    return VDicomContextGroup::DeleteCodedConcept(codedConcept);
}
}
