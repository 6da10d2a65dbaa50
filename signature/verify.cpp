/*
 * Checks the signatures in a data set against its present contents. VerifyOne goes from the
 * signature item to its MAC parameters, takes the algorithm, encoding and tags from there, reads
 * the certificate and the signature value, and only then starts the digest; the first step that
 * fails gives the result. CertificateOfItem serves both this path and SignerCertificate.
 * VerifySignature runs VerifyOne on the given item or on those it meets in the set, and turns a
 * failed allocation into a result code.
 */
#include <strings.h>

#include <algorithm>
#include <new>
#include <vector>

#include "signature/crypto.h"
#include "signature/signature_internal.h"

namespace vdicom::detail {
namespace {

// The signer's certificate of a signature item (PS3.3 C.12.1.1.3: an X.509
// certificate in DER when the Certificate Type says X509_1993_SIG).
uint16_t CertificateOfItem(VDicomDS &ds, _DICOMELEMENT *item, bool checkType, CertificatePtr *certificate) {
    // A null item would make the searches below run at the top level.
    if (!item || !item->link.pFirstChild) return DICOM_RESULT_CERTIFICATE_UNUSABLE;
    if (checkType) {
        const char *type = StringOf(ds, item, kCertificateType);
        if (!type || strcasecmp(type, kCertificateTypeX509) != 0) return DICOM_RESULT_CERTIFICATE_UNUSABLE;
    }
    _DICOMELEMENT *element = FindAtLevel(ds, item, kCertificateOfSigner);
    // A length of 0 leaves nothing to parse, and an undefined one cannot size the buffer.
    if (!element || element->length == 0 || element->length == DICOM_UNDEFINED_LENGTH)
        return DICOM_RESULT_CERTIFICATE_UNUSABLE;
    std::vector<unsigned char> bytes(element->length);
    if (!ds.GetBinaryValue(element, bytes.data(), element->length)) return DICOM_RESULT_CERTIFICATE_UNUSABLE;
    // The DER structure alone, without the pad byte of an odd-length one.
    size_t length = DerLength(bytes.data(), bytes.size());
    *certificate = CertificateFromDer(bytes.data(), length);
    if (!*certificate) return DICOM_RESULT_CERTIFICATE_UNUSABLE;
    // The key is lent by the certificate: it is not freed here and lives only as long as the
    // certificate does.
    EVP_PKEY *key = X509_get0_pubkey(certificate->get());
    if (!key) return DICOM_RESULT_NO_MEMORY;
    if (KindOfKey(key) == KeyKind::Other) return DICOM_RESULT_CERTIFICATE_UNUSABLE;
    return DICOM_RESULT_SUCCESS;
}

uint16_t VerifyOne(VDicomDS &ds, _DICOMELEMENT *item) {
    if (!IsSignatureItem(item)) return DICOM_RESULT_BAD_PARAMETER;
    uint16_t id = 0;
    if (!ReadMacId(ds, item, &id)) return DICOM_RESULT_MAC_ID_MISSING;
    _DICOMELEMENT *parameters = MacParametersOf(ds, item);
    if (!parameters) return DICOM_RESULT_MAC_PARAMETERS_MISSING;
    const char *algorithmName = StringOf(ds, parameters, kMacAlgorithm);
    if (!algorithmName) return DICOM_RESULT_MAC_PARAMETERS_MISSING;
    const int algorithm = MacAlgorithmCode(algorithmName);
    if (algorithm < 0) return DICOM_RESULT_UNKNOWN_MAC_ALGORITHM;
    const char *syntax = StringOf(ds, parameters, kMacTransferSyntax);
    if (!syntax) return DICOM_RESULT_MAC_PARAMETERS_MISSING;
    SignedEncoding encoding;
    if (!EncodingOfMacSyntax(ds, syntax, &encoding)) return DICOM_RESULT_MAC_CONVERSION_FAILED;

    _DICOMELEMENT *level = LevelOfSignature(item);
    std::vector<uint32_t> tags;
    // Keeps an empty list apart from no list: an empty one adds no elements of the level to the
    // digest, while a missing one selects the whole level.
    bool listed = false;
    if (_DICOMELEMENT *signedList = FindAtLevel(ds, parameters, kDataElementsSigned)) {
        listed = true;
        const uint32_t count = signedList->length == DICOM_UNDEFINED_LENGTH ? 0 : ds.GetCountValue(signedList);
        const int32_t *values = count ? ds.GetLongValue(signedList, 0, count) : nullptr;
        if (count && !values) return DICOM_RESULT_MAC_PARAMETERS_MISSING;
        // The values come as signed numbers and turn unsigned here, before the sort: -196612
        // becomes 0xFFFCFFFC and goes to the end. With a count of 0 the range is empty.
        tags.assign(values, values + count);
        // PS3.3 C.12.1.1.3.1.1: the elements go into the MAC in ascending
        // order of their tags, whatever order the list gives.
        std::sort(tags.begin(), tags.end());
        tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    }
    // Without the list the signature covers the whole level (PS3.3
    // C.12.1.1.3.1.1).
    if (!listed) tags = SelectSignedTags(ds, level, nullptr, 0, DICOM_SIGNATURE_PROFILE_NONE);

    CertificatePtr certificate;
    if (uint16_t rc = CertificateOfItem(ds, item, true, &certificate)) return rc;
    _DICOMELEMENT *signatureElement = FindAtLevel(ds, item, kSignatureValue);
    if (!signatureElement || signatureElement->length == 0 || signatureElement->length == DICOM_UNDEFINED_LENGTH)
        return DICOM_RESULT_SIGNATURE_MISSING;
    std::vector<unsigned char> signature(signatureElement->length);
    if (!ds.GetBinaryValue(signatureElement, signature.data(), signatureElement->length))
        return DICOM_RESULT_SIGNATURE_MISSING;
    // Borrowed again, so the certificate has to stay in scope until Verify has returned.
    EVP_PKEY *key = X509_get0_pubkey(certificate.get());
    size_t length = signature.size();
    // DSA and ECDSA signatures are DER of any length; an odd one was padded
    // to even length.
    if (KindOfKey(key) != KeyKind::RSA) {
        size_t der = DerLength(signature.data(), signature.size());
        // A length of 0 means no DER structure was recognised; the stored length then stands.
        if (der) length = der;
    }

    MacStream mac;
    if (!mac.Begin(static_cast<unsigned short>(algorithm), key, false))
        return DICOM_RESULT_SIGNATURE_OPERATION_FAILED;
    uint32_t missing = 0;
    // Passing missing makes an absent listed element an error instead of a silent skip; the tag
    // stored there is not used further.
    if (uint16_t rc = FeedSignedElements(ds, level, item, tags, encoding, mac, &missing)) return rc;
    return mac.Verify(signature.data(), length);
}

}  // namespace

// Skips the Certificate Type test, so the certificate can be read whatever type the item states.
uint16_t SignerCertificate(VDicomDS &ds, _DICOMELEMENT *item, CertificatePtr *certificate) {
    return CertificateOfItem(ds, item, false, certificate);
}

}  // namespace vdicom::detail

unsigned short VDicomDS::VerifySignature(_DICOMELEMENT *signature, unsigned short) {
    using namespace vdicom::detail;
    try {
        if (signature) return VerifyOne(*this, signature);
        for (_DICOMELEMENT *e = GetFirstElement(nullptr, 0, 1); e; e = GetNextElement(e, 0, 1)) {
            if (e->tag != kDigitalSignaturesSequence) continue;
            for (_DICOMLINK *link = e->link.pFirstChild; link; link = link->pNext)
                if (uint16_t rc = VerifyOne(*this, reinterpret_cast<_DICOMELEMENT *>(link))) return rc;
        }
        return DICOM_RESULT_SUCCESS;
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
}
