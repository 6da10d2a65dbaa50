/*
 * Answers queries about the digital signatures held in a data set, exports and checks their
 * certificates, and removes them. Callers get a signature item by index or UID and pass it to the
 * other methods. Details of what was signed are read from the MAC parameters belonging to the
 * item, while the certificate methods begin with SignerCertificate. Deletion keeps the two
 * sequences consistent by dropping MAC parameters that no remaining signature beside them uses.
 */
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <new>

#include "signature/crypto.h"
#include "signature/signature_internal.h"

using namespace vdicom::detail;

namespace {

// The cast relies on link being the first member of an element, so that both share one address.
_DICOMELEMENT *E(_DICOMLINK *link) { return reinterpret_cast<_DICOMELEMENT *>(link); }

_DICOMELEMENT *SignedListOf(VDicomDS &ds, _DICOMELEMENT *signature) {
    _DICOMELEMENT *parameters = MacParametersOf(ds, signature);
    _DICOMELEMENT *list = parameters ? FindAtLevel(ds, parameters, kDataElementsSigned) : nullptr;
    return list && list->length != DICOM_UNDEFINED_LENGTH ? list : nullptr;
}

}  // namespace

// Counts direct children only; signatures nested in deeper items belong to their own level.
uint32_t VDicomDS::GetSignaturesCount(_DICOMELEMENT *level) {
    _DICOMELEMENT *sequence = FindAtLevel(*this, level, kDigitalSignaturesSequence);
    if (!sequence) return 0;
    uint32_t count = 0;
    for (_DICOMLINK *link = sequence->link.pFirstChild; link; link = link->pNext) ++count;
    return count;
}

_DICOMELEMENT *VDicomDS::GetSignature(_DICOMELEMENT *level, uint32_t index) {
    _DICOMELEMENT *sequence = FindAtLevel(*this, level, kDigitalSignaturesSequence);
    if (!sequence) return nullptr;
    // The index counts down as the list is walked: 0 returns the first item without a step, while
    // 2 in a list of two runs off the end and gives null.
    _DICOMLINK *link = sequence->link.pFirstChild;
    while (link && index--) link = link->pNext;
    return link ? E(link) : nullptr;
}

_DICOMELEMENT *VDicomDS::FindSignature(const char *uid) {
    if (!uid) return nullptr;
    // Searches the data set in traversal order and returns the first exact match, so a second item
    // with the same UID is not reached.
    for (_DICOMELEMENT *e = GetFirstElement(nullptr, 0, 1); e; e = GetNextElement(e, 0, 1)) {
        if (!IsSignatureItem(e)) continue;
        const char *own = StringOf(*this, e, kSignatureUID);
        if (own && std::strcmp(own, uid) == 0) return e;
    }
    return nullptr;
}

char *VDicomDS::GetSignatureUID(_DICOMELEMENT *signature) {
    return const_cast<char *>(StringOf(*this, signature, kSignatureUID));
}

_VALUEDATETIME *VDicomDS::GetSignatureDateTime(_DICOMELEMENT *signature) {
    if (!signature) return nullptr;
    _DICOMELEMENT *element = FindAtLevel(*this, signature, kSignatureDateTime);
    if (!element || element->length == DICOM_UNDEFINED_LENGTH || GetCountValue(element) == 0) return nullptr;
    return GetDateTimeValue(element, 0, 1);
}

uint32_t VDicomDS::GetSignedElementsCount(_DICOMELEMENT *signature) {
    if (!signature) return 0;
    _DICOMELEMENT *list = SignedListOf(*this, signature);
    return list ? GetCountValue(list) : 0;
}

uint32_t VDicomDS::GetSignedTag(_DICOMELEMENT *signature, uint32_t index) {
    // The count is 0 when there is no list, so this test also guarantees that the list below is
    // not null.
    if (!signature || index >= GetSignedElementsCount(signature)) return 0xFFFFFFFFu;
    const int32_t *value = GetLongValue(SignedListOf(*this, signature), index, 1);
    // Values are read as signed 32-bit numbers, and the cast restores the tag: 0xFFFAFFFA comes
    // back as -327686. 0xFFFFFFFF stands for no tag.
    return value ? static_cast<uint32_t>(*value) : 0xFFFFFFFFu;
}

