// The association parameters object and its C interface.
#include <cstring>
#include <new>

#include "foundation/alloc.h"
#include "vdicom/associate.h"
#include "vdicom/dictionary.h"

namespace {

// Holds the parameters of one DICOM association: names, version, presentation contexts with their
// transfer syntaxes as child nodes, and user information items. Text sits in fixed arrays, while
// extended data and user item data are separate heap blocks hung on list nodes, so they have to be
// released before the nodes go. Contexts are addressed by id through FindContext, which relies on
// ids being unique; transfer syntaxes and user items are addressed by position. Setters check and
// allocate before they change stored values, and lookups answer 0 or null when nothing matches.
// The C functions at the end forward to these methods.
constexpr int kOk = DICOM_RESULT_SUCCESS;
constexpr int kBad = DICOM_RESULT_BAD_PARAMETER;
constexpr int kNoMemory = DICOM_RESULT_NO_MEMORY;

// Copies text into a fixed field when it fits; false for null or too long.
template <size_t N>
bool CopyField(char (&field)[N], const char *text) {
    if (!text) return false;
    size_t n = std::strlen(text);
    // N counts the terminator too: a field of 65 bytes takes 64 characters and refuses 65. On
    // refusal the field keeps its old text, which lets the setters report an error without having
    // changed anything.
    if (n >= N) return false;
    std::memcpy(field, text, n + 1);
    return true;
}

// Lets a UID be refused before a list node is inserted for it, so that a bad one leaves no
// half-filled node behind. Null fails, and an empty string passes.
bool FitsUid(const char *text) { return text && std::strlen(text) <= DICOM_ASSOCIATE_TEXT_MAX; }

// The caller owns the copy and must Release it; null means the allocation failed. Callers skip
// this for a length of zero, where a null pointer stands for "no data" and not for an error.
unsigned char *CopyBytes(const void *data, uint32_t length) {
    auto *copy = static_cast<unsigned char *>(vdicom::Allocate(1, length));
    if (copy) std::memcpy(copy, data, length);
    return copy;
}

// These casts hold only while the link is the first member of each node type, because the list
// deals in plain _DICOMLINK pointers. A null node stays null, which FindUserInfo relies on.
_DICOMPRESENTATIONCONTEXT *AsContext(_DICOMLINK *node) {
    return reinterpret_cast<_DICOMPRESENTATIONCONTEXT *>(node);
}
_DICOMTRANSFERSYNTAX *AsTransfer(_DICOMLINK *node) { return reinterpret_cast<_DICOMTRANSFERSYNTAX *>(node); }
_DICOMUSERINFO *AsUserInfo(_DICOMLINK *node) { return reinterpret_cast<_DICOMUSERINFO *>(node); }

// Finds a transfer syntax by its zero-based position among the context's children, or null when
// the index is past the end.
_DICOMLINK *TransferAt(_DICOMPRESENTATIONCONTEXT *context, uint32_t index) {
    // With three children and index 2 the loop steps twice and stops on the third; with index 3 it
    // steps off the end and gives null.
    _DICOMLINK *node = context->link.pFirstChild;
    while (node && index--) node = node->pNext;
    return node;
}

}  // namespace

// Reset starts by emptying the lists, which works here because member objects are constructed
// before the constructor's body runs.
VDicomAssociate::VDicomAssociate(unsigned int request) { Reset(request); }

VDicomAssociate::~VDicomAssociate() { ClearLists(); }

// Frees what the nodes point to and then the nodes. The order matters twice: the walk needs the
// nodes' pNext links, and once a node is gone the only pointer to its data block is lost.
void VDicomAssociate::ClearLists() {
    for (_DICOMLINK *node = m_presentations.GetFirst(nullptr, 1); node; node = node->pNext)
        vdicom::Release(AsContext(node)->extendedData);
    m_presentations.DeleteAll();
    for (_DICOMLINK *node = m_userInfo.GetFirst(nullptr, 1); node; node = node->pNext)
        vdicom::Release(AsUserInfo(node)->data);
    m_userInfo.DeleteAll();
}

