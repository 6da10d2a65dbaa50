// TLS for network objects, on OpenSSL 3: the object's context and settings
// (tls_context.cpp), the connection's layer between socket and framing
// (tls_layer.cpp) and the queries of the running link (tls_queries.cpp).
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "net/secure_layer.h"
#include "vdicom/net.h"

namespace vdicom::detail {

// Per object: the context and what makes it, kept across connections.
struct TlsState {
    SSL_CTX *ctx = nullptr;
    _V_CIPHERSUITE ciphers[DICOM_TLS_CIPHER_TABLE_SIZE] = {};
    unsigned int secureConnected = 0;
    uint32_t verifyMember = 1;
    uint32_t status = DICOM_TLS_STATUS_NONE;
    int32_t verifyResult = 0;
    // Settings, copied with the configuration.
    uint32_t method = DICOM_TLS_METHOD_TLSV1;
    uint32_t options = DICOM_TLS_OPTIONS_DEFAULT;
    uint32_t handshakeTimeoutMs = DICOM_TLS_HANDSHAKE_TIMEOUT_MS;
    std::string caFile, certFile, keyFile;
    uint32_t certType = DICOM_TLS_FILETYPE_PEM;
    bool verifySet = false;
    uint32_t verifyMode = 0;
    V_DICOM_TLS_VERIFY_CALLBACK verifyCallback = nullptr;
};

class Tls {
public:
    // Whether TLS can be used; tests switch it off to reach the results of
    // a library that cannot.
    static bool Available();
    static void SetAvailableForTest(bool available);

    // A null record, or one of the right size with known flags only.
    static bool ParametersValid(const tagSSL_CTX_CREATE *parameters);
    // Initialize in TLS mode: a fresh context from the settings and the
    // parameters (null: none).
    static int MakeContext(VDicomNet &net, tagSSL_CTX_CREATE *parameters);
    static void CopySettings(VDicomNet &to, const VDicomNet &from);
    static void Free(VDicomNet &net);

    static TlsState *State(VDicomNet &net);          // made on first use; null when out of memory
    static TlsState *Existing(const VDicomNet &net) { return net.m_pTls; }
    static int32_t Mode(const VDicomNet &net) { return net.m_nSecureMode; }
    static SSL *Connection(const VDicomNet &net);    // the running connection's, or null

    // The layer of a connection of net (tls_layer.cpp).
    static int MakeLayer(VDicomNet &net, events::SinkId sink, int socket, bool server, SecureLayer **layer);
    static void ApplyVerify(VDicomNet &net, SSL *ssl);
    static void Receive(VDicomNet &net, int error) { net.Receive(error, 0, nullptr, 0); }
};

// TLS 1.0 alert description (RFC 2246 7.2) to its result code, 0 for one
// the table does not know.
int AlertCode(int description);

}  // namespace vdicom::detail
