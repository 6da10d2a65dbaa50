// What the signature code needs of OpenSSL: key and certificate files in
// their several containers, certificates kept in signature items, and a
// digest that signs or verifies the byte stream fed to it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dataset/write_output.h"
#include "vdicom/dataset.h"

namespace vdicom::detail {

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

enum class KeyKind { Other, RSA, DSA, EC };
KeyKind KindOfKey(const EVP_PKEY *key);

// DICOM_RESULT_ codes of the Part's table.
uint16_t LoadPrivateKey(const char *file, const char *password, KeyPtr *key);
uint16_t LoadCertificate(const char *file, const char *password, CertificatePtr *certificate);
// A DER certificate; null when the bytes are none.
CertificatePtr CertificateFromDer(const unsigned char *bytes, size_t length);
bool CertificateToDer(X509 *certificate, std::vector<unsigned char> *der);

// The length of the DER structure the bytes begin with (a DSA or ECDSA
// signature, a certificate), 0 when they begin with none or it would pass
// the end. Values padded to even length carry a byte after it.
size_t DerLength(const unsigned char *bytes, size_t length);

// MAC Algorithm (0400,0015) terms by code, and back (-1 for an unknown
// term; case is ignored).
const char *MacAlgorithmName(unsigned short code);
int MacAlgorithmCode(const char *name);

// A digest over the bytes fed to it, with the signature or verification of
// its value by the key at the end: RSA PKCS #1 v1.5 over the DigestInfo,
// DSA and ECDSA as DER. Through EVP_DigestSign and EVP_DigestVerify where
// the key's provider takes the digest; otherwise (DSA or ECDSA with MD5 or
// RIPEMD-160) the digest is made apart and its value signed as it is.
class MacStream final : public ByteSink {
public:
    MacStream() = default;
    ~MacStream();
    MacStream(const MacStream &) = delete;
    MacStream &operator=(const MacStream &) = delete;

    // False when the algorithm or the key cannot serve.
    bool Begin(unsigned short algorithm, EVP_PKEY *key, bool signing);
    bool Take(const unsigned char *bytes, uint32_t count) override;
    // DICOM_RESULT_SUCCESS, _SIGNATURE_OPERATION_FAILED or _NO_MEMORY.
    uint16_t Sign(std::vector<unsigned char> *signature);
    // DICOM_RESULT_SUCCESS, _SIGNATURE_MISMATCH or _SIGNATURE_OPERATION_FAILED.
    uint16_t Verify(const unsigned char *signature, size_t length);

private:
    uint16_t FinishRaw(unsigned char *digest, unsigned int *length);

    EVP_MD_CTX *m_context = nullptr;
    EVP_MD *m_digest = nullptr;
    EVP_PKEY *m_key = nullptr;
    bool m_raw = false;
    bool m_failed = false;
};

// The signer's certificate of a signature item, whatever its Certificate
// Type says.
uint16_t SignerCertificate(VDicomDS &ds, _DICOMELEMENT *item, CertificatePtr *certificate);

}  // namespace vdicom::detail
