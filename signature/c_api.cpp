/*
 * Plain C entry points over VDicomDS, each of which passes its arguments unchanged to the method
 * of the same purpose and returns that method's result, so parameter checks and error codes come
 * from the class.
 */
#include "vdicom/signature.h"

extern "C" {

// A null level means the root of the data set; otherwise level must be a sequence item of
// undefined length that belongs to ds. On success *signature points at the new item inside the
// data set's tree, so it is not a separate object to free; on failure it is null. The signature
// pointer may itself be null, and CreateSignature ignores reserved.
VDICOM_API unsigned short V_DicomCreateSignature(VDicomDS *ds, _DICOMELEMENT *level, const char *keyFile,
                                                 const char *certificateFile, const char *password,
                                                 _DICOMELEMENT **signature, const char *macTransferSyntax,
                                                 unsigned short macAlgorithm, const uint32_t *tags,
                                                 uint32_t tagCount, unsigned short profile,
                                                 unsigned short reserved) {
    return ds->CreateSignature(level, keyFile, certificateFile, password, signature, macTransferSyntax,
                               macAlgorithm, tags, tagCount, profile, reserved);
}
VDICOM_API unsigned short V_DicomVerifySignature(VDicomDS *ds, _DICOMELEMENT *signature, unsigned short reserved) {
    return ds->VerifySignature(signature, reserved);
}
VDICOM_API uint32_t V_DicomGetSignaturesCount(VDicomDS *ds, _DICOMELEMENT *level) {
    return ds->GetSignaturesCount(level);
}
VDICOM_API _DICOMELEMENT *V_DicomGetSignature(VDicomDS *ds, _DICOMELEMENT *level, uint32_t index) {
    return ds->GetSignature(level, index);
}
VDICOM_API _DICOMELEMENT *V_DicomFindSignature(VDicomDS *ds, const char *uid) { return ds->FindSignature(uid); }
VDICOM_API char *V_DicomGetSignatureUID(VDicomDS *ds, _DICOMELEMENT *signature) {
    return ds->GetSignatureUID(signature);
}
VDICOM_API _VALUEDATETIME *V_DicomGetSignatureDateTime(VDicomDS *ds, _DICOMELEMENT *signature) {
    return ds->GetSignatureDateTime(signature);
}
VDICOM_API uint32_t V_DicomGetSignedElementsCount(VDicomDS *ds, _DICOMELEMENT *signature) {
    return ds->GetSignedElementsCount(signature);
}
VDICOM_API _DICOMELEMENT *V_DicomGetSignedElement(VDicomDS *ds, _DICOMELEMENT *signature, uint32_t index) {
    return ds->GetSignedElement(signature, index);
}
VDICOM_API uint32_t V_DicomGetSignedTag(VDicomDS *ds, _DICOMELEMENT *signature, uint32_t index) {
    return ds->GetSignedTag(signature, index);
}
VDICOM_API char *V_DicomGetMacTransferSyntax(VDicomDS *ds, _DICOMELEMENT *signature) {
    return ds->GetMacTransferSyntax(signature);
}
VDICOM_API char *V_DicomGetMacAlgorithm(VDicomDS *ds, _DICOMELEMENT *signature) {
    return ds->GetMacAlgorithm(signature);
}
VDICOM_API unsigned short V_DicomSaveCertificate(VDicomDS *ds, _DICOMELEMENT *signature, const char *file,
                                                 unsigned short format) {
    return ds->SaveCertificate(signature, file, format);
}
VDICOM_API uint32_t V_DicomGetSignerName(VDicomDS *ds, _DICOMELEMENT *signature, char *text, uint32_t size) {
    return ds->GetSignerName(signature, text, size);
}
VDICOM_API unsigned short V_DicomVerifySignerCertificate(VDicomDS *ds, _DICOMELEMENT *signature,
                                                         const char *trustedFile) {
    return ds->VerifySignerCertificate(signature, trustedFile);
}
VDICOM_API void V_DicomDeleteSignature(VDicomDS *ds, _DICOMELEMENT *signature) { ds->DeleteSignature(signature); }
// No data set is needed because the root is one value for the whole process, used for UIDs made
// after the call. Null or an empty string clears it, and a malformed root returns 0 and leaves the
// earlier one in force.
VDICOM_API unsigned int V_DicomSetUIDRoot(const char *root) { return VDicomDS::SetUIDRoot(root); }
// Returns null while no root is set. Otherwise the pointer leads into the library's own buffer,
// whose text changes with the next successful V_DicomSetUIDRoot.
VDICOM_API const char *V_DicomGetUIDRoot(void) { return VDicomDS::GetUIDRoot(); }

}  // extern "C"
