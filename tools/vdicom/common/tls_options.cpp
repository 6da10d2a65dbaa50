/*
 * Collects the TLS options of a command line into one process-wide record, checks that they fit
 * together, and applies them to a network object. The order is TakeTlsOption for each argument,
 * CheckTlsOptions once after the last, then SecureIfAsked for each network object. The two
 * callbacks read the same record later, when the library needs the pass phrase or reports a
 * handshake, so it must stay unchanged while connections are in use.
 */
#include "common/tls_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vdicom/net.h"

namespace tool {
namespace {

struct Options {
    bool tls = false, noVerify = false;
    std::string cert, key, ca, password;
    bool passwordGiven = false;
    // Only the pointer is kept, and a failed handshake reads it again much later, so the string
    // has to outlive the network objects.
    const char *command = "";
} g_options;

const char *ReasonOf(uint32_t error) {
    switch (error) {
    case NET_ERROR_TIMEDOUT: return "the peer did not complete the handshake in time";
    case NET_ERROR_TLS_HANDSHAKE_FAILURE: return "no protocol version or cipher suite in common";
    case NET_ERROR_TLS_BAD_CERTIFICATE: return "bad certificate";
    case NET_ERROR_TLS_UNSUPPORTED_CERTIFICATE: return "unsupported certificate";
    case NET_ERROR_TLS_CERTIFICATE_REVOKED: return "certificate revoked";
    case NET_ERROR_TLS_CERTIFICATE_EXPIRED: return "certificate expired";
    case NET_ERROR_TLS_CERTIFICATE_UNKNOWN: return "certificate unknown";
    case NET_ERROR_TLS_UNKNOWN_CA: return "certificate of an unknown CA";
    case NET_ERROR_TLS_ACCESS_DENIED: return "access denied";
    case NET_ERROR_TLS_DECRYPT_ERROR: return "decrypt error";
    case NET_ERROR_TLS_PROTOCOL_VERSION: return "no protocol version in common";
    case NET_ERROR_TLS_INSUFFICIENT_SECURITY: return "insufficient security";
    case NET_ERROR_TLS_INTERNAL_ERROR: return "internal error";
    // A code from 128 to 150 without a case of its own is still told apart from other failures;
    // the caller prints the number beside the text.
    default: return error >= 128 && error <= 150 ? "TLS alert" : "handshake failed";
    }
}

void ReportHandshake(VDicomNet *net, uint32_t error, void *) {
    // Zero means the handshake succeeded, which is not worth a line on stderr.
    if (!error) return;
    const char *why = net->GetVerifyResultTextTLS();
    std::fprintf(stderr, "vdicom %s: TLS: %s (%u)%s%s\n", g_options.command, ReasonOf(error), error,
                 *why ? ": " : "", why);
}

int PassPhrase(VDicomNet *, char *buffer, int size, int, void *) {
    const std::string &p = g_options.password;
    // A pass phrase too long for the buffer is not cut short: 0 is returned and nothing is copied.
    // What is copied has no terminating NUL, so the returned length is what counts.
    if (p.empty() || p.size() > static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, p.data(), p.size());
    return static_cast<int>(p.size());
}

}  // namespace

int TakeTlsOption(int argc, char **argv, int i, const char *command) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--tls")) return g_options.tls = true, 1;
    if (!std::strcmp(a, "--no-verify")) return g_options.noVerify = true, 1;
    // Picks the field the next argument goes into; null means the option is not one of ours, and
    // the caller gets 0 to try its own.
    std::string *value = !std::strcmp(a, "--cert")       ? &g_options.cert
                         : !std::strcmp(a, "--key")      ? &g_options.key
                         : !std::strcmp(a, "--ca")       ? &g_options.ca
                         : !std::strcmp(a, "--password") ? &g_options.password
                                                         : nullptr;
    if (!value) return 0;
    // An empty value counts as missing, because the later checks take an empty string to mean "not
    // given".
    if (i + 1 >= argc || !*argv[i + 1]) {
        if (command) std::fprintf(stderr, "vdicom %s: %s takes a value\n", command, a);
        return -1;
    }
    *value = argv[i + 1];
    if (value == &g_options.password) g_options.passwordGiven = true;
    return 2;
}

