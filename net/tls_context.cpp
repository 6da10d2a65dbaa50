// The object's TLS context: made by Initialize from the object's settings
// and the parameters record, with certificates, trusted CAs and the
// verification that the object asks for.
#include <openssl/err.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include "net/net_core.h"
#include "net/tls.h"

namespace vdicom::detail {
namespace {

// One switch for the whole process, atomic because objects on different threads may read it.
std::atomic<bool> g_available{true};

// BCP 195 (RFC 9325 4.2) for TLS 1.2: forward secrecy and AEAD only,
// ECDHE before DHE; TLS 1.3 keeps OpenSSL's suites, which are all of that
// kind.
constexpr const char *kCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

// Option bits outside this mask are an error when they come in the parameters record, but are
// masked off when they come from the stored setting.
constexpr uint32_t kKnownOptions =
    DICOM_TLS_OPTIONS_BUG_WORKAROUNDS | DICOM_TLS_OPTIONS_NO_SSLV2 | DICOM_TLS_OPTIONS_NO_SSLV3 |
    DICOM_TLS_OPTIONS_NO_TLSV1;
// Counts sessions, not bytes, for each context.
constexpr uint32_t kSessionCacheSize = 128;

// OpenSSL calls this while it reads an encrypted key. The user pointer is the object that
// MakeContext registered, and the return value is the password's length, 0 for none.
int PasswordThunk(char *buffer, int size, int writing, void *user) {
    return user ? static_cast<VDicomNet *>(user)->OnPrivateKeyPassword(buffer, size, writing) : 0;
}

// The old option word's meaning in OpenSSL 3: the workarounds are
// SSL_OP_ALL; the versions it forbids are below the least one allowed.
void ApplyOptions(SSL_CTX *ctx, uint32_t options) {
    // Setting options only adds bits, so whatever the context already has stays on.
    if (options & DICOM_TLS_OPTIONS_BUG_WORKAROUNDS) SSL_CTX_set_options(ctx, SSL_OP_ALL);
}

// Lets a null or unreadable path be told apart from a file with bad contents, which OpenSSL would
// report as one failure.
bool Readable(const char *file) {
    FILE *f = file ? std::fopen(file, "r") : nullptr;
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Every value but ASN1 is read as PEM.
int FileType(uint32_t type) { return type == DICOM_TLS_FILETYPE_ASN1 ? SSL_FILETYPE_ASN1 : SSL_FILETYPE_PEM; }

// Trust anchors from a PEM file; with them the peer must prove itself
// (a server asks for and requires a client certificate) unless the
// application chose the verification itself.
bool LoadCAFile(TlsState &state) {
    if (state.caFile.empty() || SSL_CTX_load_verify_locations(state.ctx, state.caFile.c_str(), nullptr) != 1)
        return false;
    // Passing back the callback already installed keeps it, since SSL_CTX_set_verify replaces mode
    // and callback together.
    if (!state.verifySet)
        SSL_CTX_set_verify(state.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           SSL_CTX_get_verify_callback(state.ctx));
    return true;
}

// Loads a certificate and its key into the existing context. The names are remembered only after
// both have loaded and match, so MakeContext can load the same pair into a later context.
uint32_t LoadCertificate(VDicomNet &net, const char *certificate, uint32_t type, const char *key) {
    if (Tls::Mode(net) != SECURE_MODE_TLS) return NET_ERROR_WRONG_MODE;
    if (!Readable(certificate)) return DICOM_RESULT_BAD_PARAMETER;
    TlsState *state = Tls::Existing(net);
    if (!state || !state->ctx) return NET_ERROR_TLS_FAILED;
    const char *keyFile = key ? key : certificate;
    // A PEM file may carry the chain, own certificate first and then the intermediates; an ASN1
    // file holds a single certificate.
    int loaded = FileType(type) == SSL_FILETYPE_PEM ? SSL_CTX_use_certificate_chain_file(state->ctx, certificate)
                                                    : SSL_CTX_use_certificate_file(state->ctx, certificate, SSL_FILETYPE_ASN1);
    // The pair check comes last because it compares what the two loads put in the context; a
    // mismatch shows up here instead of in a handshake.
    if (loaded != 1 || SSL_CTX_use_PrivateKey_file(state->ctx, keyFile, FileType(type)) != 1 ||
        SSL_CTX_check_private_key(state->ctx) != 1)
        return NET_ERROR_TLS_BAD_CERTIFICATE;
    try {
        state->certFile = certificate;
        // An empty name records that the key lies in the certificate file; MakeContext turns it
        // back into null.
        state->keyFile = key ? key : "";
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    state->certType = type;
    return 0;
}

}  // namespace

bool Tls::Available() { return g_available.load(); }
void Tls::SetAvailableForTest(bool available) { g_available.store(available); }

bool Tls::ParametersValid(const tagSSL_CTX_CREATE *p) {
    // The mask admits the five low flag bits: 0x1F passes, while 0x21 leaves 0x20 and is refused.
    return !p || (p->uStructSize == DICOM_SSL_CTX_CREATE_SIZE && (p->uFlags & ~0x1Fu) == 0);
}

TlsState *Tls::State(VDicomNet &net) {
    if (!net.m_pTls) net.m_pTls = new (std::nothrow) TlsState;
    return net.m_pTls;
}

void Tls::Free(VDicomNet &net) {
    if (!net.m_pTls) return;
    // Drops this object's reference only; an SSL made from the context holds its own. A null
    // context is accepted.
    SSL_CTX_free(net.m_pTls->ctx);
    delete net.m_pTls;
    net.m_pTls = nullptr;
}

// Copies settings, never the context: that one carries the source object's address for the
// password callback, so the target builds its own.
void Tls::CopySettings(VDicomNet &to, const VDicomNet &from) {
    const TlsState *source = from.m_pTls;
    if (!source) return;
    TlsState *target = State(to);
    if (!target) return;
    try {
        // The strings go first because only they can throw; the plain fields below are then still
        // untouched.
        target->caFile = source->caFile;
        target->certFile = source->certFile;
        target->keyFile = source->keyFile;
    } catch (const std::bad_alloc &) {
        return;
    }
    target->method = source->method;
    target->options = source->options;
    target->handshakeTimeoutMs = source->handshakeTimeoutMs;
    target->certType = source->certType;
    target->verifySet = source->verifySet;
    target->verifyMode = source->verifyMode;
    target->verifyCallback = source->verifyCallback;
    // If this fails the target is left without a context, which later certificate and CA calls
    // report as NET_ERROR_TLS_FAILED.
    if (to.m_nSecureMode == SECURE_MODE_TLS) MakeContext(to, nullptr);
}

// Replaces the context in a fixed order: protocol limits, the OnCreateCTX hook, options,
// verification, CAs, then the certificate. The first error stops the later steps. Method and
// verify mode from the record stay in the state for later contexts, while its options and depth
// apply to this one alone.
int Tls::MakeContext(VDicomNet &net, tagSSL_CTX_CREATE *p) {
    TlsState *state = State(net);
    if (!state) return DICOM_RESULT_NO_MEMORY;
    SSL_CTX_free(state->ctx);
    state->ctx = nullptr;
    state->secureConnected = 0;
    state->status = DICOM_TLS_STATUS_NONE;
    const uint32_t flags = p ? p->uFlags : 0;
    if (p) p->uResult = 0;
    if (flags & DICOM_TLS_APPLY_METHOD) state->method = p->uMethod;
    // SSLv2 and SSLv3 are gone (RFC 6176, RFC 7568): no method, no context.
    if (state->method == DICOM_TLS_METHOD_SSLV2 || state->method == DICOM_TLS_METHOD_SSLV3) return 0;

    // TLS_method serves both client and server and negotiates the version, so the remaining method
    // values all lead to the same context.
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    if (!ctx) return NET_ERROR_TLS_FAILED;
    // RFC 8996: TLS 1.0 and 1.1 are deprecated, and current peers refuse them.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_quiet_shutdown(ctx, 0);
    // A write may finish in part, and its retry may come from a buffer at another address. Without
    // the second mode OpenSSL would refuse such a retry.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_sess_set_cache_size(ctx, kSessionCacheSize);
    // A renegotiation in the middle of an association is refused (RFC 9325 4.3).
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_cipher_list(ctx, kCipherList);
    // Lets OpenSSL choose the Diffie-Hellman parameters, which a server needs for the DHE suites
    // in the list.
    SSL_CTX_set_dh_auto(ctx, 1);
    const unsigned int sessionContext = 1;
    // A server that asks for client certificates needs a session context, or OpenSSL fails
    // attempts to resume a session.
    SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char *>(&sessionContext),
                                   sizeof sessionContext);
    SSL_CTX_set_default_passwd_cb(ctx, PasswordThunk);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, &net);
    std::fill(std::begin(state->ciphers), std::end(state->ciphers), DICOM_TLS_SUITE_NONE);
    state->verifyMember = 1;
    // Stored before the hook and the loaders run, because GetCTX, LoadCAFile and LoadCertificate
    // all reach the context through the state.
    state->ctx = ctx;
    // An override may install a verify callback here, and the later steps keep it. It must not
    // hold on to the bare pointer, since an error below frees the context.
    net.OnCreateCTX(ctx);