// Drops both lists and puts the scalar and text fields back to their starting values, so pointers
// obtained earlier from the getters for contexts or user items are no longer valid.
void VDicomAssociate::Reset(unsigned int request) {
    ClearLists();
    m_request = request;
    m_version = 1;
    m_called[0] = '\0';
    m_calling[0] = '\0';
    CopyField(m_application, DICOM_APPLICATION_CONTEXT_DICOM);
    // The maximum length is the one optional item that starts out present; the other flags start
    // at 0.
    m_maxLengthPresent = 1;
    m_maxLength = DICOM_ASSOCIATE_DEFAULT_MAX_LENGTH;
    m_implementClassPresent = 0;
    m_implementClass[0] = '\0';
    m_asyncPresent = 0;
    // The counts get a defined value of one operation each even though the item is marked absent,
    // so their getters can be called at any time.
    m_invoked = 1;
    m_performed = 1;
    m_implementVersionPresent = 0;
    m_implementVersion[0] = '\0';
}

// Rebuilds the object from the UID dictionary: one context for each SOP class or meta SOP class
// whose UID fits, each offering all the dictionary's transfer syntaxes that fit. An error part way
// returns at once and leaves the contexts added so far in place.
int VDicomAssociate::Default() {
    // Passing the current flag back in keeps the request setting, which Reset would otherwise
    // overwrite.
    Reset(m_request);
    // PS3.8 9.3.2.2: presentation context IDs are odd integers from 1 to 255.
    unsigned int id = 1;
    // Counting by two from 1 to 255 gives room for 128 contexts; further classes in the dictionary
    // are left out. The counter is wider than the id on purpose: after 255 it becomes 257 and ends
    // the loop, where an unsigned char would wrap to 1 and collide with the first context.
    for (_DICOMUID *uid = VDicomUID::GetFirst(); uid && id <= 255; uid = VDicomUID::GetNext(uid)) {
        if (uid->type != DICOM_UID_SOP_CLASS && uid->type != DICOM_UID_META_SOP_CLASS) continue;
        // Skipping an overlong UID here keeps AddPresentation from refusing it, which would end
        // the whole build with an error.
        if (!FitsUid(uid->uid)) continue;
        auto contextId = static_cast<unsigned char>(id);
        int result = AddPresentation(contextId, 0, uid->uid);
        if (result != kOk) return result;
        // The inner walk has its own cursor, so the outer one still stands on its SOP class when
        // the transfer syntaxes run out.
        for (_DICOMUID *ts = VDicomUID::GetFirst(); ts; ts = VDicomUID::GetNext(ts)) {
            if (ts->type != DICOM_UID_TRANSFER_SYNTAX || !FitsUid(ts->uid)) continue;
            result = AddTransfer(contextId, ts->uid);
            if (result != kOk) return result;
        }
        // The result is not checked because the context was added just above, and a missing
        // context is the only thing SetRoleSelect refuses.
        SetRoleSelect(contextId, 1, 1, 1);
        // Reached only for a class that was added, so skipped entries use up no ids and the ids
        // stay consecutive odd numbers.
        id += 2;
    }
    return kOk;
}

unsigned int VDicomAssociate::IsRequest() const { return m_request; }
int VDicomAssociate::SetRequest(unsigned int request) {
    // Changes the flag alone; contexts, names and user items stay, unlike after Reset.
    m_request = request;
    return kOk;
}
unsigned short VDicomAssociate::GetVersion() const { return m_version; }
int VDicomAssociate::SetVersion(unsigned short version) {
    m_version = version;
    return kOk;
}
const char *VDicomAssociate::GetCalled() const { return m_called; }
// Null or a title too long for the field gives kBad and leaves the old title. The calling title
// and the application name behave the same way.
int VDicomAssociate::SetCalled(const char *title) { return CopyField(m_called, title) ? kOk : kBad; }
const char *VDicomAssociate::GetCalling() const { return m_calling; }
int VDicomAssociate::SetCalling(const char *title) { return CopyField(m_calling, title) ? kOk : kBad; }
const char *VDicomAssociate::GetApplication() const { return m_application; }
int VDicomAssociate::SetApplication(const char *name) { return CopyField(m_application, name) ? kOk : kBad; }