bool CheckTlsOptions(const char *command, bool provider) {
    g_options.command = command;
    Options &o = g_options;
    // The environment is only a fallback. It leaves passwordGiven false, so a variable that
    // happens to be set does not make a command without --tls fail.
    if (!o.passwordGiven)
        if (const char *env = std::getenv("VDICOM_TLS_PASSWORD")) o.password = env;
    const bool any = !o.cert.empty() || !o.key.empty() || !o.ca.empty() || o.noVerify || o.passwordGiven;
    const char *problem = nullptr;
    // The first problem found is the one reported. Since the second test has already paired --cert
    // with --key, the provider test need look at the certificate only. The last test fails when
    // both or neither of --ca and --no-verify are given: with neither, ca.empty() and !noVerify
    // are both true, hence equal.
    if (!o.tls && any)
        problem = "--cert, --key, --ca, --no-verify and --password need --tls";
    else if (o.tls && o.cert.empty() != o.key.empty())
        problem = "--cert and --key go together";
    else if (o.tls && provider && o.cert.empty())
        problem = "a TLS provider needs --cert and --key";
    else if (o.tls && o.ca.empty() == !o.noVerify)
        problem = o.noVerify ? "--ca and --no-verify exclude each other"
                             : "--tls needs --ca FILE to verify the peer (or --no-verify, for tests)";
    if (!problem) return true;
    std::fprintf(stderr, "vdicom %s: %s\n", command, problem);
    return false;
}

bool TlsRequested() { return g_options.tls; }

bool IsTlsOptionName(const char *text) {
    for (const char *name : {"--tls", "--cert", "--key", "--ca", "--no-verify", "--password"})
        if (!std::strcmp(text, name)) return true;
    return false;
}

bool SecureIfAsked(VDicomNet &net, bool force) {
    const Options &o = g_options;
    if (!o.tls && !force) return true;
    // The mode is read back as well, so a connection that was to be secured does not go on in
    // plain form when the library did not take it up.
    if (net.Initialize(nullptr, SECURE_MODE_TLS, nullptr) != 0 || net.GetSecureMode() != SECURE_MODE_TLS) {
        std::fprintf(stderr, "vdicom %s: TLS cannot be used\n", o.command);
        return false;
    }
    _DICOMNETCALLBACK table{};
    table.pOnSecureLinkReady = reinterpret_cast<V_DICOM_NET_PROC>(&ReportHandshake);
    net.SetCallback(&table);
    // The pass phrase callback goes in before the key is loaded below, as an encrypted key needs
    // it at that moment.
    _DICOMNETCALLBACKEXT ext{};
    ext.uStructSize = DICOM_NETCALLBACKEXT_SIZE;
    ext.pOnPrivateKeyPassword = reinterpret_cast<V_DICOM_NET_PROC>(&PassPhrase);
    net.SetCallbackExt(&ext);
    if (!o.cert.empty()) {
        uint32_t rc = net.SetClientCertificateTLS(o.cert.c_str(), DICOM_TLS_FILETYPE_PEM, o.key.c_str());
        if (rc) {
            std::fprintf(stderr, "vdicom %s: %s with %s: %s (%u)\n", o.command, o.cert.c_str(), o.key.c_str(),
                         rc == DICOM_RESULT_BAD_PARAMETER ? "cannot be read"
                                                          : "not a certificate and its key, or a wrong pass phrase",
                         rc);
            return false;
        }
    }
    // With force and neither option given, the library's own verification setting is left as it
    // is.
    if (!o.ca.empty()) {
        if (int rc = net.SetCAFileTLS(o.ca.c_str())) {
            std::fprintf(stderr, "vdicom %s: --ca %s: no CA certificates could be loaded (%d)\n", o.command,
                         o.ca.c_str(), rc);
            return false;
        }
    } else if (o.noVerify) {
        net.SetVerifyTLS(0, nullptr);
    }
    return true;
}

}  // namespace tool
