// Reading signatures back (count, find, UID, date, signed elements, MAC
// parameters, signer and trust), exporting the certificate, and removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign_support.h"

using namespace signtest;

namespace {

// Gives null when the sequence is missing or has no items. The cast from link to element holds
// only while link is the first member of _DICOMELEMENT.
_DICOMELEMENT *FirstItem(VDicomDS &ds, uint32_t sequenceTag) {
    _DICOMELEMENT *sequence = ds.FindFirstElement(nullptr, sequenceTag, 1);
    return sequence ? reinterpret_cast<_DICOMELEMENT *>(sequence->link.pFirstChild) : nullptr;
}

// Converts with openssl to get a reference that does not depend on the library. Shell runs inside
// the key folder, so the command uses bare names while ReadFile needs the full path; a failed
// conversion gives an empty vector.
std::vector<unsigned char> DerOfCertificate(const std::string &name) {
    const std::string der = KeyPath(name + ".der");
    EXPECT_EQ(Shell("openssl x509 -in " + name + ".crt -outform DER -out " + name + ".der"), 0);
    return ReadFile(der);
}

TEST(Inspect, CountsFindAndGetters) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    EXPECT_EQ(ds.GetSignaturesCount(nullptr), 0u);
    EXPECT_EQ(ds.GetSignature(nullptr, 0), nullptr);
    _DICOMELEMENT *top = nullptr, *nested = nullptr;
    // Just two tags are signed, which fixes the counts and indexes checked further down.
    ASSERT_EQ(Sign(ds, "rsa", &top, DICOM_MAC_SHA256, nullptr, {0x00100010u, 0x00100020u}), DICOM_RESULT_SUCCESS);
    _DICOMELEMENT *item = FirstItem(ds, 0x00081115u);
    // This signature goes into an item of the sequence, so the count for the top level below stays
    // at 1 although the set now holds two.
    ASSERT_EQ(Sign(ds, "ec", &nested, DICOM_MAC_SHA384, item), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ds.GetSignaturesCount(nullptr), 1u);
    EXPECT_EQ(ds.GetSignature(nullptr, 0), top);
    EXPECT_EQ(ds.GetSignature(nullptr, 1), nullptr);
    EXPECT_EQ(ds.GetSignature(item, 0), nested);

    // Copied into a string because the last character is changed below. FindSignature gets no
    // level, so it has to find the nested signature by UID alone.
    const std::string uid = ds.GetSignatureUID(nested);
    EXPECT_EQ(ds.FindSignature(uid.c_str()), nested);
    EXPECT_EQ(ds.FindSignature(ds.GetSignatureUID(top)), top);
    std::string changed = uid;
    // Swaps the last digit for another digit, for example 7 becomes 1 and 1 becomes 2, so the UID
    // keeps its length and form and only the value fails to match.
    changed.back() = changed.back() == '1' ? '2' : '1';
    EXPECT_EQ(ds.FindSignature(changed.c_str()), nullptr);
    EXPECT_EQ(ds.FindSignature(nullptr), nullptr);

    EXPECT_STREQ(ds.GetMacAlgorithm(nested), "SHA384");
    EXPECT_STREQ(ds.GetMacTransferSyntax(nested), "1.2.840.10008.1.2.1");
    EXPECT_EQ(ds.GetSignedElementsCount(top), 2u);
    EXPECT_EQ(ds.GetSignedElement(top, 0), ds.FindFirstElement(nullptr, 0x00100010u, 1));
    // The index equal to the count is the first one out of range: null for the element, 0xFFFFFFFF
    // for the tag.
    EXPECT_EQ(ds.GetSignedElement(top, 2), nullptr);
    EXPECT_EQ(ds.GetSignedTag(top, 2), 0xFFFFFFFFu);
    // A signed element deleted later: still counted, no longer found.
    ds.DeleteElement(ds.FindFirstElement(nullptr, 0x00100010u, 1));
    // Count and tag still answer after the deletion, while GetSignedElement must look the element
    // up in the data set and so gives null.
    EXPECT_EQ(ds.GetSignedElementsCount(top), 2u);
    EXPECT_EQ(ds.GetSignedElement(top, 0), nullptr);
    EXPECT_EQ(ds.GetSignedTag(top, 0), 0x00100010u);

    const _VALUEDATETIME *when = ds.GetSignatureDateTime(top);
    ASSERT_NE(when, nullptr);
    EXPECT_GE(when->year, 2024);
    // Every getter in the loop must accept a null signature and answer null or 0.
    for (_DICOMELEMENT *none : {static_cast<_DICOMELEMENT *>(nullptr)}) {
        EXPECT_EQ(ds.GetSignatureUID(none), nullptr);
        EXPECT_EQ(ds.GetSignatureDateTime(none), nullptr);
        EXPECT_EQ(ds.GetSignedElementsCount(none), 0u);
        EXPECT_EQ(ds.GetMacAlgorithm(none), nullptr);
        EXPECT_EQ(ds.GetMacTransferSyntax(none), nullptr);
    }

    char name[256];
    // A call without a buffer returns the size needed, and the call with 256 bytes must return the
    // same number.
    const uint32_t needed = ds.GetSignerName(top, nullptr, 0);
    ASSERT_GT(needed, 1u);
    ASSERT_EQ(ds.GetSignerName(top, name, sizeof name), needed);
    // The certificate was made with /CN=RSA Test/O=vdicom; the name lists the parts in reverse,
    // last one first.
    EXPECT_STREQ(name, "O=vdicom,CN=RSA Test");
    // The test certificates are self-signed, so rsa.crt vouches for itself, while ec.crt has
    // issued nothing but its own.
    EXPECT_EQ(ds.VerifySignerCertificate(top, KeyPath("rsa.crt").c_str()), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ds.VerifySignerCertificate(top, KeyPath("ec.crt").c_str()), DICOM_RESULT_CERTIFICATE_NOT_TRUSTED);
}