// ---- Presentation contexts ------------------------------------------------

_DICOMPRESENTATIONCONTEXT *VDicomAssociate::FindContext(unsigned char id) const {
    // The first match is the only one, since AddPresentation and SetPresentation both refuse an id
    // that another context holds.
    for (_DICOMLINK *node = m_presentations.GetFirst(nullptr, 1); node; node = node->pNext)
        if (AsContext(node)->id == id) return AsContext(node);
    return nullptr;
}

uint32_t VDicomAssociate::GetPresentationCount() const { return m_presentations.GetCount(nullptr, 1); }

unsigned char VDicomAssociate::GetPresentation(uint32_t index) const {
    _DICOMLINK *node = m_presentations.FindIndex(nullptr, 1, index);
    // An index past the end gives 0, which is not a valid presentation context id in DICOM.
    return node ? AsContext(node)->id : 0;
}

// Renumbers the context at a position and keeps its contents and its place in the list.
int VDicomAssociate::SetPresentation(uint32_t index, unsigned char id) {
    _DICOMLINK *node = m_presentations.FindIndex(nullptr, 1, index);
    if (!node) return kBad;
    _DICOMPRESENTATIONCONTEXT *holder = FindContext(id);
    // Giving a context the id it already has is allowed. With ids 1 and 3, position 0 can be set
    // to 1 or 5, but not to 3.
    if (holder && holder != AsContext(node)) return kBad;
    AsContext(node)->id = id;
    return kOk;
}

// Refuses a duplicate id as well as a null or overlong UID, and does so before inserting, so a
// failed call leaves the list as it was. The new context goes last, so positions already handed
// out stay valid.
int VDicomAssociate::AddPresentation(unsigned char id, unsigned char result, const char *abstractSyntax) {
    if (!FitsUid(abstractSyntax) || FindContext(id)) return kBad;
    _DICOMLINK *node = m_presentations.Insert(nullptr, sizeof(_DICOMPRESENTATIONCONTEXT), DICOM_INSERT_LAST_CHILD);
    if (!node) return kNoMemory;
    _DICOMPRESENTATIONCONTEXT *context = AsContext(node);
    // Only these three fields are filled in. The extended data pointer is later released and the
    // role fields are read without being set here, so they depend on the state in which Insert
    // delivers the node.
    context->id = id;
    context->result = result;
    CopyField(context->abstractSyntax, abstractSyntax);
    return kOk;
}

// Removes the context from the inside out: transfer syntaxes, then extended data, then the node
// itself. Contexts after it move down one position.
int VDicomAssociate::DelPresentation(unsigned char id) {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    // Deleting an id that does not exist counts as success, so the call can be repeated.
    if (!context) return kOk;
    while (_DICOMLINK *ts = context->link.pFirstChild) m_presentations.Delete(ts);
    // Has to come before the node is deleted, because the pointer is stored in the node.
    vdicom::Release(context->extendedData);
    m_presentations.Delete(&context->link);
    return kOk;
}

// An unknown id also gives 0, the same as a context whose stored result is 0, so callers that must
// tell them apart need to check that the id exists first.
unsigned char VDicomAssociate::GetResult(unsigned char id) const {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    return context ? context->result : 0;
}

int VDicomAssociate::SetResult(unsigned char id, unsigned char result) {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    if (!context) return kBad;
    context->result = result;
    return kOk;
}

