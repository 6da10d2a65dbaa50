// The flat C interface of directory record keys: thin wrappers over VDicomDS.
#include "vdicom/dataset.h"

extern "C" {

// Lets callers reach a set's directory record keys through plain functions with unmangled names,
// the set passed as the first argument. Each function hands its remaining arguments unchanged to
// the VDicomDS member it names and gives back that member's result, so no state is kept here and
// nothing is checked. The set pointer must therefore be valid on each call. C linkage leaves
// parameter types out of the symbol, so a changed signature still links with callers built against
// the old one.
VDICOM_API _DICOMELEMENT *V_DicomInsertKey(VDicomDS *ds, _DICOMELEMENT *parent, const char *type,
                                           unsigned int addModule) {
    return ds->InsertKey(parent, type, addModule);
}
VDICOM_API void V_DicomDeleteKey(VDicomDS *ds, _DICOMELEMENT *key) { ds->DeleteKey(key); }
VDICOM_API _DICOMELEMENT *V_DicomGetRootKey(VDicomDS *ds, _DICOMELEMENT *key) { return ds->GetRootKey(key); }
VDICOM_API _DICOMELEMENT *V_DicomGetParentKey(VDicomDS *ds, _DICOMELEMENT *key) { return ds->GetParentKey(key); }
VDICOM_API _DICOMELEMENT *V_DicomGetChildKey(VDicomDS *ds, _DICOMELEMENT *key) { return ds->GetChildKey(key); }
VDICOM_API _DICOMELEMENT *V_DicomGetFirstKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level) {
    return ds->GetFirstKey(key, level);
}
VDICOM_API _DICOMELEMENT *V_DicomGetLastKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level) {
    return ds->GetLastKey(key, level);
}
VDICOM_API _DICOMELEMENT *V_DicomGetPrevKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level) {
    return ds->GetPrevKey(key, level);
}
VDICOM_API _DICOMELEMENT *V_DicomGetNextKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level) {
    return ds->GetNextKey(key, level);
}
VDICOM_API _DICOMELEMENT *V_DicomFindFirstKey(VDicomDS *ds, _DICOMELEMENT *key, const char *type,
                                              unsigned int level) {
    return ds->FindFirstKey(key, type, level);
}
VDICOM_API _DICOMELEMENT *V_DicomFindLastKey(VDicomDS *ds, _DICOMELEMENT *key, const char *type,
                                             unsigned int level) {
    return ds->FindLastKey(key, type, level);
}
// Unlike V_DicomFindFirstKey this takes no type, so what the search matches can come only from the
// key or the set.
VDICOM_API _DICOMELEMENT *V_DicomFindNextKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level) {
    return ds->FindNextKey(key, level);
}
VDICOM_API _DICOMELEMENT *V_DicomFindPrevKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level) {
    return ds->FindPrevKey(key, level);
}
// The member's pointer is passed on as it is, with no copy made here.
VDICOM_API char *V_DicomGetValueKey(VDicomDS *ds, _DICOMELEMENT *key) { return ds->GetValueKey(key); }

}  // extern "C"
