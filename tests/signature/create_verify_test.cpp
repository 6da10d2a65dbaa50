// Creating and verifying signatures: every MAC algorithm with RSA, DSA and
// EC keys, the signed list, items, profiles, the MAC transfer syntax,
// failures that leave the set as it was, and tampering of every kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign_support.h"
#include "vdicom/dictionary.h"

using namespace signtest;

namespace {

// Only the initializer matters here: it registers the environment during static initialization,
// before main can run the tests. GoogleTest takes ownership of the object, so nothing here may
// delete it.
const auto *const kCleanup = ::testing::AddGlobalTestEnvironment(new KeyFolderCleanup);

// Keeps the tags in the order the list stores them and does not sort, so the comparisons in the
// tests check the ascending order as well as the content.
std::vector<uint32_t> SignedTags(VDicomDS &ds, _DICOMELEMENT *signature) {
    std::vector<uint32_t> tags;
    for (uint32_t i = 0; i < ds.GetSignedElementsCount(signature); ++i) tags.push_back(ds.GetSignedTag(signature, i));
    return tags;
}

// Looks at direct children only and returns the first match, so an equal tag deeper down is not
// found. The casts rely on the link being the first member of _DICOMELEMENT. A caller that passes
// the result straight on must know that the element exists.
_DICOMELEMENT *Child(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag) {
    for (_DICOMLINK *l = item->link.pFirstChild; l; l = l->pNext)
        if (reinterpret_cast<_DICOMELEMENT *>(l)->tag == tag) return reinterpret_cast<_DICOMELEMENT *>(l);
    return nullptr;
}

// Returns the first item of the MAC Parameters Sequence, whatever its MAC ID. It therefore belongs
// to a given signature only while the level holds a single one, as in the tests that use it.
// Without a level it looks at the top of the set.
_DICOMELEMENT *MacItem(VDicomDS &ds, _DICOMELEMENT *level = nullptr) {
    _DICOMELEMENT *sequence = level ? Child(ds, level, 0x4FFE0001u) : ds.FindFirstElement(nullptr, 0x4FFE0001u, 1);
    return sequence ? reinterpret_cast<_DICOMELEMENT *>(sequence->link.pFirstChild) : nullptr;
}

TEST(CreateVerify, EveryAlgorithmWithEveryKeyKind) {
    NEED_KEYS();
    // Indexed by the MAC code, so the order must follow the DICOM_MAC constants. The loop below
    // runs up to DICOM_MAC_SHA512, and a new code would need a name here too.
    const char *names[] = {"RIPEMD160", "SHA1", "MD5", "SHA256", "SHA384", "SHA512"};
    for (const char *key : {"rsa", "dsa", "ec"}) {
        for (unsigned short mac = 0; mac <= DICOM_MAC_SHA512; ++mac) {
            VDicomDS ds;
            FillSample(ds);
            _DICOMELEMENT *signature = nullptr;
            ASSERT_EQ(Sign(ds, key, &signature, mac), DICOM_RESULT_SUCCESS) << key << " " << names[mac];
            ASSERT_NE(signature, nullptr);
            EXPECT_STREQ(ds.GetMacAlgorithm(signature), names[mac]);
            EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SUCCESS) << key << " " << names[mac];
            // A null signature checks the signatures of the whole set, those inside items
            // included, where the call above checks just the one given.
            EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
            // An odd-length DER signature (DSA, ECDSA) is stored padded.
            _DICOMELEMENT *value = Child(ds, signature, 0x04000120u);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->length % 2, 0u);
        }
    }
}

TEST(CreateVerify, OddLengthSignaturesArePaddedAndStillVerify) {
    NEED_KEYS();
    // ECDSA signatures over P-256 are 70 to 72 bytes of DER: sign until
    // one of odd length turns up.
    for (int attempt = 0; attempt < 40; ++attempt) {
        VDicomDS ds;
        FillSample(ds);
        _DICOMELEMENT *signature = nullptr;
        ASSERT_EQ(Sign(ds, "ec", &signature), DICOM_RESULT_SUCCESS);
        _DICOMELEMENT *value = Child(ds, signature, 0x04000120u);
        // Two bytes are enough to size the DER: the first is the SEQUENCE tag, the second the
        // length of the content. For P-256 that content stays below 128 bytes, so the length fits
        // the one-byte form.
        unsigned char bytes[2];
        ASSERT_TRUE(ds.GetBinaryValue(value, bytes, 2));
        // Tag and length byte plus content: a second byte of 69 gives 71 bytes of DER, which must
        // be stored as 72. The stored length alone cannot tell this, as it is even either way.
        const uint32_t der = 2u + bytes[1];
        // An even signature shows nothing about padding. The next attempt signs a fresh set, and
        // its r and s values may encode to another length.
        if (der % 2 == 0) continue;
        EXPECT_EQ(value->length, der + 1);
        EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SUCCESS);
        return;
    }
    // Reached only when each attempt gave an even length. The test then fails instead of passing
    // without having checked a padded value.
    ADD_FAILURE() << "no odd-length signature in 40 tries";
}