const char *VDicomAssociate::GetAbstract(unsigned char id) const {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    return context ? context->abstractSyntax : nullptr;
}

int VDicomAssociate::SetAbstract(unsigned char id, const char *uid) {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    if (!context) return kBad;
    // A null or overlong UID leaves the old abstract syntax in place.
    return CopyField(context->abstractSyntax, uid) ? kOk : kBad;
}

// Compares exactly and returns the id of the first context in list order. Several contexts may
// carry the same abstract syntax, since only ids are kept unique; the later ones are not reported.
unsigned char VDicomAssociate::FindAbstract(const char *uid) const {
    if (!uid) return 0;
    for (_DICOMLINK *node = m_presentations.GetFirst(nullptr, 1); node; node = node->pNext)
        if (std::strcmp(AsContext(node)->abstractSyntax, uid) == 0) return AsContext(node)->id;
    return 0;
}

unsigned int VDicomAssociate::IsRoleSelect(unsigned char id) const {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    return context ? context->roleSelect : 0;
}

unsigned char VDicomAssociate::GetUserRole(unsigned char id) const {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    return context ? context->scuRole : 0;
}

unsigned char VDicomAssociate::GetProviderRole(unsigned char id) const {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    return context ? context->scpRole : 0;
}

// Stores the flag and both roles together. The roles are kept even when present is 0, so the role
// getters have to be read along with IsRoleSelect.
int VDicomAssociate::SetRoleSelect(unsigned char id, unsigned int present, unsigned char scuRole,
                                   unsigned char scpRole) {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    if (!context) return kBad;
    context->roleSelect = present;
    context->scuRole = scuRole;
    context->scpRole = scpRole;
    return kOk;
}

uint32_t VDicomAssociate::GetLengthExtended(unsigned char id) const {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    return context ? context->extendedLength : 0;
}

// The pointer refers to the context's own block and ends with the next successful SetExtended, or
// when the context is deleted or the object reset.
const unsigned char *VDicomAssociate::GetExtended(unsigned char id) const {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    return context ? context->extendedData : nullptr;
}

// Replaces the context's extended data with a private copy. A length of 0 removes it, leaving a
// null pointer and length 0; a non-zero length with null data is refused.
int VDicomAssociate::SetExtended(unsigned char id, const void *data, uint32_t length) {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    if (!context || (length && !data)) return kBad;
    unsigned char *copy = nullptr;
    if (length) {
        copy = CopyBytes(data, length);
        if (!copy) return kNoMemory;
    }
    // The old block goes only after the new copy exists. A failed allocation therefore keeps the
    // old data, and data may even point into the block being replaced.
    vdicom::Release(context->extendedData);
    context->extendedData = copy;
    context->extendedLength = length;
    return kOk;
}

// Counted by walking the children on each call; an unknown id gives 0, like a context without
// transfer syntaxes.
uint32_t VDicomAssociate::GetTransferCount(unsigned char id) const {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    uint32_t count = 0;
    if (context)
        for (_DICOMLINK *node = context->link.pFirstChild; node; node = node->pNext) ++count;
    return count;
}

const char *VDicomAssociate::GetTransfer(unsigned char id, uint32_t index) const {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    _DICOMLINK *node = context ? TransferAt(context, index) : nullptr;
    return node ? AsTransfer(node)->uid : nullptr;
}

// Overwrites the UID in place, so the order of the transfer syntaxes does not change. An unknown
// id, an index past the end and an unusable UID all give kBad.
int VDicomAssociate::SetTransfer(unsigned char id, uint32_t index, const char *uid) {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    _DICOMLINK *node = context ? TransferAt(context, index) : nullptr;
    if (!node || !FitsUid(uid)) return kBad;
    CopyField(AsTransfer(node)->uid, uid);
    return kOk;
}

