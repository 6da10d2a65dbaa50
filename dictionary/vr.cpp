// The library-wide table of value representations.
#include "dictionary/flat_list.h"
#include "foundation/no_destroy.h"
#include "vdicom/dictionary.h"

namespace {

using vdicom::detail::AsRecord;

// Owns the records, and each record owns its name copy. There is no index beside it: Find walks
// this list, so nothing else has to be kept in step when records come and go.
vdicom::NoDestroy<VDicomTreeEx> g_vrList;

// One row of the built-in table. Default turns it into a list record, copying the name, so the
// list does not point into this table.
struct DefaultVR {
    // Exactly two characters are used; Default packs them into the 16-bit code that Find compares.
    const char *code;
    const char *name;
    // Read together with restriction: a maximum for MAXIMUM rows, the exact size for FIXED rows,
    // and 0 where no length applies. The large values are rounded to the unit: 0xFFFFFFFC for OF
    // is the highest 32-bit multiple of 4, and 0xFFFFFFF8 for OD the highest multiple of 8.
    uint32_t length;
    unsigned short restriction;
    // Bytes per single value, used as a divisor when values are counted, so even SQ carries 1
    // rather than 0.
    unsigned short unitSize;
};

// The high byte holds the kind and the low byte the length rule, so the two parts combine with a
// plain OR: 0x0200 | 0x0001 gives 0x0201.
constexpr unsigned short kStringMax = DICOM_VR_KIND_STRING | DICOM_VR_LENGTH_MAXIMUM;   // 0x0201
// The fixed-length rule is 0 in the low byte, so it can't be tested with a bit mask; compare the
// whole low byte instead.
constexpr unsigned short kStringFixed = DICOM_VR_KIND_STRING | DICOM_VR_LENGTH_FIXED;   // 0x0200
constexpr unsigned short kBinaryFixed = DICOM_VR_KIND_BINARY | DICOM_VR_LENGTH_FIXED;   // 0x0100
constexpr unsigned short kBinaryAny = DICOM_VR_KIND_BINARY | DICOM_VR_LENGTH_ANY;       // 0x0103
constexpr unsigned short kBinaryMax = DICOM_VR_KIND_BINARY | DICOM_VR_LENGTH_MAXIMUM;   // 0x0101
constexpr unsigned short kPersonName = DICOM_VR_KIND_STRING | DICOM_VR_LENGTH_PER_GROUP; // 0x0202
constexpr unsigned short kTextMax = DICOM_VR_KIND_TEXT | DICOM_VR_LENGTH_MAXIMUM;       // 0x0401
// Here the kind is the zero part: 0x0004 is the length rule alone, and a test for string, binary
// or text kind finds nothing.
constexpr unsigned short kSequence = DICOM_VR_KIND_NONE | DICOM_VR_LENGTH_NOT_APPLICABLE; // 0x0004

// The classic 27 rows in their historical order, then the VRs that later
// editions of the standard added, so files of current equipment type their
// elements correctly.
constexpr DefaultVR kDefaults[] = {
    {"AE", "Application Entity", 16, kStringMax, 1},
    {"AS", "Age String", 4, kStringFixed, 1},
    {"AT", "Attribute Tag", 4, kBinaryFixed, 4},
    {"CS", "Code String", 16, kStringMax, 1},
    {"DA", "Date", 8, kStringFixed, 1},
    {"DS", "Decimal String", 16, kStringMax, 1},
    {"DT", "Date Time", 26, kStringMax, 1},
    {"FD", "Floating Point Double", 8, kBinaryFixed, 8},
    {"FL", "Floating Point Single", 4, kBinaryFixed, 4},
    {"IS", "Integer String", 12, kStringMax, 1},
    {"LO", "Long String", 64, kStringMax, 1},
    {"LT", "Long Text", 10240, kTextMax, 1},
    {"OB", "Other Byte String", 0, kBinaryAny, 1},
    {"OW", "Other Word String", 0, kBinaryAny, 2},
    {"PN", "Person Name", 64, kPersonName, 1},
    {"SH", "Short String", 16, kStringMax, 1},
    {"SL", "Signed Long", 4, kBinaryFixed, 4},
    {"SQ", "Sequence of Items", 0, kSequence, 1},
    {"SS", "Signed Short", 2, kBinaryFixed, 2},
    {"ST", "Short Text", 1024, kTextMax, 1},
    {"TM", "Time", 16, kStringMax, 1},
    {"UI", "Unique Identifier", 64, kStringMax, 1},
    {"UL", "Unsigned Long", 4, kBinaryFixed, 4},
    {"UN", "Unknown", 0, kBinaryAny, 1},
    {"US", "Unsigned Short", 2, kBinaryFixed, 2},
    {"UT", "Unlimited Text", 0xFFFFFFFEu, kTextMax, 1},
    {"OF", "Other Float String", 0xFFFFFFFCu, kBinaryMax, 4},
    // Later editions.
    {"OD", "Other Double String", 0xFFFFFFF8u, kBinaryMax, 8},
    {"OL", "Other Long String", 0xFFFFFFFCu, kBinaryMax, 4},
    {"OV", "Other 64-bit Very Long String", 0xFFFFFFF8u, kBinaryMax, 8},
    {"SV", "Signed 64-bit Very Long", 8, kBinaryFixed, 8},
    {"UV", "Unsigned 64-bit Very Long", 8, kBinaryFixed, 8},
    {"UC", "Unlimited Characters", 0xFFFFFFFEu, kStringMax, 1},
    {"UR", "Universal Resource Identifier or Universal Resource Locator", 0xFFFFFFFEu, kTextMax, 1},
};

}  // namespace

