/*
 * Loads keys and certificates by trying one container format after another on a single BIO,
 * rewinding it between attempts, and signs or verifies a byte stream. The loaders put their result
 * in the caller's pointer only on success and clear the errors that failed attempts leave in
 * OpenSSL's queue. A MacStream runs in a fixed order: Begin picks the digest and one of two modes,
 * Take feeds bytes, then a single Sign or Verify closes the digest. In raw mode the digest value
 * is computed first and handed to a separate key context.
 */
#include "signature/crypto.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <strings.h>

#include <cstring>
#include <mutex>

#include "vdicom/frame.h"

namespace vdicom::detail {
namespace {

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The pass phrase of PEM containers. Never a prompt on the terminal: a
// library has no business reading the user's keyboard.
int PassPhrase(char *buffer, int size, int, void *user) {
    // A password of exactly size bytes still fits, because the result is a count and no terminator
    // is written. A longer one gives 0 rather than a truncated pass phrase.
    const char *password = static_cast<const char *>(user);
    if (!password) return 0;
    size_t length = std::strlen(password);
    if (length > static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, password, length);
    return static_cast<int>(length);
}

// OpenSSL takes the callback argument as a plain void pointer, so const is dropped here;
// PassPhrase puts it back and only reads.
void *PasswordArgument(const char *password) { return const_cast<char *>(password); }

// Opens a file for reading: 0, or the code for a file that cannot be opened.
uint16_t OpenForReading(const char *file, uint16_t unusable, BioPtr *bio) {
    bio->reset(BIO_new(BIO_s_file()));
    if (!*bio) return DICOM_RESULT_NO_MEMORY;
    if (BIO_read_filename(bio->get(), file) <= 0) return unusable;
    return DICOM_RESULT_SUCCESS;
}

// BIO_reset on a file BIO returns 0 for success, unlike most other BIO types, which return 1. The
// comparison therefore holds only for BIOs made by OpenForReading.
bool Rewind(BIO *bio) {
    ERR_clear_error();
    return BIO_reset(bio) == 0;
}

// Reads DER PKCS #8, first as a plain key structure, then from the start again as an encrypted one
// that the password opens. The caller owns the key returned; the intermediate structures are freed
// here.
EVP_PKEY *KeyFromPkcs8(BIO *bio, const char *password) {
    if (!Rewind(bio)) return nullptr;
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO_bio(bio, nullptr);
    if (!info) {
        if (!Rewind(bio)) return nullptr;
        X509_SIG *encrypted = d2i_PKCS8_bio(bio, nullptr);
        if (!encrypted) return nullptr;
        info = PKCS8_decrypt(encrypted, password ? password : "", password ? static_cast<int>(std::strlen(password)) : 0);
        X509_SIG_free(encrypted);
        if (!info) return nullptr;
    }
    EVP_PKEY *key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
}

// The private key and the certificate of a PKCS #12 container; either out
// may be null.
bool ParsePkcs12(BIO *bio, const char *password, KeyPtr *key, CertificatePtr *certificate) {
    if (!Rewind(bio)) return false;
    PKCS12 *container = d2i_PKCS12_bio(bio, nullptr);
    if (!container) return false;
    EVP_PKEY *k = nullptr;
    X509 *c = nullptr;
    bool ok = PKCS12_parse(container, password, &k, &c, nullptr) == 1;
    PKCS12_free(container);
    // Both objects get owners before the result is looked at, so whatever PKCS12_parse handed out
    // is released on every return, including a part the caller did not ask for.
    KeyPtr ownedKey(k);
    CertificatePtr ownedCertificate(c);
    if (!ok) return false;
    if (key) {
        // A container that parses but lacks the requested part counts as a failure, so the loaders
        // can rely on true meaning that their pointer is filled.
        if (!ownedKey) return false;
        *key = std::move(ownedKey);
    }
    if (certificate) {
        if (!ownedCertificate) return false;
        *certificate = std::move(ownedCertificate);
    }
    return true;
}

// Takes ownership of the bundle and frees it. Null is accepted, so the result of a failed read can
// be passed straight in.
X509 *FirstOfPkcs7(PKCS7 *bundle) {
    if (!bundle) return nullptr;
    STACK_OF(X509) *certificates = nullptr;
    switch (OBJ_obj2nid(bundle->type)) {
        case NID_pkcs7_signed:
            certificates = bundle->d.sign ? bundle->d.sign->cert : nullptr;
            break;
        case NID_pkcs7_signedAndEnveloped:
            certificates = bundle->d.signed_and_enveloped ? bundle->d.signed_and_enveloped->cert : nullptr;
            break;
        default:
            break;
    }
    // The stack belongs to the bundle, which is freed next, so the certificate has to be
    // duplicated to outlive it.
    X509 *first = certificates && sk_X509_num(certificates) > 0 ? X509_dup(sk_X509_value(certificates, 0)) : nullptr;
    PKCS7_free(bundle);
    return first;
}

// A private library context with the legacy provider for digests that the
// default provider of an older OpenSSL lacks (RIPEMD-160 before 3.0.7). The
// process's own default context and configuration are left as they are.
OSSL_LIB_CTX *LegacyContext() {
    static OSSL_LIB_CTX *context = nullptr;
    static std::once_flag once;
    // One attempt is made per process. If it fails, context stays null and later calls get null
    // without another try; if it succeeds, the context is kept for the life of the process, as
    // digests fetched from it depend on it.
    std::call_once(once, [] {
        OSSL_LIB_CTX *made = OSSL_LIB_CTX_new();
        if (!made) return;
        // A context with an explicitly loaded provider no longer loads the default one by itself,
        // so both are named.
        if (!OSSL_PROVIDER_load(made, "default") || !OSSL_PROVIDER_load(made, "legacy")) {
            OSSL_LIB_CTX_free(made);
            ERR_clear_error();
            return;
        }
        context = made;
    });
    return context;
}

// Tries the process's default context first and the private one second. The flag tells Begin that
// the digest came from the private context, where a lookup by name in the default context would
// not find it. The caller owns the digest returned.
EVP_MD *FetchDigest(const char *name, bool *legacy) {
    *legacy = false;
    EVP_MD *digest = EVP_MD_fetch(nullptr, name, nullptr);
    if (digest) return digest;
    ERR_clear_error();
    OSSL_LIB_CTX *context = LegacyContext();
    if (!context) return nullptr;
    digest = EVP_MD_fetch(context, name, nullptr);
    if (!digest) ERR_clear_error();
    *legacy = digest != nullptr;
    return digest;
}

// The position is the algorithm code, so the order must not change: code 3 is SHA256, and
// MacAlgorithmCode finds 3 for "sha256".
constexpr const char *kMacNames[] = {"RIPEMD160", "SHA1", "MD5", "SHA256", "SHA384", "SHA512"};

}  // namespace

// RSA-PSS and Ed25519 keys have base ids of their own and so come out as Other, which both loaders
// refuse.
KeyKind KindOfKey(const EVP_PKEY *key) {
    if (!key) return KeyKind::Other;
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            return KeyKind::RSA;
        case EVP_PKEY_DSA:
            return KeyKind::DSA;
        case EVP_PKEY_EC:
            return KeyKind::EC;
        default:
            return KeyKind::Other;
    }
}