TEST(Inspect, SaveCertificateGivesTheSignersOwn) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    _DICOMELEMENT *signature = nullptr;
    ASSERT_EQ(Sign(ds, "dsa", &signature), DICOM_RESULT_SUCCESS);
    const std::vector<unsigned char> der = DerOfCertificate("dsa");
    ASSERT_FALSE(der.empty());
    const std::string derOut = KeyPath("out.der"), pemOut = KeyPath("out.pem");
    ASSERT_EQ(ds.SaveCertificate(signature, derOut.c_str(), DICOM_CERTIFICATE_DER), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ReadFile(derOut), der);
    // Formats 0 and 2 must both write PEM. The file is turned back into DER before comparing, so
    // line breaks or text around the PEM block do not matter.
    for (unsigned short format : {0, 2}) {
        ASSERT_EQ(ds.SaveCertificate(signature, pemOut.c_str(), format), DICOM_RESULT_SUCCESS);
        EXPECT_EQ(Shell("openssl x509 -in out.pem -outform DER -out back.der"), 0);
        EXPECT_EQ(ReadFile(KeyPath("back.der")), der);
    }
    // The type is not checked here.
    _DICOMELEMENT *type = ds.FindFirstElement(nullptr, 0x04000110u, 0);
    ASSERT_TRUE(ds.SetStringValue(type, "OTHER", 1));
    EXPECT_EQ(ds.SaveCertificate(signature, derOut.c_str(), DICOM_CERTIFICATE_DER), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ds.SaveCertificate(nullptr, derOut.c_str(), 1), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.SaveCertificate(signature, nullptr, 1), DICOM_RESULT_BAD_PARAMETER);
    // Both parameters are valid here, so the failure comes from the missing folder and has its own
    // result code.
    EXPECT_EQ(ds.SaveCertificate(signature, "/nonexistent-folder/c.pem", 0), DICOM_RESULT_WRITE_FAILED);
}

TEST(Remove, OneOrAllSignatures) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    // The baseline for the checks below. Shape lists tags only, so it shows added or lost elements
    // but not changed values.
    const std::vector<uint32_t> unsigned_ = Shape(ds);
    _DICOMELEMENT *first = nullptr, *second = nullptr;
    ASSERT_EQ(Sign(ds, "rsa", &first), DICOM_RESULT_SUCCESS);
    ASSERT_EQ(Sign(ds, "ec", &second), DICOM_RESULT_SUCCESS);
    ds.DeleteSignature(first);
    // The other keeps its MAC parameters and still verifies.
    EXPECT_EQ(ds.GetSignaturesCount(nullptr), 1u);
    // The remaining signature is now at index 0. A non-null algorithm shows that its MAC
    // parameters can still be found.
    EXPECT_NE(ds.GetMacAlgorithm(ds.GetSignature(nullptr, 0)), nullptr);
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
    _DICOMELEMENT *parameters = ds.FindFirstElement(nullptr, 0x4FFE0001u, 1);
    ASSERT_NE(parameters, nullptr);
    // Equal first and last child means one item is left: the parameters of the deleted signature
    // went with it.
    EXPECT_EQ(parameters->link.pFirstChild, parameters->link.pLastChild);
    // The last one takes both sequences with it.
    ds.DeleteSignature(ds.GetSignature(nullptr, 0));
    EXPECT_EQ(Shape(ds), unsigned_);

    // All of them, at every depth.
    ASSERT_EQ(Sign(ds, "rsa", nullptr), DICOM_RESULT_SUCCESS);
    _DICOMELEMENT *sequence = ds.FindFirstElement(nullptr, 0x00081115u, 1);
    // Signing adds elements inside the item and leaves its links to the neighbouring items alone,
    // so the walk can go on.
    for (_DICOMLINK *l = sequence->link.pFirstChild; l; l = l->pNext)
        ASSERT_EQ(Sign(ds, "dsa", nullptr, DICOM_MAC_SHA1, reinterpret_cast<_DICOMELEMENT *>(l)), DICOM_RESULT_SUCCESS);
    // Null stands for every signature in the set; the second call shows that a set without
    // signatures is left as it is.
    ds.DeleteSignature(nullptr);
    EXPECT_EQ(Shape(ds), unsigned_);
    ds.DeleteSignature(nullptr);
    EXPECT_EQ(Shape(ds), unsigned_);
}

TEST(Remove, ItemsWithoutMacIds) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    _DICOMELEMENT *signature = nullptr;
    ASSERT_EQ(Sign(ds, "rsa", &signature), DICOM_RESULT_SUCCESS);
    _DICOMELEMENT *sequence = ds.FindFirstElement(nullptr, 0xFFFAFFFAu, 1);
    // An item in the signature sequence with nothing in it, so it has no MAC ID to match with any
    // parameters. Deleting it must not take the parameters of the real signature.
    _DICOMELEMENT *bare = Item(ds, sequence);
    ds.DeleteSignature(bare);
    EXPECT_EQ(ds.GetSignaturesCount(nullptr), 1u);
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
    // Not a signature item: nothing happens.
    ds.DeleteSignature(FirstItem(ds, 0x00081115u));
    EXPECT_NE(FirstItem(ds, 0x00081115u), nullptr);
}

}  // namespace