int VDicomAssociate::AddTransfer(unsigned char id, const char *uid) {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    if (!context || !FitsUid(uid)) return kBad;
    // Passing the context's link as the parent is what makes the new node its child; last place
    // keeps the syntaxes in the order they were added.
    _DICOMLINK *node = m_presentations.Insert(&context->link, sizeof(_DICOMTRANSFERSYNTAX), DICOM_INSERT_LAST_CHILD);
    if (!node) return kNoMemory;
    CopyField(AsTransfer(node)->uid, uid);
    return kOk;
}

// An unknown id or index is taken as already deleted. Later syntaxes move down by one, so deleting
// several by index should run from the highest to the lowest.
int VDicomAssociate::DelTransfer(unsigned char id, uint32_t index) {
    _DICOMPRESENTATIONCONTEXT *context = FindContext(id);
    _DICOMLINK *node = context ? TransferAt(context, index) : nullptr;
    if (node) m_presentations.Delete(node);
    return kOk;
}

// ---- User information -------------------------------------------------------

unsigned int VDicomAssociate::IsMaxLength() const { return m_maxLengthPresent; }
uint32_t VDicomAssociate::GetMaxLength() const { return m_maxLength; }

int VDicomAssociate::SetMaxLength(unsigned int present, uint32_t length) {
    // Refuses odd values and those below 8: 7 and 9 fail, 8 and 16384 pass. The test applies even
    // when present is 0, so marking the item absent still takes a valid length.
    if (length < 8 || (length & 1)) return kBad;
    m_maxLengthPresent = present;
    m_maxLength = length;
    return kOk;
}

unsigned int VDicomAssociate::IsImplementClass() const { return m_implementClassPresent; }
const char *VDicomAssociate::GetImplementClass() const { return m_implementClass; }

// The flag changes only after the copy succeeds, so flag and text stay in step. Clearing the flag
// still needs a non-null string: null with present 0 is refused, and an empty string is accepted
// and also clears the text.
int VDicomAssociate::SetImplementClass(unsigned int present, const char *uid) {
    if (!CopyField(m_implementClass, uid)) return kBad;
    m_implementClassPresent = present;
    return kOk;
}

unsigned int VDicomAssociate::IsAsyncOperations() const { return m_asyncPresent; }
unsigned short VDicomAssociate::GetInvokedOperations() const { return m_invoked; }
unsigned short VDicomAssociate::GetPerformedOperations() const { return m_performed; }

// Stores the three values as given, without a range check, and cannot fail.
int VDicomAssociate::SetAsyncOperations(unsigned int present, unsigned short invoked, unsigned short performed) {
    m_asyncPresent = present;
    m_invoked = invoked;
    m_performed = performed;
    return kOk;
}

unsigned int VDicomAssociate::IsImplementVersion() const { return m_implementVersionPresent; }
const char *VDicomAssociate::GetImplementVersion() const { return m_implementVersion; }

int VDicomAssociate::SetImplementVersion(unsigned int present, const char *name) {
    // Same order as in SetImplementClass: a refused name leaves both the old text and the old
    // flag.
    if (!CopyField(m_implementVersion, name)) return kBad;
    m_implementVersionPresent = present;
    return kOk;
}

// Positions count from 0 in the order of adding and shift down after a deletion. Past the end the
// result is null, which callers turn into 0, null or an error.
_DICOMUSERINFO *VDicomAssociate::FindUserInfo(uint32_t index) const {
    return AsUserInfo(m_userInfo.FindIndex(nullptr, 1, index));
}

uint32_t VDicomAssociate::GetUserInfoCount() const { return m_userInfo.GetCount(nullptr, 1); }

unsigned char VDicomAssociate::GetTypeUserInfo(uint32_t index) const {
    _DICOMUSERINFO *item = FindUserInfo(index);
    return item ? item->type : 0;
}