// The attempts run from PEM through the DER key forms to PKCS #12. Each one after the first needs
// a rewind, since a failed read leaves the position somewhere inside the file; KeyFromPkcs8 and
// ParsePkcs12 do their own.
uint16_t LoadPrivateKey(const char *file, const char *password, KeyPtr *key) {
    BioPtr bio;
    if (uint16_t rc = OpenForReading(file, DICOM_RESULT_PRIVATE_KEY_UNUSABLE, &bio)) return rc;
    KeyPtr found(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassPhrase, PasswordArgument(password)));
    if (!found && Rewind(bio.get())) found.reset(d2i_PrivateKey_bio(bio.get(), nullptr));
    if (!found) found.reset(KeyFromPkcs8(bio.get(), password));
    if (!found) ParsePkcs12(bio.get(), password, &found, nullptr);
    ERR_clear_error();
    if (!found || KindOfKey(found.get()) == KeyKind::Other) return DICOM_RESULT_PRIVATE_KEY_UNUSABLE;
    *key = std::move(found);
    return DICOM_RESULT_SUCCESS;
}

// Tries PEM, DER, PKCS #7 in either encoding, then PKCS #12. The password reaches only the last of
// these.
uint16_t LoadCertificate(const char *file, const char *password, CertificatePtr *certificate) {
    BioPtr bio;
    if (uint16_t rc = OpenForReading(file, DICOM_RESULT_CERTIFICATE_FILE_UNUSABLE, &bio)) return rc;
    CertificatePtr found(PEM_read_bio_X509(bio.get(), nullptr, PassPhrase, nullptr));
    if (!found && Rewind(bio.get())) found.reset(d2i_X509_bio(bio.get(), nullptr));
    if (!found && Rewind(bio.get())) {
        PKCS7 *bundle = PEM_read_bio_PKCS7(bio.get(), nullptr, PassPhrase, nullptr);
        if (!bundle && Rewind(bio.get())) bundle = d2i_PKCS7_bio(bio.get(), nullptr);
        found.reset(FirstOfPkcs7(bundle));
    }
    if (!found) ParsePkcs12(bio.get(), password, nullptr, &found);
    ERR_clear_error();
    if (!found) return DICOM_RESULT_CERTIFICATE_FILE_UNUSABLE;
    // The public key is borrowed from the certificate and must not be freed here.
    EVP_PKEY *publicKey = X509_get0_pubkey(found.get());
    if (!publicKey) return DICOM_RESULT_NO_MEMORY;
    if (KindOfKey(publicKey) == KeyKind::Other) return DICOM_RESULT_CERTIFICATE_FILE_UNUSABLE;
    *certificate = std::move(found);
    return DICOM_RESULT_SUCCESS;
}

