// Transfer syntax change of a whole data set.
#include "vdicom/dataset.h"
#include "vdicom/image.h"

unsigned short VDicomDS::ChangeTransferSyntax(const char *, int32_t, uint32_t) {
    return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
}

VDICOM_API unsigned short V_DicomChangeTransferSyntax(VDicomDS *ds, const char *uid, int32_t quality, uint32_t flags) {
    if (!ds) return DICOM_RESULT_BAD_PARAMETER;
    return ds->ChangeTransferSyntax(uid, quality, flags);
}
