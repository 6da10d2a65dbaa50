// What a TLS object tells about itself and its running link, and the
// cipher preference table kept for the application.
#include <cstring>

#include "net/net_core.h"
#include "net/tls.h"

using vdicom::detail::Tls;
using vdicom::detail::TlsState;

namespace {

// The two DES suites of the preference table, by the names OpenSSL gave them.
constexpr const char *kDesCbc3 = "EDH-RSA-DES-CBC3-SHA";
constexpr const char *kDesCbc = "EDH-RSA-DES-CBC-SHA";

// AnswersOf fills the fields by position, so their order has to match its initialisers.
struct SuiteAnswers {
    uint32_t encryption, authentication, integrity, keyExchange, keyLength;
};

// Only the two DES suites have answers; any other value, DICOM_TLS_SUITE_NONE included, gives 0 in
// every field. The 168 bits of triple DES are three keys of 56.
SuiteAnswers AnswersOf(_V_CIPHERSUITE suite) {
    switch (suite) {
    case DICOM_TLS_SUITE_EDH_RSA_DES_CBC_SHA:
        return {DICOM_TLS_ALG_DES, DICOM_TLS_ALG_RSA, DICOM_TLS_ALG_SHA, DICOM_TLS_ALG_EDH, 56};
    case DICOM_TLS_SUITE_EDH_RSA_DES_CBC3_SHA:
        return {DICOM_TLS_ALG_3DES, DICOM_TLS_ALG_RSA, DICOM_TLS_ALG_SHA, DICOM_TLS_ALG_EDH, 168};
    default:
        return {0, 0, 0, 0, 0};
    }
}

bool TlsMode(const VDicomNet &net) { return Tls::Mode(net) == SECURE_MODE_TLS; }

}  // namespace

// Tells the suite in use by comparing OpenSSL's name with the two known ones. A link on any other
// suite gives DICOM_TLS_SUITE_NONE, the same as no link at all; GetCipherNameTLS returns the
// actual name.
_V_CIPHERSUITE VDicomNet::GetCiphersuiteTLS() {
    if (!TlsMode(*this)) return NET_ERROR_WRONG_MODE;
    SSL *ssl = Tls::Connection(*this);
    const char *name = ssl ? SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)) : nullptr;
    if (!name) return DICOM_TLS_SUITE_NONE;
    if (!std::strcmp(name, kDesCbc3)) return DICOM_TLS_SUITE_EDH_RSA_DES_CBC3_SHA;
    if (!std::strcmp(name, kDesCbc)) return DICOM_TLS_SUITE_EDH_RSA_DES_CBC_SHA;
    return DICOM_TLS_SUITE_NONE;
}

_V_CIPHERSUITE VDicomNet::GetCipherFromIndexTLS(unsigned int index) {
    if (!TlsMode(*this)) return NET_ERROR_WRONG_MODE;
    if (index >= DICOM_TLS_CIPHER_TABLE_SIZE) return DICOM_RESULT_BAD_PARAMETER;
    // A query uses Existing and falls back to a default when there is no state. The setters go
    // through State instead and treat null as out of memory.
    TlsState *state = Tls::Existing(*this);
    return state ? state->ciphers[index] : DICOM_TLS_SUITE_NONE;
}

int VDicomNet::SetCipherToIndexTLS(unsigned int index, _V_CIPHERSUITE suite) {
    if (!TlsMode(*this)) return NET_ERROR_WRONG_MODE;
    // Both ends of the suite range are allowed, from DICOM_TLS_SUITE_RESERVED to the triple DES
    // suite. The index must be below the table size.
    if (index >= DICOM_TLS_CIPHER_TABLE_SIZE || suite < DICOM_TLS_SUITE_RESERVED ||
        suite > DICOM_TLS_SUITE_EDH_RSA_DES_CBC3_SHA)
        return DICOM_RESULT_BAD_PARAMETER;
    TlsState *state = Tls::State(*this);
    if (!state) return DICOM_RESULT_NO_MEMORY;
    state->ciphers[index] = suite;
    return 0;
}

// The five queries differ only in the field they pick. An error travels in the same uint32_t as an
// answer, so callers must compare with NET_ERROR_WRONG_MODE first.
#define VDICOM_SUITE_ANSWER(method, field)                          \
    uint32_t VDicomNet::method(_V_CIPHERSUITE suite) {              \
        if (!TlsMode(*this)) return NET_ERROR_WRONG_MODE;           \
        return AnswersOf(suite).field;                              \
    }
VDICOM_SUITE_ANSWER(GetEncryptionAlgorithmTLS, encryption)
VDICOM_SUITE_ANSWER(GetAuthenticationAlgorithmTLS, authentication)
VDICOM_SUITE_ANSWER(GetIntegrityAlgorithmTLS, integrity)
VDICOM_SUITE_ANSWER(GetKeyExchangeAlgorithmTLS, keyExchange)
VDICOM_SUITE_ANSWER(GetEncryptKeyLengthTLS, keyLength)
#undef VDICOM_SUITE_ANSWER

uint32_t VDicomNet::GetMutualAuthKeyLengthTLS(_V_CIPHERSUITE) {
    // The parameter has no name because the answer does not depend on the suite.
    if (!TlsMode(*this)) return NET_ERROR_WRONG_MODE;
    return 512;
}

const char *VDicomNet::GetCipherNameTLS() {
    // Asks OpenSSL only once the link is marked secure, so a running handshake gives an empty
    // string. The result is never null and must not be freed.
    SSL *ssl = TlsMode(*this) && GetIsSecureConnected() ? Tls::Connection(*this) : nullptr;
    const char *name = ssl ? SSL_get_cipher_name(ssl) : nullptr;
    return name ? name : "";
}

const char *VDicomNet::GetProtocolTLS() {
    SSL *ssl = TlsMode(*this) && GetIsSecureConnected() ? Tls::Connection(*this) : nullptr;
    return ssl ? SSL_get_version(ssl) : "";
}

int32_t VDicomNet::GetVerifyResultTLS() {
    if (!TlsMode(*this)) return NET_ERROR_WRONG_MODE;
    TlsState *state = Tls::Existing(*this);
    // Read from the state, where Step and Fail store it, not from the connection. It therefore
    // does not depend on the TLS layer still being there.
    return state ? state->verifyResult : 0;
}

const char *VDicomNet::GetVerifyResultTextTLS() {
    TlsState *state = TlsMode(*this) ? Tls::Existing(*this) : nullptr;
    // Empty for a good certificate, but also outside TLS mode or without any state, so the text
    // alone does not prove a successful verification.
    return state && state->verifyResult != X509_V_OK ? X509_verify_cert_error_string(state->verifyResult) : "";
}

uint32_t VDicomNet::GetTLSStatus() {
    if (!TlsMode(*this)) return NET_ERROR_WRONG_MODE;
    TlsState *state = Tls::Existing(*this);
    return state ? state->status : DICOM_TLS_STATUS_NONE;
}

void VDicomNet::SetTLSStatus(uint32_t status) {
    // When no state can be had the value is dropped without notice, as the method has no result to
    // return.
    if (TlsState *state = Tls::State(*this)) state->status = status;
}

void VDicomNet::SetIsSecureConnected(unsigned int connected) {
    if (TlsState *state = Tls::State(*this)) state->secureConnected = connected;
}

unsigned int VDicomNet::GetIsSecureConnected() {
    // Has no mode check: an object without TLS state simply answers 0.
    TlsState *state = Tls::Existing(*this);
    return state ? state->secureConnected : 0;
}
