// The key and certificate containers a signature is made from: PEM (plain
// and encrypted), DER, PKCS #8, PKCS #12 with a password, PKCS #7.
#include <gtest/gtest.h>

#include <string>

#include "sign_support.h"

using namespace signtest;

namespace {

TEST(KeyFormats, EveryContainer) {
    NEED_KEYS();
    // All files come from one RSA key and its certificate, so the cases differ only in the
    // container. The && chain stops at the first failing command, and ASSERT then ends the test
    // before any case runs on a missing file.
    ASSERT_EQ(Shell("openssl pkey -in rsa.key -outform DER -out rsa-key.der && "
                    "openssl pkcs8 -topk8 -in rsa.key -outform DER -passout pass:secret -out rsa-key.p8 && "
                    "openssl pkey -in rsa.key -aes256 -passout pass:secret -out rsa-enc.pem && "
                    "openssl pkcs12 -export -inkey rsa.key -in rsa.crt -passout pass:secret -out rsa.p12 && "
                    "openssl x509 -in rsa.crt -outform DER -out rsa-crt.der && "
                    "openssl crl2pkcs7 -nocrl -certfile rsa.crt -out rsa.p7b && "
                    "openssl crl2pkcs7 -nocrl -certfile rsa.crt -outform DER -out rsa-p7.der"),
              0);
    struct Case {
        const char *key;
        const char *certificate;
        const char *password;
        unsigned short expected;
    } cases[] = {
        {"rsa.key", "rsa.crt", nullptr, DICOM_RESULT_SUCCESS},
        {"rsa-key.der", "rsa-crt.der", nullptr, DICOM_RESULT_SUCCESS},
        {"rsa-key.p8", "rsa.p7b", "secret", DICOM_RESULT_SUCCESS},
        {"rsa-enc.pem", "rsa-p7.der", "secret", DICOM_RESULT_SUCCESS},
        {"rsa.p12", "rsa.p12", "secret", DICOM_RESULT_SUCCESS},
        {"rsa-enc.pem", "rsa.crt", "wrong", DICOM_RESULT_PRIVATE_KEY_UNUSABLE},
        {"rsa-enc.pem", "rsa.crt", nullptr, DICOM_RESULT_PRIVATE_KEY_UNUSABLE},
        {"rsa.p12", "rsa.p12", "wrong", DICOM_RESULT_PRIVATE_KEY_UNUSABLE},
        {"rsa.key", "rsa.key", nullptr, DICOM_RESULT_CERTIFICATE_FILE_UNUSABLE},
    };
    for (const Case &c : cases) {
        VDicomDS ds;
        FillSample(ds);
        _DICOMELEMENT *signature = nullptr;
        // Key and certificate may name the same file: rsa.p12 holds both, and the one password
        // opens it for both.
        EXPECT_EQ(ds.CreateSignature(nullptr, KeyPath(c.key).c_str(), KeyPath(c.certificate).c_str(), c.password,
                                     &signature, nullptr, DICOM_MAC_SHA256, nullptr, 0, 0, 0),
                  c.expected)
            << c.key << " " << c.certificate;
        // After a refused call the set must still begin with the transfer syntax element that
        // FillSample put first.
        if (c.expected == DICOM_RESULT_SUCCESS) EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SUCCESS);
        else EXPECT_EQ(ds.GetFirstElement(nullptr, 0, 1)->tag, 0x00020010u);
    }
}

TEST(KeyFormats, UIDRoot) {
    NEED_KEYS();
    EXPECT_EQ(VDicomDS::GetUIDRoot(), nullptr);
    // Refused in turn: a letter, a component with a leading zero, and a root of 23 characters.
    // With the 44 characters checked below, the last would give 67, over the 64 a UID may have.
    EXPECT_FALSE(VDicomDS::SetUIDRoot("1.2.x"));
    EXPECT_FALSE(VDicomDS::SetUIDRoot("1.02.3"));
    EXPECT_FALSE(VDicomDS::SetUIDRoot("1.2.3.4.5.6.7.8.9.10.11"));
    ASSERT_TRUE(VDicomDS::SetUIDRoot("1.2.826.0.1.3680043"));
    VDicomDS ds;
    FillSample(ds);
    _DICOMELEMENT *first = nullptr, *second = nullptr;
    ASSERT_EQ(Sign(ds, "rsa", &first), DICOM_RESULT_SUCCESS);
    ASSERT_EQ(Sign(ds, "rsa", &second), DICOM_RESULT_SUCCESS);
    const std::string a = ds.GetSignatureUID(first), b = ds.GetSignatureUID(second);
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(a.rfind("1.2.826.0.1.3680043.0.1", 0), 0u);
    // The root has 19 characters, so the UID has 63.
    EXPECT_EQ(a.size(), std::strlen("1.2.826.0.1.3680043") + 44);
    // Same key, root and data, yet the UIDs must differ.
    EXPECT_NE(a, b);
    // The root is static and outlives this test, so null puts back the state checked at the start.
    EXPECT_TRUE(VDicomDS::SetUIDRoot(nullptr));
    EXPECT_EQ(VDicomDS::GetUIDRoot(), nullptr);
}

}  // namespace