TEST(CreateVerify, OddLengthCertificatesArePaddedAndStillRead) {
    NEED_KEYS();
    // The serial number and the ECDSA signature of a certificate vary in
    // length: make certificates until one of odd length turns up.
    bool seenOdd = false;
    // Stops at the first odd length, but each even certificate made on the way goes through the
    // same checks.
    for (int attempt = 0; attempt < 16 && !seenOdd; ++attempt) {
        const std::string name = "Odd" + std::to_string(attempt);
        const std::string cert = "odd-" + name;
        // The file names are relative while the reads below go through KeyPath, so Shell has to
        // run its command in the key folder. The DER copy made by openssl is the reference for the
        // exact bytes and their count.
        ASSERT_EQ(Shell("openssl req -new -x509 -key ec.key -out " + cert + ".crt -days 2 -subj /CN=" + name +
                        " && openssl x509 -in " + cert + ".crt -outform DER -out " + cert + ".der"),
                  0);
        const std::vector<unsigned char> der = ReadFile(KeyPath(cert + ".der"));
        VDicomDS ds;
        FillSample(ds);
        _DICOMELEMENT *signature = nullptr;
        // The strings returned by KeyPath are temporaries that live until the end of this
        // statement, so their pointers may be used during the call but must not be kept after it.
        ASSERT_EQ(ds.CreateSignature(nullptr, KeyPath("ec.key").c_str(), KeyPath(cert + ".crt").c_str(), nullptr,
                                     &signature, nullptr, DICOM_MAC_SHA256, nullptr, 0, 0, 0),
                  DICOM_RESULT_SUCCESS);
        // Rounds up to an even length: 379 bytes are stored as 380, and 380 stay 380.
        EXPECT_EQ(Child(ds, signature, 0x04000115u)->length, der.size() + der.size() % 2);
        seenOdd |= der.size() % 2 == 1;
        EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SUCCESS) << name;
        ASSERT_EQ(ds.SaveCertificate(signature, KeyPath("back.der").c_str(), DICOM_CERTIFICATE_DER),
                  DICOM_RESULT_SUCCESS);
        // The comparison is byte for byte, so for an odd certificate the pad byte must be gone
        // from the saved file. A reader that wrote the whole stored value would give one byte too
        // many.
        EXPECT_EQ(ReadFile(KeyPath("back.der")), der) << name;
    }
    // If no length was odd, the padded case was never met and the checks above prove too little.
    EXPECT_TRUE(seenOdd);
}

TEST(CreateVerify, WhatItWritesAndSigns) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    _DICOMELEMENT *signature = nullptr;
    ASSERT_EQ(Sign(ds, "rsa", &signature, 7), DICOM_RESULT_SUCCESS);
    // Code 7 is no algorithm: RIPEMD-160.
    EXPECT_STREQ(ds.GetMacAlgorithm(signature), "RIPEMD160");
    EXPECT_STREQ(ds.GetMacTransferSyntax(signature), "1.2.840.10008.1.2.1");
    // Everything signable at the level, ascending; never group 0002.
    EXPECT_EQ(SignedTags(ds, signature), (std::vector<uint32_t>{0x00080016u, 0x00080018u, 0x00080060u, 0x00081115u,
                                                                0x00100010u, 0x00100020u, 0x7FE00010u}));
    // The whole content of the signature item in ascending tag order: MAC ID, signature UID, date
    // and time, certificate type, certificate, signature. Comparing complete vectors also catches
    // an extra, doubled or misplaced element.
    const std::vector<uint32_t> order = {0x04000005u, 0x04000100u, 0x04000105u, 0x04000110u, 0x04000115u, 0x04000120u};
    std::vector<uint32_t> children;
    for (_DICOMLINK *l = signature->link.pFirstChild; l; l = l->pNext)
        children.push_back(reinterpret_cast<_DICOMELEMENT *>(l)->tag);
    EXPECT_EQ(children, order);
    EXPECT_STREQ(ds.GetStringValue(Child(ds, signature, 0x04000110u), 0, 1), "X509_1993_SIG");
    const char *uid = ds.GetSignatureUID(signature);
    ASSERT_NE(uid, nullptr);
    // With a start position of 0, rfind can only match at the front, so this is a prefix test.
    // 2.25 is the root for UIDs derived from a UUID, and 64 characters is the limit for a DICOM
    // UID.
    EXPECT_EQ(std::string(uid).rfind("2.25.", 0), 0u);
    EXPECT_LE(std::strlen(uid), 64u);
    EXPECT_NE(ds.GetSignatureDateTime(signature), nullptr);
    // PS3.3 C.12.1.1.3: the time carries its offset from UTC, "+0000" too.
    _DICOMELEMENT *when = Child(ds, signature, 0x04000105u);
    // Sized from the element and read as raw bytes, so that the text is checked exactly as stored.
    std::string text(when->length, '\0');
    ASSERT_TRUE(ds.GetBinaryValue(when, text.data(), when->length));
    // Date and time take 14 characters, the point and six fraction digits 7, the offset 5: 26 in
    // all, with the sign at index 21. This must be an ASSERT because the next line reads that
    // index.
    ASSERT_EQ(text.size(), 26u) << text;
    EXPECT_TRUE(text[21] == '+' || text[21] == '-') << text;
}