CertificatePtr CertificateFromDer(const unsigned char *bytes, size_t length) {
    // The upper limit keeps the length positive in the cast below on platforms where long has 32
    // bits.
    if (!bytes || !length || length > 0x7FFFFFFF) return nullptr;
    // d2i_X509 advances the pointer it is given, hence the copy. It stops at the end of the
    // structure, so a padding byte after the certificate does no harm.
    const unsigned char *p = bytes;
    CertificatePtr certificate(d2i_X509(nullptr, &p, static_cast<long>(length)));
    if (!certificate) ERR_clear_error();
    return certificate;
}

bool CertificateToDer(X509 *certificate, std::vector<unsigned char> *der) {
    // The first call only measures. The second writes through p and moves it, so the buffer's
    // start is not what p holds afterwards.
    int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return false;
    der->resize(static_cast<size_t>(length));
    unsigned char *p = der->data();
    return i2d_X509(certificate, &p) == length;
}

// Short form: 30 06 gives 2 + 6 = 8. Long form: 30 82 01 0A has two length octets, so content is
// 0x010A = 266, header is 4 and the result is 270, provided that many bytes are there.
size_t DerLength(const unsigned char *bytes, size_t length) {
    if (length < 2 || bytes[0] != 0x30) return 0;
    size_t header = 2;
    size_t content = bytes[1];
    if (content & 0x80) {
        size_t octets = content & 0x7F;
        // Zero octets would be the indefinite form, which DER does not allow. The length test must
        // come before the loop, which reads the octets.
        if (octets == 0 || octets > 4 || length < 2 + octets) return 0;
        content = 0;
        for (size_t i = 0; i < octets; ++i) content = content << 8 | bytes[2 + i];
        header += octets;
    }
    return header + content <= length ? header + content : 0;
}

const char *MacAlgorithmName(unsigned short code) {
    // A code past the table, such as 6, gets the first name instead of null.
    return code < sizeof kMacNames / sizeof kMacNames[0] ? kMacNames[code] : kMacNames[0];
}

int MacAlgorithmCode(const char *name) {
    if (!name) return -1;
    for (size_t i = 0; i < sizeof kMacNames / sizeof kMacNames[0]; ++i)
        if (strcasecmp(name, kMacNames[i]) == 0) return static_cast<int>(i);
    return -1;
}

// The key is not freed, as it is only borrowed: the caller must keep it alive until Sign or Verify
// is done. Both calls accept null, so an object whose Begin failed or was not called can be
// destroyed.
MacStream::~MacStream() {
    EVP_MD_CTX_free(m_context);
    EVP_MD_free(m_digest);
}

