// The flat C interface of data sets: thin wrappers over VDicomDS.
#include <new>

#include "dataset/internals.h"
#include "foundation/alloc.h"
#include "vdicom/dataset.h"

extern "C" {

// Gives C callers a data set as a pointer, with each operation forwarded unchanged to the member
// function of VDicomDS. Only creation and release do work of their own: the storage comes from
// vdicom::Allocate and the object is constructed inside it. A set made here therefore has to end
// in V_DicomFreeDS, not in delete, which would pass the block to the wrong allocator.
// V_DicomFreeDS accepts null; the other functions need a live set.
VDICOM_API VDicomDS *V_DicomCreateDS(const char *tempDirectory) {
    // The memory is obtained apart from the construction, so running out of it ends in a null
    // return before any constructor has run.
    void *block = vdicom::Allocate(1, sizeof(VDicomDS));
    if (!block) return nullptr;
    auto *ds = new (block) VDicomDS(tempDirectory);
    // A set without its extension block could not record what loading needs.
    if (!vdicom::detail::DataSetAccess::Extension(*ds)) {
        // The constructor has already run, so the full release is needed; giving back the block
        // alone would skip the destructor.
        V_DicomFreeDS(ds);
        return nullptr;
    }
    return ds;
}

VDICOM_API void V_DicomFreeDS(VDicomDS *ds) {
    if (!ds) return;
    // The destructor must come first, since Release only takes back the memory the object lives
    // in.
    ds->~VDicomDS();
    vdicom::Release(ds);
}

VDICOM_API _DICOMELEMENT *V_DicomGetRootElement(VDicomDS *ds, _DICOMELEMENT *element) {
    return ds->GetRootElement(element);
}
VDICOM_API _DICOMELEMENT *V_DicomGetParentElement(VDicomDS *ds, _DICOMELEMENT *element) {
    return ds->GetParentElement(element);
}
VDICOM_API _DICOMELEMENT *V_DicomGetChildElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int includeVolatile) {
    return ds->GetChildElement(element, includeVolatile);
}
VDICOM_API _DICOMELEMENT *V_DicomGetFirstElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level,
                                                 unsigned int includeVolatile) {
    return ds->GetFirstElement(element, level, includeVolatile);
}
VDICOM_API _DICOMELEMENT *V_DicomGetLastElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level,
                                                unsigned int includeVolatile) {
    return ds->GetLastElement(element, level, includeVolatile);
}
VDICOM_API _DICOMELEMENT *V_DicomGetPrevElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level,
                                                unsigned int includeVolatile) {
    return ds->GetPrevElement(element, level, includeVolatile);
}
VDICOM_API _DICOMELEMENT *V_DicomGetNextElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level,
                                                unsigned int includeVolatile) {
    return ds->GetNextElement(element, level, includeVolatile);
}
// The level check happens inside GetLevelElement, which reports a foreign
// element like every other operation.
VDICOM_API uint32_t V_DicomGetLevelElement(VDicomDS *ds, _DICOMELEMENT *element) {
    return ds->GetLevelElement(element);
}
VDICOM_API unsigned int V_DicomExistsElement(VDicomDS *ds, _DICOMELEMENT *element) {
    return ds->ExistsElement(element);
}
VDICOM_API unsigned int V_DicomIsVolatileElement(VDicomDS *ds, _DICOMELEMENT *element) {
    return ds->IsVolatileElement(element);
}

VDICOM_API _DICOMELEMENT *V_DicomFindFirstElement(VDicomDS *ds, _DICOMELEMENT *element, uint32_t tag,
                                                  unsigned int level) {
    return ds->FindFirstElement(element, tag, level);
}
VDICOM_API _DICOMELEMENT *V_DicomFindLastElement(VDicomDS *ds, _DICOMELEMENT *element, uint32_t tag,
                                                 unsigned int level) {
    return ds->FindLastElement(element, tag, level);
}
// Takes no tag, unlike the first and last searches, so what to look for has to follow from the set
// and the element passed in.
VDICOM_API _DICOMELEMENT *V_DicomFindPrevElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level) {
    return ds->FindPrevElement(element, level);
}
VDICOM_API _DICOMELEMENT *V_DicomFindNextElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level) {
    return ds->FindNextElement(element, level);
}

// With child 1 the new element goes below neighbour; a null neighbour with child 0 addresses the
// top level. Passing a sequence, 1, the item tag, 0, 1 and DICOM_APPEND adds an item at the end of
// that sequence.
VDICOM_API _DICOMELEMENT *V_DicomInsertElement(VDicomDS *ds, _DICOMELEMENT *neighbour, unsigned int child,
                                               uint32_t tag, unsigned short vr, unsigned int sequence,
                                               uint32_t index) {
    return ds->InsertElement(neighbour, child, tag, vr, sequence, index);
}
VDICOM_API _DICOMELEMENT *V_DicomDeleteElement(VDicomDS *ds, _DICOMELEMENT *element) {
    return ds->DeleteElement(element);
}
// The set object itself stays allocated and still needs V_DicomFreeDS.
VDICOM_API void V_DicomResetDS(VDicomDS *ds) { ds->ResetDS(); }
VDICOM_API void V_DicomSetDebugDS(VDicomDS *ds, V_DICOM_ELEMENT_CALLBACK callback, void *user) {
    ds->SetDebugDS(callback, user);
}

VDICOM_API _DICOMMODULE *V_DicomFindModule(VDicomDS *ds, uint32_t module) { return ds->FindModule(module); }
// Takes a position where V_DicomFindModule takes a module identifier; both are uint32_t, so the
// compiler does not notice a mix-up.
VDICOM_API _DICOMMODULE *V_DicomFindIndexModule(VDicomDS *ds, uint32_t index) { return ds->FindIndexModule(index); }
VDICOM_API uint32_t V_DicomGetCountModule(VDicomDS *ds) { return ds->GetCountModule(); }
VDICOM_API void V_DicomDeleteModule(VDicomDS *ds, uint32_t module) { ds->DeleteModule(module); }

// The caller provides the buffer, with room for count bytes. A zero result means that the value
// could not be read.
VDICOM_API unsigned int V_DicomGetBinaryValue(VDicomDS *ds, _DICOMELEMENT *element, void *buffer, uint32_t count) {
    return ds->GetBinaryValue(element, buffer, count);
}
// The count is in bytes whatever the value representation: 4 for one UL number, and 4 for the text
// "SRT " with its padding space.
VDICOM_API unsigned int V_DicomSetBinaryValue(VDicomDS *ds, _DICOMELEMENT *element, const void *buffer,
                                              uint32_t count) {
    return ds->SetBinaryValue(element, buffer, count);
}
VDICOM_API void V_DicomFreeValue(VDicomDS *ds, _DICOMELEMENT *element) { ds->FreeValue(element); }

}  // extern "C"