TEST(CreateVerify, TagListAndExcludedElements) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    ds.InsertElement(nullptr, 0, 0x00080001u, DICOM_VR_CODE('U', 'L'), 0, 0);
    _DICOMELEMENT *unknown = ds.InsertElement(nullptr, 0, 0x00091001u, kUN, 0, 0);
    ASSERT_TRUE(ds.SetBinaryValue(unknown, "zz", 2));
    _DICOMELEMENT *holder = Sequence(ds, nullptr, 0x00400275u);
    // The private UN element sits inside an item of (0040,0275). One such element is enough to
    // make the whole sequence unfit for signing, although the sequence itself is an ordinary one.
    _DICOMELEMENT *inner = ds.InsertElement(Item(ds, holder), 1, 0x00111001u, kUN, 0, 0);
    ASSERT_TRUE(ds.SetBinaryValue(inner, "zz", 2));
    _DICOMELEMENT *signature = nullptr;
    // Out of order, with an absent tag and tags that are never signed.
    ASSERT_EQ(Sign(ds, "rsa", &signature, DICOM_MAC_SHA256, nullptr,
                   {0x00100020u, 0x00201234u, 0x00080001u, 0x00020010u, 0x00091001u, 0x00100010u, 0x4FFE0001u,
                    0x00100010u, 0x00400275u}),
              DICOM_RESULT_SUCCESS);
    // Of the nine tags asked for, two are left. The absent one and those that cannot be signed are
    // dropped without an error, (0010,0010) is listed once although it was given twice, and the
    // result is in ascending order.
    EXPECT_EQ(SignedTags(ds, signature), (std::vector<uint32_t>{0x00100010u, 0x00100020u}));
    EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SUCCESS);
    // Without a list: the UN element and the sequence holding one are left out.
    ASSERT_EQ(Sign(ds, "rsa", &signature), DICOM_RESULT_SUCCESS);
    std::vector<uint32_t> all = SignedTags(ds, signature);
    for (uint32_t never : {0x00080001u, 0x00091001u, 0x00400275u, 0x00020010u}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), never), 0) << std::hex << never;
    }
    // The variable now points to the second signature, so the null call is what checks the first
    // one again: adding a signature must not break those already there.
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
}

TEST(CreateVerify, MacIdsAreTheSmallestFree) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    _DICOMELEMENT *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(Sign(ds, "rsa", &first), DICOM_RESULT_SUCCESS);
    ASSERT_EQ(Sign(ds, "ec", &second, DICOM_MAC_SHA1), DICOM_RESULT_SUCCESS);
    // Reads the MAC ID from the signature item. The pointer is dereferenced unchecked, so it may
    // only be used on a signature that still has its (0400,0005).
    auto id = [&](_DICOMELEMENT *s) { return *ds.GetShortValue(Child(ds, s, 0x04000005u), 0, 1); };
    EXPECT_EQ(id(first), 0);
    EXPECT_EQ(id(second), 1);
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
    // Frees ID 0 while ID 1 stays in use, so the next signature must fill the gap with 0 and not
    // go on to 2. IDs in the MAC Parameters Sequence count as taken, so this also shows that the
    // deletion removes the item there.
    ds.DeleteSignature(first);
    ASSERT_EQ(Sign(ds, "dsa", &third), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(id(third), 0);
    EXPECT_EQ(ds.GetSignaturesCount(nullptr), 2u);
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
}

TEST(CreateVerify, SignatureInAnItemCoversThatItem) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    _DICOMELEMENT *sequence = ds.FindFirstElement(nullptr, 0x00081115u, 1);
    // The children of a sequence are its items, so the last child is the last item and can serve
    // as the level to sign.
    _DICOMELEMENT *item = reinterpret_cast<_DICOMELEMENT *>(sequence->link.pLastChild);
    _DICOMELEMENT *signature = nullptr;
    ASSERT_EQ(Sign(ds, "rsa", &signature, DICOM_MAC_SHA512, item), DICOM_RESULT_SUCCESS);
    // Counting is limited to the level given: the signature is counted in the item and not at the
    // top. Verification with null does go down into items, as the mismatch further on shows.
    EXPECT_EQ(ds.GetSignaturesCount(item), 1u);
    EXPECT_EQ(ds.GetSignaturesCount(nullptr), 0u);
    EXPECT_EQ(SignedTags(ds, signature), (std::vector<uint32_t>{0x00081150u, 0x00081155u}));
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
    // The top level is outside it; the item's own elements are not.
    ASSERT_TRUE(ds.SetStringValue(ds.FindFirstElement(nullptr, 0x00100010u, 1), "Other^Name", 1));
    EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SUCCESS);
    ASSERT_TRUE(ds.SetStringValue(Child(ds, item, 0x00081155u), "1.2.3.9", 1));
    EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SIGNATURE_MISMATCH);
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SIGNATURE_MISMATCH);
    // A level that is no item is refused.
    EXPECT_EQ(Sign(ds, "rsa", nullptr, DICOM_MAC_SHA256, sequence), DICOM_RESULT_BAD_PARAMETER);
}