// Empties the list first, so calling it twice does not double the rows, but records added or
// renamed by the caller are lost. Pointers to earlier records are invalid afterwards.
void VDicomVR::Default() {
    Reset();
    for (const DefaultVR &row : kDefaults)
        Insert(DICOM_VR_CODE(row.code[0], row.code[1]), row.name, row.length, row.restriction, row.unitSize);
}

// Deletes from the head until GetFirst answers null. Asking for the head each time avoids reading
// the link of a record that has just been deleted.
void VDicomVR::Reset() {
    while (_DICOMVR *vr = GetFirst()) Delete(vr);
}

// Appends a record and returns it, or null when the arguments are refused or memory runs out. The
// code is not checked for duplicates: a second record with the same code is stored, but Find
// answers the first one until that is deleted.
_DICOMVR *VDicomVR::Insert(unsigned short code, const char *name, uint32_t length, unsigned short restriction,
                           unsigned short unitSize) {
    // Counting binary values divides by the unit size: a zero would make
    // every value of that VR uncountable.
    if (!name || unitSize == 0) return nullptr;
    // Copied before the record is appended, so running out of memory here leaves the list
    // untouched.
    char *copy = vdicom::detail::CopyDictionaryText(name);
    if (!copy) return nullptr;
    auto *vr = vdicom::detail::AppendRecord<_DICOMVR>(g_vrList.get());
    if (!vr) {
        // The copy has no owner yet, so it is released here; otherwise it would leak.
        vdicom::detail::FreeDictionaryText(copy);
        return nullptr;
    }
    vr->code = code;
    vr->name = copy;
    vr->length = length;
    vr->restriction = restriction;
    vr->unitSize = unitSize;
    return vr;
}

// The name goes first, because its only pointer is inside the record that DeleteRecord then
// removes. The result is passed through from DeleteRecord, and vr must not be used after the call.
_DICOMVR *VDicomVR::Delete(_DICOMVR *vr) {
    if (!vr) return nullptr;
    vdicom::detail::FreeDictionaryText(vr->name);
    return vdicom::detail::DeleteRecord(g_vrList.get(), vr);
}

