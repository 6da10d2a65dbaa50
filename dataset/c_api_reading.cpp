// The flat C interface of reading: thin wrappers over VDicomDS.
#include "vdicom/dataset.h"

extern "C" {

// Lets C callers load a set from a file or from memory and reach its preamble and header lengths,
// by forwarding each call to a live VDicomDS.
VDICOM_API unsigned short V_DicomLoadDS(VDicomDS *ds, const char *fileName, unsigned short flags) {
    return ds->LoadDS(fileName, flags);
}
VDICOM_API unsigned short V_DicomLoadDSMemory(VDicomDS *ds, unsigned char *buffer, uint32_t size,
                                              unsigned short flags) {
    return ds->LoadDSMemory(buffer, size, flags);
}
// The buffer belongs to the caller and needs room for length bytes; a DICOM preamble has 128.
VDICOM_API void V_DicomGetPreamble(VDicomDS *ds, char *buffer, unsigned short length) {
    ds->GetPreamble(buffer, length);
}
VDICOM_API void V_DicomSetPreamble(VDicomDS *ds, const char *buffer, unsigned short length) {
    ds->SetPreamble(buffer, length);
}
VDICOM_API uint32_t V_DicomGetHeaderLength(VDicomDS *ds, _DICOMELEMENT *element) {
    return ds->GetHeaderLength(element);
}

}  // extern "C"