unsigned short VDicomAssociate::GetLengthUserInfo(uint32_t index) const {
    _DICOMUSERINFO *item = FindUserInfo(index);
    return item ? item->length : 0;
}

// The pointer belongs to the item and is null both for an item without data and for a missing one;
// GetUserInfoCount tells the two apart.
const unsigned char *VDicomAssociate::GetDataUserInfo(uint32_t index) const {
    _DICOMUSERINFO *item = FindUserInfo(index);
    return item ? item->data : nullptr;
}

// Appends an item with a private copy of its data. Nothing prevents two items of the same type.
// The length is 16 bits wide, so one item holds at most 65535 bytes.
int VDicomAssociate::AddUserInfo(unsigned char type, const void *data, unsigned short length) {
    if (length && !data) return kBad;
    unsigned char *copy = nullptr;
    if (length) {
        copy = CopyBytes(data, length);
        if (!copy) return kNoMemory;
    }
    _DICOMLINK *node = m_userInfo.Insert(nullptr, sizeof(_DICOMUSERINFO), DICOM_INSERT_LAST_CHILD);
    if (!node) {
        // No node took over the copy, so it has to be freed here or it would leak.
        vdicom::Release(copy);
        return kNoMemory;
    }
    _DICOMUSERINFO *item = AsUserInfo(node);
    item->type = type;
    item->length = length;
    item->data = copy;
    return kOk;
}

// Replaces type and data of an existing item and keeps its position. The new copy is made first,
// so running out of memory leaves the item untouched.
int VDicomAssociate::SetUserInfo(uint32_t index, unsigned char type, const void *data, unsigned short length) {
    _DICOMUSERINFO *item = FindUserInfo(index);
    if (!item || (length && !data)) return kBad;
    unsigned char *copy = nullptr;
    if (length) {
        copy = CopyBytes(data, length);
        if (!copy) return kNoMemory;
    }
    vdicom::Release(item->data);
    item->type = type;
    item->length = length;
    item->data = copy;
    return kOk;
}

int VDicomAssociate::DelUserInfo(uint32_t index) {
    _DICOMUSERINFO *item = FindUserInfo(index);
    if (!item) return kOk;
    // The data pointer lives in the node, so it is released before the node is deleted.
    vdicom::Release(item->data);
    m_userInfo.Delete(&item->link);
    return kOk;
}

// ---- C interface -------------------------------------------------------------