_DICOMVR *VDicomVR::GetFirst() { return AsRecord<_DICOMVR>(g_vrList->GetFirst(nullptr, 1)); }
_DICOMVR *VDicomVR::GetLast() { return AsRecord<_DICOMVR>(g_vrList->GetLast(nullptr, 1)); }
_DICOMVR *VDicomVR::GetPrev(_DICOMVR *vr) { return vr ? AsRecord<_DICOMVR>(vr->link.pPrev) : nullptr; }
_DICOMVR *VDicomVR::GetNext(_DICOMVR *vr) { return vr ? AsRecord<_DICOMVR>(vr->link.pNext) : nullptr; }
uint32_t VDicomVR::GetCount() { return g_vrList->GetCount(nullptr, 1); }
// Looks for the address of the record's link in the list rather than for its code, so a copy of a
// record does not count as existing.
unsigned int VDicomVR::Exists(_DICOMVR *vr) { return vr ? g_vrList->Exists(&vr->link) : 0; }

// Linear search in list order, comparing the packed code. After Default the list holds at most 34
// records, so a walk is short. Unknown codes give null.
_DICOMVR *VDicomVR::Find(unsigned short code) {
    for (_DICOMVR *vr = GetFirst(); vr; vr = GetNext(vr))
        if (vr->code == code) return vr;
    return nullptr;
}

_DICOMVR *VDicomVR::FindIndex(uint32_t index) { return AsRecord<_DICOMVR>(g_vrList->FindIndex(nullptr, 1, index)); }

// Replaces the name of this one record. Code, length and unit size stay, so Find and GetUnitSize
// answer as before.
unsigned int VDicomVR::SetName(_DICOMVR *vr, const char *name) {
    if (!vr) return 0;
    return vdicom::detail::ReplaceText(vr->name, name);
}

// Bytes per value for a code, meant as a divisor. An unknown code answers 1, so its data counts as
// single bytes: 8 bytes of FL are 8 / 4 = 2 values, while 8 bytes of an unknown code are 8.
unsigned short VDicomVR::GetUnitSize(unsigned short code) {
    _DICOMVR *vr = Find(code);
    return vr ? vr->unitSize : 1;
}

extern "C" {
// Plain C entry points: arguments and results pass through unchanged, so the null checks are those
// in the VDicomVR methods.
VDICOM_API void V_DicomDefaultVR(void) { VDicomVR::Default(); }
VDICOM_API void V_DicomResetVR(void) { VDicomVR::Reset(); }
VDICOM_API _DICOMVR *V_DicomInsertVR(unsigned short code, const char *name, uint32_t length,
                                     unsigned short restriction, unsigned short unitSize) {
    return VDicomVR::Insert(code, name, length, restriction, unitSize);
}
VDICOM_API _DICOMVR *V_DicomDeleteVR(_DICOMVR *vr) { return VDicomVR::Delete(vr); }
VDICOM_API _DICOMVR *V_DicomGetFirstVR(void) { return VDicomVR::GetFirst(); }
VDICOM_API _DICOMVR *V_DicomGetLastVR(void) { return VDicomVR::GetLast(); }
VDICOM_API _DICOMVR *V_DicomGetPrevVR(_DICOMVR *vr) { return VDicomVR::GetPrev(vr); }
VDICOM_API _DICOMVR *V_DicomGetNextVR(_DICOMVR *vr) { return VDicomVR::GetNext(vr); }
VDICOM_API uint32_t V_DicomGetCountVR(void) { return VDicomVR::GetCount(); }
VDICOM_API unsigned int V_DicomExistsVR(_DICOMVR *vr) { return VDicomVR::Exists(vr); }
VDICOM_API _DICOMVR *V_DicomFindVR(unsigned short code) { return VDicomVR::Find(code); }
VDICOM_API _DICOMVR *V_DicomFindIndexVR(uint32_t index) { return VDicomVR::FindIndex(index); }
VDICOM_API unsigned int V_DicomSetNameVR(_DICOMVR *vr, const char *name) { return VDicomVR::SetName(vr, name); }
}