_DICOMELEMENT *VDicomDS::GetSignedElement(_DICOMELEMENT *signature, uint32_t index) {
    uint32_t tag = GetSignedTag(signature, index);
    if (tag == 0xFFFFFFFFu || !IsSignatureItem(signature)) return nullptr;
    // Signed elements are looked up at the level the signature belongs to, not inside the
    // signature item. Null also results when the listed element is no longer there.
    return FindAtLevel(*this, LevelOfSignature(signature), tag);
}

char *VDicomDS::GetMacTransferSyntax(_DICOMELEMENT *signature) {
    if (!signature) return nullptr;
    return const_cast<char *>(StringOf(*this, MacParametersOf(*this, signature), kMacTransferSyntax));
}

char *VDicomDS::GetMacAlgorithm(_DICOMELEMENT *signature) {
    if (!signature) return nullptr;
    return const_cast<char *>(StringOf(*this, MacParametersOf(*this, signature), kMacAlgorithm));
}

unsigned short VDicomDS::SaveCertificate(_DICOMELEMENT *signature, const char *file, unsigned short format) {
    if (!signature || !file) return DICOM_RESULT_BAD_PARAMETER;
    try {
        CertificatePtr certificate;
        // The certificate is obtained before the file is opened, since opening for writing
        // truncates an existing file.
        if (uint16_t rc = SignerCertificate(*this, signature, &certificate)) return rc;
        BIO *bio = BIO_new(BIO_s_file());
        if (!bio) return DICOM_RESULT_NO_MEMORY;
        if (BIO_write_filename(bio, const_cast<char *>(file)) <= 0) {
            BIO_free(bio);
            ERR_clear_error();
            return DICOM_RESULT_WRITE_FAILED;
        }
        // Any format other than DICOM_CERTIFICATE_DER is written as PEM.
        int ok = format == DICOM_CERTIFICATE_DER ? i2d_X509_bio(bio, certificate.get())
                                                 : PEM_write_bio_X509(bio, certificate.get());
        // Output is buffered, so a write error may only show up at the flush; it turns an apparent
        // success into a failure.
        if (BIO_flush(bio) != 1) ok = 0;
        BIO_free(bio);
        ERR_clear_error();
        return ok == 1 ? DICOM_RESULT_SUCCESS : DICOM_RESULT_WRITE_FAILED;
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
}

// Returns the size needed with the terminator, or 0 on failure, and writes only if the buffer is
// large enough. For "CN=Test" the result is 8; with a size of 7 the text is left untouched. A null
// text just asks for the size.
uint32_t VDicomDS::GetSignerName(_DICOMELEMENT *signature, char *text, uint32_t size) {
    try {
        CertificatePtr certificate;
        if (!signature || SignerCertificate(*this, signature, &certificate)) return 0;
        BIO *bio = BIO_new(BIO_s_mem());
        if (!bio) return 0;
        uint32_t needed = 0;
        if (X509_NAME_print_ex(bio, X509_get_subject_name(certificate.get()), 0, XN_FLAG_RFC2253) >= 0) {
            char *data = nullptr;
            long length = BIO_get_mem_data(bio, &data);
            // The strict limit leaves room for the terminator in a 32-bit result.
            if (length >= 0 && length < 0xFFFFFFFF) {
                needed = static_cast<uint32_t>(length) + 1;
                if (text && size >= needed) {
                    // The memory BIO owns the data and does not terminate it, so it is copied
                    // before the BIO is freed and the zero is added by hand.
                    std::memcpy(text, data, static_cast<size_t>(length));
                    text[length] = 0;
                }
            }
        }
        BIO_free(bio);
        ERR_clear_error();
        return needed;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

unsigned short VDicomDS::VerifySignerCertificate(_DICOMELEMENT *signature, const char *trustedFile) {
    if (!signature || !trustedFile) return DICOM_RESULT_BAD_PARAMETER;
    try {
        CertificatePtr certificate;
        if (uint16_t rc = SignerCertificate(*this, signature, &certificate)) return rc;
        X509_STORE *store = X509_STORE_new();
        X509_STORE_CTX *context = X509_STORE_CTX_new();
        // At each stage rc already holds the code to return if the next step fails, so both
        // objects are released in one place below.
        uint16_t rc = DICOM_RESULT_NO_MEMORY;
        if (store && context) {
            rc = DICOM_RESULT_CERTIFICATE_FILE_UNUSABLE;
            if (X509_STORE_load_file(store, trustedFile) == 1) {
                rc = DICOM_RESULT_CERTIFICATE_NOT_TRUSTED;
                // No extra chain certificates are passed, so any intermediates must be in the
                // trusted file. Validity is checked at the current time, and an expired
                // certificate ends as not trusted.
                if (X509_STORE_CTX_init(context, store, certificate.get(), nullptr) == 1 &&
                    X509_verify_cert(context) == 1)
                    rc = DICOM_RESULT_SUCCESS;
            }
        }
        X509_STORE_CTX_free(context);
        X509_STORE_free(store);
        ERR_clear_error();
        return rc;
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
}

// Null removes every signature and MAC parameters sequence the traversal meets. Otherwise one
// signature goes, together with parameters it alone used.
void VDicomDS::DeleteSignature(_DICOMELEMENT *signature) {
    if (!signature) {
        _DICOMELEMENT *e = GetFirstElement(nullptr, 0, 1);
        while (e) {
            if (e->tag != kDigitalSignaturesSequence && e->tag != kMacParametersSequence) {
                e = GetNextElement(e, 0, 1);
                continue;
            }
            // Resume from the element before it in depth-first order.
            _DICOMELEMENT *before = GetPrevElement(e, 0, 1);
            // The element's own links cannot be followed once it is deleted, which is why its
            // predecessor was fetched first. Without a predecessor the walk starts again from the
            // beginning.
            DeleteElement(e);
            e = before ? GetNextElement(before, 0, 1) : GetFirstElement(nullptr, 0, 1);
        }
        return;
    }
    if (!ExistsElement(signature) || !IsSignatureItem(signature)) return;
    uint16_t id = 0;
    // Without a MAC ID nothing ties the signature to any parameters, so these are left alone.
    if (!ReadMacId(*this, signature, &id)) {
        DeleteElement(signature);
        return;
    }
    // The parent, the level and the parameters are all found through the signature, so they must
    // be fetched before it is deleted.
    _DICOMELEMENT *sequence = E(signature->link.pParent);
    _DICOMELEMENT *level = LevelOfSignature(signature);
    _DICOMELEMENT *parameters = FindAtLevel(*this, level, kMacParametersSequence);
    DeleteElement(signature);
    if (!parameters) return;
    // Signatures may share one MAC ID. With IDs 1, 1 and 2, deleting the first keeps the
    // parameters of 1; deleting the second as well removes them.
    bool stillUsed = false;
    for (_DICOMLINK *link = sequence->link.pFirstChild; link; link = link->pNext) {
        uint16_t other = 0;
        if (ReadMacId(*this, E(link), &other) && other == id) stillUsed = true;
    }
    if (stillUsed) return;
    if (!sequence->link.pFirstChild) DeleteElement(sequence);
    for (_DICOMLINK *link = parameters->link.pFirstChild; link;) {
        // Taken before the item may be deleted along with its link.
        _DICOMLINK *next = link->pNext;
        uint16_t other = 0;
        if (ReadMacId(*this, E(link), &other) && other == id) DeleteElement(E(link));
        link = next;
    }
    if (!parameters->link.pFirstChild) DeleteElement(parameters);
}
