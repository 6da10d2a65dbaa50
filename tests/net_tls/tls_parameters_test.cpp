// The TLS settings of an object: the parameters record, methods and option
// words, certificates, keys under a pass phrase, CA files, the cipher
// preference table and its answers, and what every TLS call gives outside
// TLS mode or without a usable TLS library.
#include <gtest/gtest.h>

#include <cstring>

#include "net/tls.h"
#include "net_tls/tls_support.h"

namespace {

using namespace tlstest;

tagSSL_CTX_CREATE Parameters(uint32_t flags) {
    tagSSL_CTX_CREATE p{};
    p.uStructSize = DICOM_SSL_CTX_CREATE_SIZE;
    p.uFlags = flags;
    return p;
}

class TlsParameters : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        ASSERT_TRUE(Certificates::Get().ok);
    }
};

static_assert(sizeof(tagSSL_CTX_CREATE) == 40, "the record keeps its 40 bytes");

TEST_F(TlsParameters, RecordIsCheckedBeforeAnythingChanges) {
    struct Case {
        const char *name;
        uint32_t size, flags, method, verifyMode, options;
        int result;
        bool context;
    } cases[] = {
        {"size 36", 36, 0, 0, 0, 0, DICOM_RESULT_BAD_PARAMETER, false},
        {"flag 32", 40, 32, 0, 0, 0, DICOM_RESULT_BAD_PARAMETER, false},
        {"verify mode 8", 40, DICOM_TLS_APPLY_VERIFY_MODE, 0, 8, 0, NET_ERROR_TLS_VERIFY_MODE, false},
        {"verify mode 7", 40, DICOM_TLS_APPLY_VERIFY_MODE, 0, 7, 0, 0, true},
        {"old default options", 40, DICOM_TLS_APPLY_OPTIONS, 0, 0, DICOM_TLS_OPTIONS_DEFAULT, 0, true},
        {"no TLS 1.0 as well", 40, DICOM_TLS_APPLY_OPTIONS, 0, 0, 0x070FFFFFu, 0, true},
        {"an unknown option bit", 40, DICOM_TLS_APPLY_OPTIONS, 0, 0, 0x00100000u, NET_ERROR_TLS_OPTIONS, false},
        {"a high option bit", 40, DICOM_TLS_APPLY_OPTIONS, 0, 0, 0x80000000u, NET_ERROR_TLS_OPTIONS, false},
        {"SSLv2", 40, DICOM_TLS_APPLY_METHOD, DICOM_TLS_METHOD_SSLV2, 0, 0, 0, false},
        {"SSLv3", 40, DICOM_TLS_APPLY_METHOD, DICOM_TLS_METHOD_SSLV3, 0, 0, 0, false},
        {"SSLv23", 40, DICOM_TLS_APPLY_METHOD, DICOM_TLS_METHOD_SSLV23, 0, 0, 0, true},
        {"any other method", 40, DICOM_TLS_APPLY_METHOD, 77, 0, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tagSSL_CTX_CREATE p = Parameters(c.flags);
        p.uStructSize = c.size;
        p.uMethod = c.method;
        p.uVerifyMode = c.verifyMode;
        p.uOptions = c.options;
        VDicomNet net(nullptr, SECURE_MODE_NONE, 1u);
        EXPECT_EQ(net.Initialize("", SECURE_MODE_TLS, &p), c.result);
        EXPECT_EQ(net.GetCTX() != nullptr, c.context);
        if (c.size != 40 || c.flags == 32) {
            EXPECT_EQ(net.GetSecureMode(), SECURE_MODE_NONE);
        }
        if (c.context) {
            // The least version is TLS 1.2 whatever the method and options said.
            EXPECT_EQ(SSL_CTX_get_min_proto_version(static_cast<SSL_CTX *>(net.GetCTX())), TLS1_2_VERSION);
        }
    }
    // Through the C interface a refused record gives no object at all.
    tagSSL_CTX_CREATE bad = Parameters(DICOM_TLS_APPLY_VERIFY_MODE);
    bad.uVerifyMode = 8;
    EXPECT_EQ(V_DicomCreateNetExt(nullptr, SECURE_MODE_TLS, &bad), nullptr);
}

// The old option word is never handed to OpenSSL as it stands.
TEST_F(TlsParameters, OptionWordIsTranslated) {
    tagSSL_CTX_CREATE p = Parameters(DICOM_TLS_APPLY_OPTIONS);
    p.uOptions = DICOM_TLS_OPTIONS_DEFAULT;
    VDicomNet net(nullptr, SECURE_MODE_NONE, 1u);
    ASSERT_EQ(net.Initialize(nullptr, SECURE_MODE_TLS, &p), 0);
    uint64_t options = SSL_CTX_get_options(static_cast<SSL_CTX *>(net.GetCTX()));
    EXPECT_EQ(options & SSL_OP_ALL, uint64_t(SSL_OP_ALL));
    EXPECT_TRUE(options & SSL_OP_NO_RENEGOTIATION);
    // 0x01000000 is SSL_OP_NO_TLSv1_3 in OpenSSL 3's layout: not set.
    EXPECT_FALSE(options & SSL_OP_NO_TLSv1_3);
    EXPECT_EQ(net.CTXSetOptions(0x01000000u), 0x01000000u);
    EXPECT_EQ(net.SetSLLMethodType(DICOM_TLS_METHOD_SSLV2), DICOM_TLS_METHOD_SSLV2);
    // Settings for the next context: a method of SSLv2 makes none.
    ASSERT_EQ(net.Initialize(nullptr, SECURE_MODE_TLS, nullptr), 0);
    EXPECT_EQ(net.GetCTX(), nullptr);
}

TEST_F(TlsParameters, CAFileThatCannotBeLoaded) {
    const Certificates &c = Certificates::Get();
    // Without verification asked: success, with uResult saying the file did not load.
    tagSSL_CTX_CREATE p = Parameters(DICOM_TLS_APPLY_CA_FILE);
    VDicomNet quiet(nullptr, SECURE_MODE_NONE, 1u);
    EXPECT_EQ(quiet.Initialize(nullptr, SECURE_MODE_TLS, &p), 0);
    EXPECT_EQ(p.uResult, uint32_t(NET_ERROR_TLS_CA_FILE));
    EXPECT_NE(quiet.GetCTX(), nullptr);
    // With verification on it is a failure, never a success that trusts nobody.
    p = Parameters(DICOM_TLS_APPLY_CA_FILE | DICOM_TLS_APPLY_VERIFY_MODE);
    p.uVerifyMode = DICOM_TLS_VERIFY_PEER;
    VDicomNet verifying(nullptr, SECURE_MODE_NONE, 1u);
    EXPECT_EQ(verifying.Initialize(nullptr, SECURE_MODE_TLS, &p), NET_ERROR_TLS_CA_FILE);
    EXPECT_EQ(p.uResult, uint32_t(NET_ERROR_TLS_CA_FILE));
    EXPECT_EQ(verifying.GetCTX(), nullptr);
    // A missing file named as the object's setting: refused, and the
    // object's context is not made again from it.
    VDicomNet named(nullptr, SECURE_MODE_TLS);
    EXPECT_EQ(named.SetCAFileTLS("/nonexistent/ca.pem"), NET_ERROR_TLS_CA_FILE);
    EXPECT_EQ(named.Initialize(nullptr, SECURE_MODE_TLS, nullptr), NET_ERROR_TLS_CA_FILE);
    // A loadable one turns verification on.
    VDicomNet good(nullptr, SECURE_MODE_TLS);
    ASSERT_EQ(good.SetCAFileTLS(c.Path("ca.pem").c_str()), 0);
    EXPECT_EQ(SSL_CTX_get_verify_mode(static_cast<SSL_CTX *>(good.GetCTX())),
              SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
}

TEST_F(TlsParameters, CertificatesAndKeys) {
    const Certificates &c = Certificates::Get();
    VDicomNet net(nullptr, SECURE_MODE_TLS);
    const std::string cert = c.Path("server.pem"), key = c.Path("server.key"), other = c.Path("client.key");
    EXPECT_EQ(net.SetServerCertificateTLS(nullptr, 1, nullptr), uint32_t(DICOM_RESULT_BAD_PARAMETER));
    EXPECT_EQ(net.SetServerCertificateTLS("/nonexistent.pem", 1, nullptr), uint32_t(DICOM_RESULT_BAD_PARAMETER));
    EXPECT_EQ(net.SetServerCertificateTLS(cert.c_str(), 1, other.c_str()), uint32_t(NET_ERROR_TLS_BAD_CERTIFICATE));
    EXPECT_EQ(net.SetServerCertificateTLS(cert.c_str(), 2, key.c_str()), uint32_t(NET_ERROR_TLS_BAD_CERTIFICATE));
    EXPECT_EQ(net.SetServerCertificateTLS(cert.c_str(), 1, key.c_str()), 0u);
    EXPECT_EQ(net.SetClientCertificateTLS(cert.c_str(), 1, key.c_str()), 0u);

    // A key under a pass phrase: asked through the extended callback record.
    struct Asked {
        int calls = 0;
        const char *password = "s3cret";
    } asked;
    _DICOMNETCALLBACKEXT ext{};
    ext.uStructSize = DICOM_NETCALLBACKEXT_SIZE;
    ext.pUserData = &asked;
    ext.pOnPrivateKeyPassword = reinterpret_cast<V_DICOM_NET_PROC>(
        +[](VDicomNet *, char *buffer, int size, int, void *user) -> int {
            auto *a = static_cast<Asked *>(user);
            ++a->calls;
            int n = static_cast<int>(std::strlen(a->password));
            if (n > size) return 0;
            std::memcpy(buffer, a->password, static_cast<size_t>(n));
            return n;
        });
    net.SetCallbackExt(&ext);
    const std::string locked = c.Path("locked.key");
    EXPECT_EQ(net.SetServerCertificateTLS(cert.c_str(), 1, locked.c_str()), 0u);
    EXPECT_GE(asked.calls, 1);
    asked.password = "wrong";
    EXPECT_EQ(net.SetServerCertificateTLS(cert.c_str(), 1, locked.c_str()), uint32_t(NET_ERROR_TLS_BAD_CERTIFICATE));
    EXPECT_NE(net.GetErrorSecure(), 0u);  // why, from OpenSSL's queue

    // Without a context (SSLv2 asked): the certificate has nowhere to go.
    tagSSL_CTX_CREATE p = Parameters(DICOM_TLS_APPLY_METHOD);
    p.uMethod = DICOM_TLS_METHOD_SSLV2;
    VDicomNet none(nullptr, SECURE_MODE_NONE, 1u);
    ASSERT_EQ(none.Initialize(nullptr, SECURE_MODE_TLS, &p), 0);
    EXPECT_EQ(none.SetServerCertificateTLS(cert.c_str(), 1, key.c_str()), uint32_t(NET_ERROR_TLS_FAILED));
}

TEST_F(TlsParameters, CipherTableAndAnswers) {
    VDicomNet net(nullptr, SECURE_MODE_TLS);
    EXPECT_EQ(net.SetCipherToIndexTLS(14, 19), 0);
    EXPECT_EQ(net.GetCipherFromIndexTLS(14), 19u);
    EXPECT_EQ(net.GetCipherFromIndexTLS(0), 0u);
    EXPECT_EQ(net.SetCipherToIndexTLS(15, 19), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(net.SetCipherToIndexTLS(0, 20), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(net.SetCipherToIndexTLS(0, 16), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(net.SetCipherToIndexTLS(0, 17), 0);
    EXPECT_EQ(net.GetCipherFromIndexTLS(15), uint32_t(DICOM_RESULT_BAD_PARAMETER));
    struct Row {
        unsigned suite;
        uint32_t encryption, authentication, integrity, exchange, length;
    } rows[] = {{18, 1, 32, 16, 64, 56}, {19, 2, 32, 16, 64, 168}, {17, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.suite);
        EXPECT_EQ(net.GetEncryptionAlgorithmTLS(r.suite), r.encryption);
        EXPECT_EQ(net.GetAuthenticationAlgorithmTLS(r.suite), r.authentication);
        EXPECT_EQ(net.GetIntegrityAlgorithmTLS(r.suite), r.integrity);
        EXPECT_EQ(net.GetKeyExchangeAlgorithmTLS(r.suite), r.exchange);
        EXPECT_EQ(net.GetEncryptKeyLengthTLS(r.suite), r.length);
        EXPECT_EQ(net.GetMutualAuthKeyLengthTLS(r.suite), 512u);
    }
    EXPECT_EQ(net.GetCiphersuiteTLS(), 0u);  // no connection
    EXPECT_EQ(net.GetTLSStatus(), DICOM_TLS_STATUS_NONE);
    EXPECT_STREQ(net.GetCipherNameTLS(), "");
    // Initialize zeroes the table again.
    ASSERT_EQ(net.Initialize(nullptr, SECURE_MODE_TLS, nullptr), 0);
    EXPECT_EQ(net.GetCipherFromIndexTLS(14), 0u);
}

TEST_F(TlsParameters, EveryTlsCallOutsideTlsModeIsRefused) {
    VDicomNet plain;
    const uint32_t wrong = NET_ERROR_WRONG_MODE;
    EXPECT_EQ(plain.SetClientCertificateTLS("x", 1, nullptr), wrong);
    EXPECT_EQ(plain.SetServerCertificateTLS("x", 1, nullptr), wrong);
    EXPECT_EQ(plain.SetCAFileTLS("x"), NET_ERROR_WRONG_MODE);
    EXPECT_EQ(plain.SetVerifyTLS(1, nullptr), wrong);
    EXPECT_EQ(plain.SetHandshakeTimeoutTLS(1), NET_ERROR_WRONG_MODE);
    EXPECT_EQ(plain.GetCiphersuiteTLS(), wrong);
    EXPECT_EQ(plain.GetCipherFromIndexTLS(0), wrong);
    EXPECT_EQ(plain.SetCipherToIndexTLS(0, 19), NET_ERROR_WRONG_MODE);
    EXPECT_EQ(plain.GetEncryptionAlgorithmTLS(19), wrong);
    EXPECT_EQ(plain.GetAuthenticationAlgorithmTLS(19), wrong);
    EXPECT_EQ(plain.GetIntegrityAlgorithmTLS(19), wrong);
    EXPECT_EQ(plain.GetKeyExchangeAlgorithmTLS(19), wrong);
    EXPECT_EQ(plain.GetEncryptKeyLengthTLS(19), wrong);
    EXPECT_EQ(plain.GetMutualAuthKeyLengthTLS(19), wrong);
    EXPECT_EQ(plain.GetTLSStatus(), wrong);
    EXPECT_EQ(plain.GetVerifyResultTLS(), NET_ERROR_WRONG_MODE);
    EXPECT_EQ(plain.GetErrorSecure(), 0u);
    // These work in any mode.
    EXPECT_EQ(plain.GetCTX(), nullptr);
    plain.SetIsSecureConnected(1);
    EXPECT_EQ(plain.GetIsSecureConnected(), 1u);
    plain.SetTLSStatus(2);
    // The C interface forwards.
    EXPECT_EQ(V_DicomGetTLSStatus(&plain), wrong);
    EXPECT_EQ(V_DicomGetEncryptKeyLengthTLS(&plain, 19), wrong);
}

TEST_F(TlsParameters, LibraryThatCannotBeUsed) {
    // Without a usable TLS library the object keeps the mode it asked for
    // and refuses to connect or listen: never a connection in the clear.
    vdicom::detail::Tls::SetAvailableForTest(false);
    VDicomNet net(nullptr, SECURE_MODE_TLS);
    EXPECT_EQ(net.GetSecureMode(), SECURE_MODE_TLS);
    EXPECT_EQ(net.Listen("127.0.0.1", 0, 1), NET_ERROR_TLS_UNAVAILABLE);
    EXPECT_EQ(net.GetCTX(), nullptr);
    vdicom::detail::Tls::SetAvailableForTest(true);
    VDicomNet again(nullptr, SECURE_MODE_TLS);
    EXPECT_EQ(again.GetSecureMode(), SECURE_MODE_TLS);
    EXPECT_NE(again.GetCTX(), nullptr);
}

// A copy takes the TLS settings and makes a context of its own from them.
TEST_F(TlsParameters, CopyMakesItsOwnContext) {
    VDicomNet original(nullptr, SECURE_MODE_NONE, 1u);
    ASSERT_EQ(MakeTls(original, "server", "ca.pem"), 0);
    ASSERT_EQ(original.SetHandshakeTimeoutTLS(1234), 0);
    VDicomNet copy(original);
    ASSERT_NE(copy.GetCTX(), nullptr);
    EXPECT_NE(copy.GetCTX(), original.GetCTX());
    auto *ctx = static_cast<SSL_CTX *>(copy.GetCTX());
    EXPECT_NE(SSL_CTX_get0_certificate(ctx), nullptr);
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
}

}  // namespace