bool MacStream::Begin(unsigned short algorithm, EVP_PKEY *key, bool signing) {
    m_key = key;
    m_context = EVP_MD_CTX_new();
    if (!m_context || !key) return false;
    const char *name = MacAlgorithmName(algorithm);
    bool legacy = false;
    m_digest = FetchDigest(name, &legacy);
    if (!m_digest) return false;
    // A digest from the private context goes straight to raw mode, because the init calls look the
    // name up in the default context.
    if (!legacy) {
        EVP_PKEY_CTX *keyContext = nullptr;
        int ok = signing ? EVP_DigestSignInit_ex(m_context, &keyContext, name, nullptr, nullptr, key, nullptr)
                         : EVP_DigestVerifyInit_ex(m_context, &keyContext, name, nullptr, nullptr, key, nullptr);
        // keyContext belongs to m_context and is not freed separately.
        if (ok == 1 && KindOfKey(key) == KeyKind::RSA) ok = EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING);
        if (ok == 1) return true;
        ERR_clear_error();
        // The failed init may have left the context partly set up; it is reset before the plain
        // digest uses it.
        EVP_MD_CTX_reset(m_context);
    }
    // DSA and ECDSA providers take only the SHA family for a digest they
    // make themselves; the signature of a value made apart is the same.
    m_raw = true;
    if (EVP_DigestInit_ex2(m_context, m_digest, nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

// A failure sticks in m_failed even if later calls succeed, so Sign and Verify refuse a stream
// with a gap in it.
bool MacStream::Take(const unsigned char *bytes, uint32_t count) {
    int ok = m_raw ? EVP_DigestUpdate(m_context, bytes, count)
                   : EVP_DigestSignUpdate(m_context, bytes, count);
    // EVP_DigestSignUpdate and EVP_DigestVerifyUpdate are one function for
    // a context set up by either init.
    if (ok != 1) m_failed = true;
    return ok == 1;
}

// Ends the digest, so it can run once per stream. The buffer must hold EVP_MAX_MD_SIZE bytes.
uint16_t MacStream::FinishRaw(unsigned char *digest, unsigned int *length) {
    if (EVP_DigestFinal_ex(m_context, digest, length) != 1) return DICOM_RESULT_SIGNATURE_OPERATION_FAILED;
    return DICOM_RESULT_SUCCESS;
}

namespace {

struct KeyContextFree {
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;

// A key context for a value digested apart; RSA needs the digest named for
// the DigestInfo around it (PKCS #1 v1.5), DSA and ECDSA sign the value.
KeyContextPtr RawContext(EVP_PKEY *key, EVP_MD *digest, bool signing) {
    KeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context) return nullptr;
    // The init has to come before the padding and digest settings, which apply to the operation it
    // starts.
    if ((signing ? EVP_PKEY_sign_init(context.get()) : EVP_PKEY_verify_init(context.get())) != 1) return nullptr;
    if (KindOfKey(key) == KeyKind::RSA &&
        (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
         EVP_PKEY_CTX_set_signature_md(context.get(), digest) != 1))
        return nullptr;
    return context;
}

}  // namespace

uint16_t MacStream::Sign(std::vector<unsigned char> *signature) {
    if (m_failed) return DICOM_RESULT_SIGNATURE_OPERATION_FAILED;
    try {
        size_t length = 0;
        if (!m_raw) {
            if (EVP_DigestSignFinal(m_context, nullptr, &length) != 1) throw 0;
            signature->resize(length);
            if (EVP_DigestSignFinal(m_context, signature->data(), &length) != 1) throw 0;
            // The size asked for first is an upper bound. A DER signature varies with its
            // integers: for a P-256 key the bound is 72 bytes and the result is often 70 or 71, so
            // the vector is cut to the real length.
            signature->resize(length);
            return DICOM_RESULT_SUCCESS;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        // The throws of 0 lead to one handler that clears the error queue; a failed resize goes to
        // the other and reports lack of memory.
        if (FinishRaw(digest, &digestLength)) throw 0;
        KeyContextPtr context = RawContext(m_key, m_digest, true);
        if (!context || EVP_PKEY_sign(context.get(), nullptr, &length, digest, digestLength) != 1) throw 0;
        signature->resize(length);
        if (EVP_PKEY_sign(context.get(), signature->data(), &length, digest, digestLength) != 1) throw 0;
        signature->resize(length);
        return DICOM_RESULT_SUCCESS;
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    } catch (int) {
        ERR_clear_error();
        return DICOM_RESULT_SIGNATURE_OPERATION_FAILED;
    }
}

uint16_t MacStream::Verify(const unsigned char *signature, size_t length) {
    if (m_failed) return DICOM_RESULT_SIGNATURE_OPERATION_FAILED;
    int answer;
    if (!m_raw) {
        answer = EVP_DigestVerifyFinal(m_context, signature, length);
    } else {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (FinishRaw(digest, &digestLength)) return DICOM_RESULT_SIGNATURE_OPERATION_FAILED;
        KeyContextPtr context = RawContext(m_key, m_digest, false);
        answer = context ? EVP_PKEY_verify(context.get(), signature, length, digest, digestLength) : -1;
    }
    ERR_clear_error();
    if (answer == 1) return DICOM_RESULT_SUCCESS;
    // Zero means the check ran and the signature does not match; a negative answer, also used when
    // no key context could be made, means it could not be carried out.
    return answer == 0 ? DICOM_RESULT_SIGNATURE_MISMATCH : DICOM_RESULT_SIGNATURE_OPERATION_FAILED;
}

}  // namespace vdicom::detail