TEST(CreateVerify, ProfilesAddTheirAttributesAndRefuseOtherKeys) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    // The date is written as raw bytes into an element that was first made empty. Eight characters
    // are an even length, so no padding is needed.
    ASSERT_TRUE(ds.SetBinaryValue(Put(ds, nullptr, 0x00080012u, DICOM_VR_CODE('D', 'A'), nullptr), "20240102", 8));
    Put(ds, nullptr, 0x00080070u, kLO, "Maker");  // General Equipment
    Put(ds, nullptr, 0x0020000Du, kUI, "1.2.3.4");
    // With a profile the list adds to what the profile demands and does not limit it. Elements
    // that are neither listed nor demanded, such as (0008,0060) and (0010,0020), stay out of both
    // results below.
    const std::vector<uint32_t> onlyName = {0x00100010u};
    _DICOMELEMENT *creator = nullptr, *authorization = nullptr;
    ASSERT_EQ(Sign(ds, "rsa", &creator, DICOM_MAC_SHA256, nullptr, onlyName, DICOM_SIGNATURE_PROFILE_CREATOR_RSA),
              DICOM_RESULT_SUCCESS);
    // Pixel Data belongs to the Image Pixel module.
    EXPECT_EQ(SignedTags(ds, creator), (std::vector<uint32_t>{0x00080012u, 0x00080016u, 0x00080018u, 0x00080070u,
                                                              0x00100010u, 0x0020000Du, 0x7FE00010u}));
    ASSERT_EQ(Sign(ds, "rsa", &authorization, DICOM_MAC_SHA256, nullptr, onlyName,
                   DICOM_SIGNATURE_PROFILE_AUTHORIZATION_RSA),
              DICOM_RESULT_SUCCESS);
    // Compared with the creator profile, the creation date (0008,0012) and the manufacturer
    // (0008,0070) are missing. Both are present in the set, so the difference comes from the
    // profile alone.
    EXPECT_EQ(SignedTags(ds, authorization),
              (std::vector<uint32_t>{0x00080016u, 0x00080018u, 0x00100010u, 0x0020000Du, 0x7FE00010u}));
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
    const std::vector<uint32_t> before = Shape(ds);
    // The refusal depends on the kind of key and must come before anything is written, so one
    // comparison of the shape after the loop covers all six calls.
    for (unsigned short profile = 1; profile <= 3; ++profile) {
        EXPECT_EQ(Sign(ds, "dsa", nullptr, DICOM_MAC_SHA256, nullptr, {}, profile), DICOM_RESULT_KEY_TYPE_NOT_ALLOWED);
        EXPECT_EQ(Sign(ds, "ec", nullptr, DICOM_MAC_SHA256, nullptr, {}, profile), DICOM_RESULT_KEY_TYPE_NOT_ALLOWED);
    }
    EXPECT_EQ(Shape(ds), before);
}