    int rc = 0;
    if (flags & DICOM_TLS_APPLY_OPTIONS) {
        if (p->uOptions & ~kKnownOptions)
            rc = NET_ERROR_TLS_OPTIONS;
        else
            ApplyOptions(ctx, p->uOptions);
    } else {
        ApplyOptions(ctx, state->options & kKnownOptions);
    }
    // A depth above 9 is skipped without an error, which leaves OpenSSL's default.
    if (!rc && (flags & DICOM_TLS_APPLY_VERIFY_DEPTH) && p->uVerifyDepth <= 9)
        SSL_CTX_set_verify_depth(ctx, static_cast<int>(p->uVerifyDepth));
    if (!rc && (flags & DICOM_TLS_APPLY_VERIFY_MODE)) {
        // The highest mode, 7, is OpenSSL's three flags together: 1 for peer, 2 for fail without
        // certificate and 4 for client once.
        if (p->uVerifyMode > 7) {
            rc = NET_ERROR_TLS_VERIFY_MODE;
        } else {
            state->verifySet = true;
            state->verifyMode = p->uVerifyMode;
        }
    }
    if (!rc && state->verifySet) SSL_CTX_set_verify(ctx, static_cast<int>(state->verifyMode), SSL_CTX_get_verify_callback(ctx));
    if (!rc && ((flags & DICOM_TLS_APPLY_CA_FILE) || !state->caFile.empty()) && !LoadCAFile(*state)) {
        // The record reports the failure even where the call still succeeds, as when the flag is
        // set, no file is named and no verify mode was chosen.
        if (p) p->uResult = NET_ERROR_TLS_CA_FILE;
        // Without its trust anchors a verifying object would accept no
        // peer, or worse every peer: it is not made at all.
        if (state->verifySet ? (state->verifyMode & DICOM_TLS_VERIFY_PEER) : !state->caFile.empty())
            rc = NET_ERROR_TLS_CA_FILE;
    }
    if (!rc && !state->certFile.empty()) {
        // Copies, because LoadCertificate assigns to the very strings that these arguments would
        // otherwise point into.
        std::string certificate = state->certFile, key = state->keyFile;
        rc = static_cast<int>(LoadCertificate(net, certificate.c_str(), state->certType,
                                              key.empty() ? nullptr : key.c_str()));
    }
    if (rc) {
        SSL_CTX_free(ctx);
        state->ctx = nullptr;
    }
    return rc;
}

}  // namespace vdicom::detail