extern "C" {

// Builds the object in memory from the library's own allocator, so it has to be freed with
// V_DicomFreeAssociate and not with delete or free. Null means there was no memory.
VDICOM_API VDicomAssociate *V_DicomCreateAssociate(unsigned int request) {
    void *memory = vdicom::Allocate(1, sizeof(VDicomAssociate));
    return memory ? new (memory) VDicomAssociate(request) : nullptr;
}

VDICOM_API void V_DicomFreeAssociate(VDicomAssociate *associate) {
    if (!associate) return;
    // The destructor is called by hand because placement new has no matching delete; it empties
    // the lists before the memory itself goes.
    associate->~VDicomAssociate();
    vdicom::Release(associate);
}

// From here on the functions use the object without a null check, so the result of
// V_DicomCreateAssociate must be tested first.
VDICOM_API void V_DicomResetAssociate(VDicomAssociate *a, unsigned int request) { a->Reset(request); }
VDICOM_API int V_DicomDefaultAssociate(VDicomAssociate *a) { return a->Default(); }

VDICOM_API unsigned int V_DicomIsRequest(VDicomAssociate *a) { return a->IsRequest(); }
VDICOM_API int V_DicomSetRequest(VDicomAssociate *a, unsigned int request) { return a->SetRequest(request); }
VDICOM_API unsigned short V_DicomGetVersionAssociate(VDicomAssociate *a) { return a->GetVersion(); }
VDICOM_API int V_DicomSetVersionAssociate(VDicomAssociate *a, unsigned short version) {
    return a->SetVersion(version);
}
// The text is the object's own array: a later V_DicomSetCalled or reset changes it under the
// caller, and it ends with the object.
VDICOM_API const char *V_DicomGetCalled(VDicomAssociate *a) { return a->GetCalled(); }
VDICOM_API int V_DicomSetCalled(VDicomAssociate *a, const char *title) { return a->SetCalled(title); }
VDICOM_API const char *V_DicomGetCalling(VDicomAssociate *a) { return a->GetCalling(); }
VDICOM_API int V_DicomSetCalling(VDicomAssociate *a, const char *title) { return a->SetCalling(title); }
VDICOM_API const char *V_DicomGetApplication(VDicomAssociate *a) { return a->GetApplication(); }
VDICOM_API int V_DicomSetApplication(VDicomAssociate *a, const char *name) { return a->SetApplication(name); }

VDICOM_API uint32_t V_DicomGetPresentationCount(VDicomAssociate *a) { return a->GetPresentationCount(); }
VDICOM_API unsigned char V_DicomGetPresentation(VDicomAssociate *a, uint32_t index) {
    return a->GetPresentation(index);
}
VDICOM_API int V_DicomSetPresentation(VDicomAssociate *a, uint32_t index, unsigned char id) {
    return a->SetPresentation(index, id);
}
VDICOM_API int V_DicomAddPresentation(VDicomAssociate *a, unsigned char id, unsigned char result,
                                      const char *abstractSyntax) {
    return a->AddPresentation(id, result, abstractSyntax);
}
VDICOM_API int V_DicomDelPresentation(VDicomAssociate *a, unsigned char id) { return a->DelPresentation(id); }
VDICOM_API unsigned char V_DicomGetResult(VDicomAssociate *a, unsigned char id) { return a->GetResult(id); }
VDICOM_API int V_DicomSetResult(VDicomAssociate *a, unsigned char id, unsigned char result) {
    return a->SetResult(id, result);
}
VDICOM_API const char *V_DicomGetAbstract(VDicomAssociate *a, unsigned char id) { return a->GetAbstract(id); }
VDICOM_API int V_DicomSetAbstract(VDicomAssociate *a, unsigned char id, const char *uid) {
    return a->SetAbstract(id, uid);
}
// A return of 0 means no context has this abstract syntax.
VDICOM_API unsigned char V_DicomFindAbstract(VDicomAssociate *a, const char *uid) { return a->FindAbstract(uid); }
VDICOM_API unsigned int V_DicomIsRoleSelect(VDicomAssociate *a, unsigned char id) { return a->IsRoleSelect(id); }
VDICOM_API unsigned char V_DicomGetUserRole(VDicomAssociate *a, unsigned char id) { return a->GetUserRole(id); }
VDICOM_API unsigned char V_DicomGetProviderRole(VDicomAssociate *a, unsigned char id) {
    return a->GetProviderRole(id);
}
VDICOM_API int V_DicomSetRoleSelect(VDicomAssociate *a, unsigned char id, unsigned int present,
                                    unsigned char scuRole, unsigned char scpRole) {
    return a->SetRoleSelect(id, present, scuRole, scpRole);
}
VDICOM_API uint32_t V_DicomGetLengthExtended(VDicomAssociate *a, unsigned char id) {
    return a->GetLengthExtended(id);
}
VDICOM_API const unsigned char *V_DicomGetExtended(VDicomAssociate *a, unsigned char id) {
    return a->GetExtended(id);
}
// The data is copied, so the caller may free or reuse its buffer as soon as the call returns.
VDICOM_API int V_DicomSetExtended(VDicomAssociate *a, unsigned char id, const void *data, uint32_t length) {
    return a->SetExtended(id, data, length);
}
VDICOM_API uint32_t V_DicomGetTransferCount(VDicomAssociate *a, unsigned char id) {
    return a->GetTransferCount(id);
}
VDICOM_API const char *V_DicomGetTransfer(VDicomAssociate *a, unsigned char id, uint32_t index) {
    return a->GetTransfer(id, index);
}
VDICOM_API int V_DicomSetTransfer(VDicomAssociate *a, unsigned char id, uint32_t index, const char *uid) {
    return a->SetTransfer(id, index, uid);
}
VDICOM_API int V_DicomAddTransfer(VDicomAssociate *a, unsigned char id, const char *uid) {
    return a->AddTransfer(id, uid);
}
VDICOM_API int V_DicomDelTransfer(VDicomAssociate *a, unsigned char id, uint32_t index) {
    return a->DelTransfer(id, index);
}

VDICOM_API unsigned int V_DicomIsMaxLength(VDicomAssociate *a) { return a->IsMaxLength(); }
VDICOM_API uint32_t V_DicomGetMaxLength(VDicomAssociate *a) { return a->GetMaxLength(); }
VDICOM_API int V_DicomSetMaxLength(VDicomAssociate *a, unsigned int present, uint32_t length) {
    return a->SetMaxLength(present, length);
}
VDICOM_API unsigned int V_DicomIsImplementClass(VDicomAssociate *a) { return a->IsImplementClass(); }
VDICOM_API const char *V_DicomGetImplementClass(VDicomAssociate *a) { return a->GetImplementClass(); }
VDICOM_API int V_DicomSetImplementClass(VDicomAssociate *a, unsigned int present, const char *uid) {
    return a->SetImplementClass(present, uid);
}
VDICOM_API unsigned int V_DicomIsAsyncOperations(VDicomAssociate *a) { return a->IsAsyncOperations(); }
VDICOM_API unsigned short V_DicomGetInvokedOperations(VDicomAssociate *a) { return a->GetInvokedOperations(); }
VDICOM_API unsigned short V_DicomGetPerformedOperations(VDicomAssociate *a) {
    return a->GetPerformedOperations();
}
VDICOM_API int V_DicomSetAsyncOperations(VDicomAssociate *a, unsigned int present, unsigned short invoked,
                                         unsigned short performed) {
    return a->SetAsyncOperations(present, invoked, performed);
}
VDICOM_API unsigned int V_DicomIsImplementVersion(VDicomAssociate *a) { return a->IsImplementVersion(); }
VDICOM_API const char *V_DicomGetImplementVersion(VDicomAssociate *a) { return a->GetImplementVersion(); }
VDICOM_API int V_DicomSetImplementVersion(VDicomAssociate *a, unsigned int present, const char *name) {
    return a->SetImplementVersion(present, name);
}
VDICOM_API uint32_t V_DicomGetUserInfoCount(VDicomAssociate *a) { return a->GetUserInfoCount(); }
VDICOM_API unsigned char V_DicomGetTypeUserInfo(VDicomAssociate *a, uint32_t index) {
    return a->GetTypeUserInfo(index);
}
VDICOM_API unsigned short V_DicomGetLengthUserInfo(VDicomAssociate *a, uint32_t index) {
    return a->GetLengthUserInfo(index);
}
VDICOM_API const unsigned char *V_DicomGetDataUserInfo(VDicomAssociate *a, uint32_t index) {
    return a->GetDataUserInfo(index);
}
// Copies the data as V_DicomSetExtended does; the caller keeps its buffer.
VDICOM_API int V_DicomAddUserInfo(VDicomAssociate *a, unsigned char type, const void *data, unsigned short length) {
    return a->AddUserInfo(type, data, length);
}
VDICOM_API int V_DicomSetUserInfo(VDicomAssociate *a, uint32_t index, unsigned char type, const void *data,
                                  unsigned short length) {
    return a->SetUserInfo(index, type, data, length);
}
VDICOM_API int V_DicomDelUserInfo(VDicomAssociate *a, uint32_t index) { return a->DelUserInfo(index); }

}  // extern "C"