TEST(CreateVerify, ProfilesLeaveTheIodDictionaryAlone) {
    NEED_KEYS();
    // An application's edit of the shared dictionary survives signing.
    _DICOMIOD *module = VDicomIOD::Find(nullptr, 5, DICOM_IOD_MODULE, 0);
    ASSERT_NE(module, nullptr);
    // A copy is needed because the name is about to be replaced. The dictionary is shared by the
    // whole process, so the old name has to go back at the end or later tests would see the edit.
    const std::string oldName = module->name;
    ASSERT_TRUE(VDicomIOD::SetName(module, "Renamed by the application"));
    VDicomDS ds;
    FillSample(ds);
    EXPECT_EQ(Sign(ds, "rsa", nullptr, DICOM_MAC_SHA256, nullptr, {}, DICOM_SIGNATURE_PROFILE_CREATOR_RSA),
              DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
    // Asks whether the entry is still known before its name is read. Signing that rebuilt the
    // dictionary could leave this pointer without an entry behind it, even if the module existed
    // again under the same number.
    EXPECT_TRUE(VDicomIOD::Exists(module));
    EXPECT_STREQ(module->name, "Renamed by the application");
    VDicomIOD::SetName(module, oldName.c_str());
}

TEST(CreateVerify, MacTransferSyntax) {
    NEED_KEYS();
    {
        // Implicit VR and big endian UIDs name no MAC syntax: the set's own
        // explicit one is written and nothing is converted.
        VDicomDS ds;
        FillSample(ds);
        _DICOMELEMENT *signature = nullptr;
        ASSERT_EQ(Sign(ds, "rsa", &signature, DICOM_MAC_SHA256, nullptr, {}, 0, "1.2.840.10008.1.2"),
                  DICOM_RESULT_SUCCESS);
        EXPECT_STREQ(ds.GetMacTransferSyntax(signature), "1.2.840.10008.1.2.1");
        EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SUCCESS);
    }
    {
        // A set without (0002,0010) says explicit VR little endian.
        VDicomDS ds;
        Put(ds, nullptr, 0x00100010u, kPN, "Doe");
        _DICOMELEMENT *signature = nullptr;
        ASSERT_EQ(Sign(ds, "rsa", &signature, DICOM_MAC_SHA256, nullptr, {}, 0, "1.2.840.10008.1.2.2"),
                  DICOM_RESULT_SUCCESS);
        EXPECT_STREQ(ds.GetMacTransferSyntax(signature), "1.2.840.10008.1.2.1");
    }
    // Anything else would need a conversion (lossy ones, deflate, unknown
    // UIDs): refused before the set is touched.
    for (const char *uid : {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.1.99", "1.2.3.4", "1.2.840.10008.1.2.5"}) {
        VDicomDS ds;
        FillSample(ds);
        const std::vector<uint32_t> before = Shape(ds);
        // A marker that is not null and is never dereferenced. Finding nullptr afterwards proves
        // that the failing call cleared the result, which a variable starting at nullptr could not
        // show.
        _DICOMELEMENT *signature = reinterpret_cast<_DICOMELEMENT *>(1);
        EXPECT_EQ(Sign(ds, "rsa", &signature, DICOM_MAC_SHA256, nullptr, {}, 0, uid), DICOM_RESULT_MAC_CONVERSION_FAILED)
            << uid;
        EXPECT_EQ(signature, nullptr);
        EXPECT_EQ(Shape(ds), before);
    }
}

TEST(CreateVerify, FailuresLeaveTheSetAsItWas) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    std::vector<uint32_t> before = Shape(ds);
    _DICOMELEMENT *signature = reinterpret_cast<_DICOMELEMENT *>(1);
    // Both files can be read, but the key does not belong to the certificate. The calls that
    // follow fail for other reasons: no key path, a missing key file, a missing certificate file,
    // and a certificate given where a key is expected.
    EXPECT_EQ(ds.CreateSignature(nullptr, KeyPath("other.key").c_str(), KeyPath("rsa.crt").c_str(), nullptr,
                                 &signature, nullptr, 0, nullptr, 0, 0, 0),
              DICOM_RESULT_KEY_MISMATCH);
    EXPECT_EQ(signature, nullptr);
    EXPECT_EQ(ds.CreateSignature(nullptr, nullptr, KeyPath("rsa.crt").c_str(), nullptr, nullptr, nullptr, 0,
                                 nullptr, 0, 0, 0),
              DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.CreateSignature(nullptr, KeyPath("missing.key").c_str(), KeyPath("rsa.crt").c_str(), nullptr,
                                 nullptr, nullptr, 0, nullptr, 0, 0, 0),
              DICOM_RESULT_PRIVATE_KEY_UNUSABLE);
    EXPECT_EQ(ds.CreateSignature(nullptr, KeyPath("rsa.key").c_str(), KeyPath("missing.crt").c_str(), nullptr,
                                 nullptr, nullptr, 0, nullptr, 0, 0, 0),
              DICOM_RESULT_CERTIFICATE_FILE_UNUSABLE);
    EXPECT_EQ(ds.CreateSignature(nullptr, KeyPath("rsa.crt").c_str(), KeyPath("rsa.crt").c_str(), nullptr, nullptr,
                                 nullptr, 0, nullptr, 0, 0, 0),
              DICOM_RESULT_PRIVATE_KEY_UNUSABLE);
    // One comparison covers the five failed calls above, as none of them may leave a trace in the
    // set.
    EXPECT_EQ(Shape(ds), before);

    // A failure after the sequences were made (no MAC ID left) takes back
    // the Digital Signatures Sequence it made and the items.
    _DICOMELEMENT *parameters = Sequence(ds, nullptr, 0x4FFE0001u);
    // Takes each value a 16-bit MAC ID can have, 0 to 65535. The counter has to be wider than 16
    // bits, or it would wrap to 0 and the loop would never end.
    for (uint32_t id = 0; id < 65536; ++id) {
        _DICOMELEMENT *item = Item(ds, parameters);
        _DICOMELEMENT *e = ds.InsertElement(item, 1, 0x04000005u, kUS, 0, 0);
        // The setter takes signed shorts, so the upper half turns negative but keeps its bits:
        // 40000 becomes -25536, and both are 0x9C40 in the element.
        const short value = static_cast<short>(id);
        ASSERT_TRUE(e && ds.SetShortValue(e, &value, 1));
    }
    // Taken again because the filled sequence now belongs to the state that has to survive the
    // failure.
    before = Shape(ds);
    EXPECT_EQ(Sign(ds, "rsa", &signature), DICOM_RESULT_NO_FREE_MAC_ID);
    EXPECT_EQ(signature, nullptr);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0xFFFAFFFAu, 1), nullptr);
    EXPECT_EQ(Shape(ds), before);
}

// Each change to a signed element, made after signing.
struct Tamper {
    const char *what;
    // Gets only the set, so each change finds its own element. A plain function pointer is enough
    // since no state is carried along.
    void (*change)(VDicomDS &ds);
    unsigned short expected;
};