using vdicom::detail::Tls;
using vdicom::detail::TlsState;

uint32_t VDicomNet::SetClientCertificateTLS(const char *certificate, uint32_t type, const char *key) {
    return vdicom::detail::LoadCertificate(*this, certificate, type, key);
}

uint32_t VDicomNet::SetServerCertificateTLS(const char *certificate, uint32_t type, const char *key) {
    return vdicom::detail::LoadCertificate(*this, certificate, type, key);
}

int VDicomNet::SetCAFileTLS(const char *file) {
    if (m_nSecureMode != SECURE_MODE_TLS) return NET_ERROR_WRONG_MODE;
    TlsState *state = Tls::State(*this);
    if (!state) return DICOM_RESULT_NO_MEMORY;
    try {
        // Saved before the context check, so a file named too early is still loaded by the next
        // MakeContext.
        state->caFile = file ? file : "";
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    if (!state->ctx) return NET_ERROR_TLS_FAILED;
    return vdicom::detail::LoadCAFile(*state) ? 0 : NET_ERROR_TLS_CA_FILE;
}

unsigned int VDicomNet::SetVerifyTLS(uint32_t mode, V_DICOM_TLS_VERIFY_CALLBACK callback) {
    if (m_nSecureMode != SECURE_MODE_TLS) return NET_ERROR_WRONG_MODE;
    if (mode > 7) return NET_ERROR_TLS_VERIFY_MODE;
    TlsState *state = Tls::State(*this);
    if (!state) return DICOM_RESULT_NO_MEMORY;
    state->verifySet = true;
    state->verifyMode = mode;
    state->verifyCallback = callback;
    if (state->ctx) SSL_CTX_set_verify(state->ctx, static_cast<int>(mode), SSL_CTX_get_verify_callback(state->ctx));
    // An SSL takes its verify settings from the context when it is made, so a running connection
    // has to be changed separately.
    if (SSL *ssl = Tls::Connection(*this)) Tls::ApplyVerify(*this, ssl);
    return 0;
}

int VDicomNet::SetHandshakeTimeoutTLS(uint32_t milliseconds) {
    if (m_nSecureMode != SECURE_MODE_TLS) return NET_ERROR_WRONG_MODE;
    TlsState *state = Tls::State(*this);
    if (!state) return DICOM_RESULT_NO_MEMORY;
    state->handshakeTimeoutMs = milliseconds;
    return 0;
}

uint32_t VDicomNet::GetErrorSecure() {
    if (m_nSecureMode == SECURE_MODE_ISCL) return vdicom::detail::IsclLastError(*this);
    if (!Tls::Available()) return NET_ERROR_TLS_UNAVAILABLE;
    if (m_nSecureMode != SECURE_MODE_TLS) return 0;
    // Takes the oldest entry off the calling thread's OpenSSL queue, so repeated calls walk
    // through the errors until 0. Call it on the thread where the failure happened.
    return static_cast<uint32_t>(ERR_get_error());
}

// The pointer stays owned by the object, and the next MakeContext or Free releases it.
void *VDicomNet::GetCTX() { return m_pTls ? m_pTls->ctx : nullptr; }

// Only stores the word, which takes effect when the next context is made without options in its
// record.
uint32_t VDicomNet::CTXSetOptions(uint32_t options) {
    TlsState *state = Tls::State(*this);
    if (!state) return 0;
    state->options = options;
    return options;
}

uint32_t VDicomNet::SetSLLMethodType(uint32_t method) {
    TlsState *state = Tls::State(*this);
    if (!state) return 0;
    // With SSLv2 or SSLv3 stored here, the next MakeContext returns 0 but leaves no context.
    state->method = method;
    return method;
}

void VDicomNet::OnCreateCTX(void *) {}

int VDicomNet::OnPrivateKeyPassword(char *buffer, int size, int writing) {
    auto callback = reinterpret_cast<V_DICOM_NET_ON_PRIVATE_KEY_PASSWORD>(m_callbackExt.pOnPrivateKeyPassword);
    // Without a callback the length is 0, so an encrypted key fails to load and the caller gets
    // NET_ERROR_TLS_BAD_CERTIFICATE.
    return callback ? callback(this, buffer, size, writing, m_callbackExt.pUserData) : 0;
}
