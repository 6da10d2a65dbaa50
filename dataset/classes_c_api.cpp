// The flat C interface of IOD classes, command sets, conformance, value
// text and copies: thin wrappers over VDicomDS.
#include "vdicom/dataset.h"

extern "C" {

// None of the wrappers tests ds, so the caller must pass an existing set. An unknown classCode
// still resets the set and applies the flags.
VDICOM_API void V_DicomInitDS(VDicomDS *ds, uint32_t classCode, unsigned short flags) { ds->InitDS(classCode, flags); }
// Either output pointer may be null.
VDICOM_API void V_DicomGetInfoDS(VDicomDS *ds, uint32_t *classCode, unsigned short *flags) {
    ds->GetInfoDS(classCode, flags);
}
// A request of 0 selects the response form of the command.
VDICOM_API void V_DicomInitCS(VDicomDS *ds, unsigned short command, unsigned int request) {
    ds->InitCS(command, request);
}
// A request of 0 comes back both for a response and for a set with no command field.
VDICOM_API void V_DicomGetInfoCS(VDicomDS *ds, unsigned short *command, unsigned int *request) {
    ds->GetInfoCS(command, request);
}
// The result points to a record inside the set that the next call overwrites; callers must not
// free it. Null means that the module was refused or nothing could be listed.
VDICOM_API _DICOMMODULE *V_DicomInsertModule(VDicomDS *ds, uint32_t module, unsigned int optional) {
    return ds->InsertModule(module, optional);
}
VDICOM_API unsigned int V_DicomConformanceDS(VDicomDS *ds, V_DICOM_ELEMENT_CALLBACK callback, void *user) {
    return ds->ConformanceDS(callback, user);
}
VDICOM_API unsigned int V_DicomConformanceModulesDS(VDicomDS *ds, V_DICOM_ATTRIBUTE_CALLBACK callback,
                                                    void *user) {
    return ds->ConformanceModulesDS(callback, user);
}
VDICOM_API uint32_t V_DicomGetConvertValue(VDicomDS *ds, _DICOMELEMENT *element, char *text) {
    return ds->GetConvertValue(element, text);
}
VDICOM_API unsigned int V_DicomSetConvertValue(VDicomDS *ds, _DICOMELEMENT *element, const char *text,
                                               uint32_t count) {
    return ds->SetConvertValue(element, text, count);
}
VDICOM_API unsigned short V_DicomCopyDS(VDicomDS *ds, _DICOMELEMENT *destination, VDicomDS *source,
                                        _DICOMELEMENT *sourceElement) {
    return ds->CopyDS(destination, source, sourceElement);
}

}  // extern "C"