// The name must differ from the one FillSample writes, or nothing would have been changed.
void SetName(VDicomDS &ds) { ds.SetStringValue(ds.FindFirstElement(nullptr, 0x00100010u, 1), "Doe^John", 1); }
// The value bytes stay the same, so a mismatch here shows that the VR itself goes into the digest.
void ChangeVR(VDicomDS &ds) { ds.FindFirstElement(nullptr, 0x00100020u, 1)->vr = DICOM_VR_CODE('S', 'H'); }
// Trailing spaces mean nothing in a text value, yet they must break the signature, because the
// digest is taken over the stored bytes. Two are added so that the length stays even.
void Lengthen(VDicomDS &ds) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, 0x00100020u, 1);
    ds.InsertBinaryValue(e, "  ", DICOM_APPEND, 2);
}
void ChangeInItem(VDicomDS &ds) {
    // The last argument is 0 because the element lies inside an item; the lookups of top-level
    // elements pass 1.
    _DICOMELEMENT *uid = ds.FindFirstElement(nullptr, 0x00081155u, 0);
    ds.SetStringValue(uid, "1.2.3.7", 1);
}
void AddItem(VDicomDS &ds) {
    _DICOMELEMENT *item = Item(ds, ds.FindFirstElement(nullptr, 0x00081115u, 1));
    Put(ds, item, 0x00081155u, kUI, "1.2.3.3");
}
void AddToItem(VDicomDS &ds) {
    _DICOMELEMENT *sequence = ds.FindFirstElement(nullptr, 0x00081115u, 1);
    Put(ds, reinterpret_cast<_DICOMELEMENT *>(sequence->link.pFirstChild), 0x00080104u, kLO, "added");
}
void ChangePixel(VDicomDS &ds) {
    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, 0x7FE00010u, 1);
    unsigned char bytes[64];
    ds.GetBinaryValue(pixels, bytes, 64);
    // Flips the lowest bit of the last of the 64 bytes, the smallest change possible, and at the
    // very end of the value. A digest that stopped early would miss it.
    bytes[63] ^= 1;
    ds.SetBinaryValue(pixels, bytes, 64);
}
void RemoveName(VDicomDS &ds) { ds.DeleteElement(ds.FindFirstElement(nullptr, 0x00100010u, 1)); }
// The bytes are untouched, but a UN element cannot be signed. The verifier therefore treats the
// listed tag as missing and does not get as far as reporting a different digest.
void NameToUN(VDicomDS &ds) { ds.FindFirstElement(nullptr, 0x00100010u, 1)->vr = kUN; }
void ChangeDateTime(VDicomDS &ds) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, 0x04000105u, 0);
    // Works on a copy, so the element changes only through the setter. The date lies in the
    // signature item and not among the signed tags, which shows that the digest covers parts of
    // that item too.
    _VALUEDATETIME when = *ds.GetDateTimeValue(e, 0, 1);
    when.year = static_cast<uint16_t>(when.year - 1);
    EXPECT_TRUE(ds.SetDateTimeValue(e, &when, 1));
}
void CorruptSignature(VDicomDS &ds) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, 0x04000120u, 0);
    std::vector<unsigned char> bytes(e->length);
    ds.GetBinaryValue(e, bytes.data(), e->length);
    // Flips one bit in the middle and keeps the length: of 72 bytes, byte 36 changes. For DSA and
    // EC keys that byte may be part of the DER structure and not of a number.
    bytes[bytes.size() / 2] ^= 0x40;
    ds.SetBinaryValue(e, bytes.data(), e->length);
}

TEST(CreateVerify, TamperingIsCaught) {
    NEED_KEYS();
    // The cases fall into two groups. Where the listed elements are all still there and signable,
    // the digest differs; where one is gone or has become UN, the verifier reports it as missing.
    const Tamper cases[] = {
        {"a value", SetName, DICOM_RESULT_SIGNATURE_MISMATCH},
        {"a VR", ChangeVR, DICOM_RESULT_SIGNATURE_MISMATCH},
        {"a length", Lengthen, DICOM_RESULT_SIGNATURE_MISMATCH},
        {"a value in an item", ChangeInItem, DICOM_RESULT_SIGNATURE_MISMATCH},
        {"an added item", AddItem, DICOM_RESULT_SIGNATURE_MISMATCH},
        {"an element added to an item", AddToItem, DICOM_RESULT_SIGNATURE_MISMATCH},
        {"the pixel data", ChangePixel, DICOM_RESULT_SIGNATURE_MISMATCH},
        {"the signature date", ChangeDateTime, DICOM_RESULT_SIGNATURE_MISMATCH},
        {"a removed element", RemoveName, DICOM_RESULT_SIGNED_ELEMENT_MISSING},
        {"an element become UN", NameToUN, DICOM_RESULT_SIGNED_ELEMENT_MISSING},
    };
    for (const char *key : {"rsa", "dsa", "ec"}) {
        for (const Tamper &c : cases) {
            // Each case gets a new set and signature, so that changes do not add up and the result
            // belongs to one change alone.
            VDicomDS ds;
            FillSample(ds);
            _DICOMELEMENT *signature = nullptr;
            ASSERT_EQ(Sign(ds, key, &signature), DICOM_RESULT_SUCCESS);
            c.change(ds);
            EXPECT_EQ(ds.VerifySignature(signature, 0), c.expected) << key << ": " << c.what;
            // Checking the whole set must pass on the same code as checking the single signature,
            // not a general failure.
            EXPECT_EQ(ds.VerifySignature(nullptr, 0), c.expected) << key << ": " << c.what;
        }
        VDicomDS ds;
        FillSample(ds);
        _DICOMELEMENT *signature = nullptr;
        ASSERT_EQ(Sign(ds, key, &signature), DICOM_RESULT_SUCCESS);
        CorruptSignature(ds);
        // Any failure will do: depending on the key and the byte hit, the value may be malformed
        // or simply wrong, and the two need not give the same code.
        EXPECT_NE(ds.VerifySignature(signature, 0), DICOM_RESULT_SUCCESS) << key << ": the signature";
    }
}

