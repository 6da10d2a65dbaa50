/* vdicom: DICOM digital signatures (PS3.15 Annex C, PS3.3 C.12.1.1.3):
   creating and verifying the items of the Digital Signatures Sequence
   (FFFA,FFFA) with their MAC Parameters Sequence (4FFE,0001) items, listing
   them, exporting the signer's certificate and removing them. The methods
   belong to VDicomDS (dataset.h); this header adds their constants and the
   C functions. */
#ifndef VDICOM_SIGNATURE_H
#define VDICOM_SIGNATURE_H

#include "vdicom/dataset.h"

/* MAC algorithm codes of CreateSignature and the MAC Algorithm (0400,0015)
   each stands for. A code above DICOM_MAC_SHA512 is taken as RIPEMD-160.
   SHA-1 and MD5 are kept for peers that know nothing newer. */
#define DICOM_MAC_RIPEMD160 0
#define DICOM_MAC_SHA1 1
#define DICOM_MAC_MD5 2
#define DICOM_MAC_SHA256 3
#define DICOM_MAC_SHA384 4
#define DICOM_MAC_SHA512 5

/* Security profiles (PS3.15 C.2 to C.4). The three RSA profiles accept RSA
   keys only; without a profile RSA, DSA and EC keys are accepted. Creator
   and Authorization add the attributes their profile names to the signed
   elements. */
#define DICOM_SIGNATURE_PROFILE_NONE 0
#define DICOM_SIGNATURE_PROFILE_BASE_RSA 1
#define DICOM_SIGNATURE_PROFILE_CREATOR_RSA 2
#define DICOM_SIGNATURE_PROFILE_AUTHORIZATION_RSA 3

/* Formats of SaveCertificate: DER, anything else PEM. */
#define DICOM_CERTIFICATE_PEM 0
#define DICOM_CERTIFICATE_DER 1

VDICOM_EXTERN_C_BEGIN

VDICOM_API unsigned short V_DicomCreateSignature(VDicomDS *ds, _DICOMELEMENT *level, const char *keyFile,
                                                 const char *certificateFile, const char *password,
                                                 _DICOMELEMENT **signature, const char *macTransferSyntax,
                                                 unsigned short macAlgorithm, const uint32_t *tags,
                                                 uint32_t tagCount, unsigned short profile,
                                                 unsigned short reserved);
VDICOM_API unsigned short V_DicomVerifySignature(VDicomDS *ds, _DICOMELEMENT *signature, unsigned short reserved);
VDICOM_API uint32_t V_DicomGetSignaturesCount(VDicomDS *ds, _DICOMELEMENT *level);
VDICOM_API _DICOMELEMENT *V_DicomGetSignature(VDicomDS *ds, _DICOMELEMENT *level, uint32_t index);
VDICOM_API _DICOMELEMENT *V_DicomFindSignature(VDicomDS *ds, const char *uid);
VDICOM_API char *V_DicomGetSignatureUID(VDicomDS *ds, _DICOMELEMENT *signature);
VDICOM_API _VALUEDATETIME *V_DicomGetSignatureDateTime(VDicomDS *ds, _DICOMELEMENT *signature);
VDICOM_API uint32_t V_DicomGetSignedElementsCount(VDicomDS *ds, _DICOMELEMENT *signature);
VDICOM_API _DICOMELEMENT *V_DicomGetSignedElement(VDicomDS *ds, _DICOMELEMENT *signature, uint32_t index);
VDICOM_API uint32_t V_DicomGetSignedTag(VDicomDS *ds, _DICOMELEMENT *signature, uint32_t index);
VDICOM_API char *V_DicomGetMacTransferSyntax(VDicomDS *ds, _DICOMELEMENT *signature);
VDICOM_API char *V_DicomGetMacAlgorithm(VDicomDS *ds, _DICOMELEMENT *signature);
VDICOM_API unsigned short V_DicomSaveCertificate(VDicomDS *ds, _DICOMELEMENT *signature, const char *file,
                                                 unsigned short format);
VDICOM_API uint32_t V_DicomGetSignerName(VDicomDS *ds, _DICOMELEMENT *signature, char *text, uint32_t size);
VDICOM_API unsigned short V_DicomVerifySignerCertificate(VDicomDS *ds, _DICOMELEMENT *signature,
                                                         const char *trustedFile);
VDICOM_API void V_DicomDeleteSignature(VDicomDS *ds, _DICOMELEMENT *signature);

/* The root of the UIDs the library makes (Digital Signature UIDs): digits
   and dots, at most 24 characters; null or empty: none (the default), when
   UIDs are derived from random UUIDs under 2.25 (PS3.5 B.2). Non-zero on
   success. Library-wide; not to be changed while signatures are made. */
VDICOM_API unsigned int V_DicomSetUIDRoot(const char *root);
VDICOM_API const char *V_DicomGetUIDRoot(void);

VDICOM_EXTERN_C_END

#endif
