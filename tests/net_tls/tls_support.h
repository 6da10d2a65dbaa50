// Helpers of the TLS tests: keys and certificates made with openssl once
// per run, our objects in TLS mode, and a peer of OpenSSL's own driven
// step by step beside our event loop.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "net/net_support.h"
#include "vdicom/net.h"

namespace tlstest {

using nettest::PumpUntil;

// A CA with a server and a client certificate, a second CA that signed
// nothing of these, an expired server certificate, a key under a pass
// phrase. EC keys: quick to make.
struct Certificates {
    std::string dir;
    bool ok = false;
    std::string Path(const char *name) const { return dir + "/" + name; }

    static const Certificates &Get() {
        static Certificates c = Make();
        return c;
    }

private:
    static Certificates Make() {
        Certificates c;
        char pattern[] = "/tmp/vdicom-tls-XXXXXX";
        if (!mkdtemp(pattern)) return c;
        c.dir = pattern;
        const std::string d = c.dir;
        const std::string key = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ";
        auto sign = [&](const char *name, const char *cn, const char *ca, const char *days) {
            return "openssl req -new -key " + d + "/" + name + ".key -subj /CN=" + cn + " -out " + d + "/" + name +
                   ".csr && openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/" + ca + ".pem -CAkey " +
                   d + "/" + ca + ".key -CAcreateserial -days " + days + " -out " + d + "/" + name + ".pem";
        };
        const std::string script =
            "set -e; exec >/dev/null 2>&1; " + key + d + "/ca.key && openssl req -x509 -key " + d +
            "/ca.key -subj /CN=vdicom-test-ca -days 2 -out " + d + "/ca.pem && " + key + d + "/other-ca.key && " +
            "openssl req -x509 -key " + d + "/other-ca.key -subj /CN=other-ca -days 2 -out " + d +
            "/other-ca.pem && " + key + d + "/server.key && " + sign("server", "server", "ca", "2") + " && " + key +
            d + "/client.key && " + sign("client", "client", "ca", "2") + " && cp " + d + "/server.key " + d +
            "/expired.key && " + sign("expired", "expired", "ca", "-1") + " && openssl pkey -in " + d +
            "/server.key -aes256 -passout pass:s3cret -out " + d + "/locked.key";
        c.ok = std::system(("sh -c '" + script + "'").c_str()) == 0;
        return c;
    }
};

// Puts net into TLS mode with a certificate (name: "server", "client", ...;
// null for none) and a CA file (null for none).
inline int MakeTls(VDicomNet &net, const char *name, const char *ca, tagSSL_CTX_CREATE *parameters = nullptr) {
    const Certificates &c = Certificates::Get();
    if (int rc = net.Initialize(nullptr, SECURE_MODE_TLS, parameters)) return rc;
    if (name) {
        if (uint32_t rc = net.SetClientCertificateTLS(c.Path((std::string(name) + ".pem").c_str()).c_str(),
                                                      DICOM_TLS_FILETYPE_PEM,
                                                      c.Path((std::string(name) + ".key").c_str()).c_str()))
            return static_cast<int>(rc);
    }
    if (ca) return net.SetCAFileTLS(c.Path(ca).c_str());
    return 0;
}

// A Recorder in TLS mode that also records the end of each handshake and
// accepts into TLS objects configured like itself.
class TlsRecorder : public nettest::Recorder {
public:
    std::vector<uint32_t> ready;
    const char *childName = "server";
    const char *childCa = nullptr;
    uint32_t childTimeout = 0;
    bool keepFailed = false;  // do not close on a failed handshake
    std::function<void(TlsRecorder &)> onReady;

    TlsRecorder() {
        autoAccept = false;
        SetReceiveLimit(0);
    }
    void OnAccept(int error) override {
        accepts.push_back(error);
        auto child = std::make_unique<TlsRecorder>();
        MakeTls(*child, childName, childCa);
        child->SetReceiveLimit(0);
        if (childTimeout) child->SetHandshakeTimeoutTLS(childTimeout);
        int rc = Accept(child.get());
        acceptResults.push_back(rc);
        if (rc == 0) accepted.push_back(std::move(child));
    }
    void OnSecureLinkReady(uint32_t error) override {
        ready.push_back(error);
        if (!keepFailed) VDicomNet::OnSecureLinkReady(error);
        if (onReady) onReady(*this);
    }
    TlsRecorder *Child(size_t i = 0) {
        return i < accepted.size() ? static_cast<TlsRecorder *>(accepted[i].get()) : nullptr;
    }
    std::vector<int> Errors() const {
        std::vector<int> out;
        for (const auto &r : received)
            if (r.error) out.push_back(r.error);
        return out;
    }
};

// A TLS peer of OpenSSL's own on a raw loopback socket.
class RawTls {
public:
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    int fd = -1;

    explicit RawTls(bool server = false) {
        ctx = SSL_CTX_new(TLS_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        server_ = server;
    }
    ~RawTls() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) close(fd);
        SSL_CTX_free(ctx);
    }
    void Trust(const char *ca) {
        SSL_CTX_load_verify_locations(ctx, Certificates::Get().Path(ca).c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    void Identity(const char *name) {
        const Certificates &c = Certificates::Get();
        SSL_CTX_use_certificate_file(ctx, c.Path((std::string(name) + ".pem").c_str()).c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, c.Path((std::string(name) + ".key").c_str()).c_str(), SSL_FILETYPE_PEM);
    }
    bool Connect(unsigned int port) {
        fd = nettest::RawConnect(port);
        if (fd < 0) return false;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_connect_state(ssl);
        return Handshake();
    }
    bool Attach(int socket) {
        fd = socket;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_accept_state(ssl);
        return Handshake();
    }
    bool Handshake() {
        int result = 0;
        PumpUntil([&] {
            result = SSL_do_handshake(ssl);
            if (result == 1) return true;
            int e = SSL_get_error(ssl, result);
            return e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
        });
        return result == 1;
    }
    bool Write(const std::vector<unsigned char> &bytes) {
        size_t done = 0;
        PumpUntil([&] {
            int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n > 0) done += static_cast<size_t>(n);
            return done == bytes.size() ||
                   (n <= 0 && SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ && SSL_get_error(ssl, n) != SSL_ERROR_WANT_WRITE);
        });
        return done == bytes.size();
    }
    // Reads count bytes (or until the link ends); pumps our loop meanwhile.
    std::vector<unsigned char> Read(size_t count, int *end = nullptr) {
        std::vector<unsigned char> out;
        int last = 0;
        PumpUntil([&] {
            unsigned char buffer[16384];
            int n = SSL_read(ssl, buffer, static_cast<int>(std::min(sizeof buffer, count - out.size())));
            if (n > 0) out.insert(out.end(), buffer, buffer + n);
            last = n > 0 ? 0 : SSL_get_error(ssl, n);
            return out.size() >= count || (last != 0 && last != SSL_ERROR_WANT_READ && last != SSL_ERROR_WANT_WRITE);
        });
        if (end) *end = last;
        return out;
    }

private:
    bool server_ = false;
};

}  // namespace tlstest