TEST(CreateVerify, WithoutTheSignedListTheWholeLevelCounts) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    _DICOMELEMENT *signature = nullptr;
    ASSERT_EQ(Sign(ds, "rsa", &signature), DICOM_RESULT_SUCCESS);
    // Removes the list of signed tags, (0400,0020), from the MAC parameters. The verifier then
    // takes everything signable at the level, which is just what was signed here, so the signature
    // still holds.
    ds.DeleteElement(Child(ds, MacItem(ds), 0x04000020u));
    EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SUCCESS);
    // With no list to leave it out, the new element goes into the digest and the result changes.
    Put(ds, nullptr, 0x00080080u, kLO, "Added after signing");
    EXPECT_EQ(ds.VerifySignature(signature, 0), DICOM_RESULT_SIGNATURE_MISMATCH);
}

TEST(CreateVerify, BrokenSignatureItems) {
    NEED_KEYS();
    struct Case {
        const char *what;
        // The signature is passed along because some cases change its own item and others the MAC
        // parameters item. The lambdas must not capture anything, or they would not convert to
        // this pointer type.
        void (*change)(VDicomDS &ds, _DICOMELEMENT *signature);
        unsigned short expected;
    } cases[] = {
        {"lower-case MAC algorithm",
         [](VDicomDS &ds, _DICOMELEMENT *) { ds.SetStringValue(Child(ds, MacItem(ds), 0x04000015u), "sha256", 1); },
         DICOM_RESULT_SUCCESS},
        {"unknown MAC algorithm",
         [](VDicomDS &ds, _DICOMELEMENT *) { ds.SetStringValue(Child(ds, MacItem(ds), 0x04000015u), "SHA3", 1); },
         DICOM_RESULT_UNKNOWN_MAC_ALGORITHM},
        {"no MAC algorithm", [](VDicomDS &ds, _DICOMELEMENT *) { ds.DeleteElement(Child(ds, MacItem(ds), 0x04000015u)); },
         DICOM_RESULT_MAC_PARAMETERS_MISSING},
        {"no MAC transfer syntax",
         [](VDicomDS &ds, _DICOMELEMENT *) { ds.DeleteElement(Child(ds, MacItem(ds), 0x04000010u)); },
         DICOM_RESULT_MAC_PARAMETERS_MISSING},
        {"a MAC transfer syntax that needs a conversion",
         [](VDicomDS &ds, _DICOMELEMENT *) {
             // Verifying refuses a syntax that needs a conversion with the same code as signing
             // does.
             ds.SetStringValue(Child(ds, MacItem(ds), 0x04000010u), "1.2.840.10008.1.2.4.50", 1);
         },
         DICOM_RESULT_MAC_CONVERSION_FAILED},
        {"no MAC parameters item", [](VDicomDS &ds, _DICOMELEMENT *) { ds.DeleteElement(MacItem(ds)); },
         DICOM_RESULT_MAC_PARAMETERS_MISSING},
        {"no MAC ID", [](VDicomDS &ds, _DICOMELEMENT *s) { ds.DeleteElement(Child(ds, s, 0x04000005u)); },
         DICOM_RESULT_MAC_ID_MISSING},
        {"another certificate type",
         [](VDicomDS &ds, _DICOMELEMENT *s) { ds.SetStringValue(Child(ds, s, 0x04000110u), "X509_1993_X", 1); },
         DICOM_RESULT_CERTIFICATE_UNUSABLE},
        {"no certificate", [](VDicomDS &ds, _DICOMELEMENT *s) { ds.DeleteElement(Child(ds, s, 0x04000115u)); },
         DICOM_RESULT_CERTIFICATE_UNUSABLE},
        {"no signature", [](VDicomDS &ds, _DICOMELEMENT *s) { ds.DeleteElement(Child(ds, s, 0x04000120u)); },
         DICOM_RESULT_SIGNATURE_MISSING},
    };
    for (const Case &c : cases) {
        VDicomDS ds;
        FillSample(ds);
        _DICOMELEMENT *signature = nullptr;
        ASSERT_EQ(Sign(ds, "rsa", &signature), DICOM_RESULT_SUCCESS);
        c.change(ds, signature);
        EXPECT_EQ(ds.VerifySignature(signature, 0), c.expected) << c.what;
    }
    VDicomDS ds;
    FillSample(ds);
    // A set without signatures verifies successfully, since there is none that fails. Success with
    // null therefore does not say that the set is signed; GetSignaturesCount has to tell that.
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
    _DICOMELEMENT *item = reinterpret_cast<_DICOMELEMENT *>(ds.FindFirstElement(nullptr, 0x00081115u, 1)->link.pFirstChild);
    // An item of an ordinary sequence is not a signature item and is refused as a wrong argument,
    // not reported as a broken signature.
    EXPECT_EQ(ds.VerifySignature(item, 0), DICOM_RESULT_BAD_PARAMETER);
}

// Files as read from disk: implicit VR and big endian sets are digested in
// explicit VR little endian, and the signature holds after a save and a
// new load in the file's own encoding.
TEST(CreateVerify, LoadedFilesInEveryEncodingSurviveASave) {
    NEED_KEYS();
    const std::string corpus = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
    for (const char *name : {"MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small.dcm", "rtplan.dcm"}) {
        const std::string path = corpus + name;
        // The skip returns from the whole test, so the first file that cannot be read also leaves
        // out those after it.
        if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "needs pydicom's test files";
        const std::string out = KeyPath(std::string("signed-") + name);
        {
            // This set is gone before the file is loaded again, so the second half depends only on
            // what was saved.
            VDicomDS ds;
            ASSERT_EQ(ds.LoadDS(path.c_str(), 0), DICOM_RESULT_SUCCESS) << name;
            _DICOMELEMENT *signature = nullptr;
            ASSERT_EQ(Sign(ds, "rsa", &signature), DICOM_RESULT_SUCCESS) << name;
            EXPECT_STREQ(ds.GetMacTransferSyntax(signature), "1.2.840.10008.1.2.1") << name;
            EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS) << name;
            ASSERT_EQ(ds.SaveDS(out.c_str(), 0), DICOM_RESULT_SUCCESS) << name;
        }
        VDicomDS again;
        ASSERT_EQ(again.LoadDS(out.c_str(), 0), DICOM_RESULT_SUCCESS) << name;
        // Needed beside the check below, which would also succeed if the save had lost the
        // signature.
        EXPECT_EQ(again.GetSignaturesCount(nullptr), 1u);
        EXPECT_EQ(again.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS) << name;
    }
}

}  // namespace

namespace {

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one. The bytes are copied out before Close, as the memory belongs to the file
// object.
std::vector<unsigned char> SaveToMemory(VDicomDS &ds, unsigned short flags) {
    VDicomFile out;
    EXPECT_TRUE(out.Open(nullptr, DICOM_FILE_MEMORY));
    EXPECT_EQ(ds.SaveDS(&out, flags), DICOM_RESULT_SUCCESS);
    std::vector<unsigned char> bytes(out.GetMemory(), out.GetMemory() + out.GetSize());
    out.Close(1);
    return bytes;
}

// PS3.15 C.1: group lengths and the trailing padding are outside every
// digest, so a set that keeps them verifies as one that does not.
TEST(CreateVerify, KeptGroupLengthsAndPaddingLeaveSignaturesValid) {
    NEED_KEYS();
    VDicomDS ds;
    FillSample(ds);
    ASSERT_EQ(Sign(ds, "rsa", nullptr, DICOM_MAC_SHA256), DICOM_RESULT_SUCCESS);
    std::vector<unsigned char> file = SaveToMemory(ds, DICOM_DS_META_INFORMATION | DICOM_DS_GROUP_LENGTHS);
    const unsigned char padding[] = {0xFC, 0xFF, 0xFC, 0xFF, 'O', 'B', 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    // Appended by hand after signing, so the signer never saw this element. Its tag (FFFC,FFFC) is
    // higher than those before it, which keeps the file in ascending order.
    file.insert(file.end(), std::begin(padding), std::end(padding));
    VDicomDS kept;
    ASSERT_EQ(kept.LoadDSMemory(file.data(), static_cast<uint32_t>(file.size()), DICOM_DS_KEEP_GROUP_LENGTHS),
              DICOM_RESULT_SUCCESS);
    // Makes sure that the padding was really loaded. If the reader had dropped it, the check below
    // would say nothing about padding in a signed set.
    ASSERT_NE(kept.FindFirstElement(nullptr, 0xFFFCFFFCu, 1), nullptr);
    EXPECT_EQ(kept.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
    // Written from the kept set and read back plainly: still valid.
    std::vector<unsigned char> again = SaveToMemory(kept, DICOM_DS_META_INFORMATION);
    VDicomDS plain;
    // Loaded with no flags, unlike the kept set, so the same signature is checked once with and
    // once without the option to keep group lengths.
    ASSERT_EQ(plain.LoadDSMemory(again.data(), static_cast<uint32_t>(again.size()), 0), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(plain.VerifySignature(nullptr, 0), DICOM_RESULT_SUCCESS);
}

}  // namespace
