// The association parameters object: limits of its setters, presentation
// contexts and their syntaxes, user information, and the default proposal
// built from the UID dictionary.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "vdicom/associate.h"
#include "vdicom/dictionary.h"

namespace {

constexpr int kBad = DICOM_RESULT_BAD_PARAMETER;

TEST(Associate, TextSettersRefuseNullAndOverlongTextsAndKeepTheOldValue) {
    VDicomAssociate a;
    // 64 characters is the longest text accepted and 65 the first length refused, so the pair
    // tests both sides of the limit.
    const std::string t64(64, 'T'), t65(65, 'T');
    // Pointers to members let one loop run the same checks on all three setters; name only labels
    // a failure.
    struct Setter {
        const char *name;
        int (VDicomAssociate::*set)(const char *);
        const char *(VDicomAssociate::*get)() const;
    };
    const Setter setters[] = {
        {"called", &VDicomAssociate::SetCalled, &VDicomAssociate::GetCalled},
        {"calling", &VDicomAssociate::SetCalling, &VDicomAssociate::GetCalling},
        {"application", &VDicomAssociate::SetApplication, &VDicomAssociate::GetApplication},
    };
    for (const Setter &s : setters) {
        EXPECT_EQ((a.*s.set)(t64.c_str()), 0) << s.name;
        EXPECT_EQ((a.*s.set)(t65.c_str()), kBad) << s.name;
        EXPECT_EQ((a.*s.set)(nullptr), kBad) << s.name;
        // The two refused calls came after the good one, so this shows that they left the stored
        // text alone. Comparing with a std::string compares the characters, not the pointers.
        EXPECT_EQ((a.*s.get)(), t64) << s.name;
    }
    EXPECT_EQ(a.SetImplementClass(1, t65.c_str()), kBad);
    // The refused call passed 1 as its flag, so the flag must not be set when the text is
    // rejected.
    EXPECT_FALSE(a.IsImplementClass());
    EXPECT_EQ(a.SetImplementVersion(1, std::string(16, 'V').c_str()), 0);
    // The implementation version has a shorter limit, 16 characters. This call also passes 0 as
    // the flag, and the next checks show that a refusal changes neither the flag nor the text.
    EXPECT_EQ(a.SetImplementVersion(0, std::string(17, 'V').c_str()), kBad);
    EXPECT_TRUE(a.IsImplementVersion());
    EXPECT_EQ(a.GetImplementVersion(), std::string(16, 'V'));
}

TEST(Associate, MaxLengthMustBeEvenAndAtLeastEight) {
    VDicomAssociate a;
    EXPECT_TRUE(a.IsMaxLength());
    // The values separate the two rules: 0 is even but too small, 7 breaks both, and 9 is large
    // enough but odd.
    for (uint32_t refused : {0u, 7u, 9u}) {
        EXPECT_EQ(a.SetMaxLength(0, refused), kBad) << refused;
        EXPECT_EQ(a.GetMaxLength(), 16384u);
        EXPECT_TRUE(a.IsMaxLength());
    }
    // The first argument becomes the IsMaxLength flag, and it is taken over only together with a
    // valid length.
    EXPECT_EQ(a.SetMaxLength(0, 8), 0);
    EXPECT_FALSE(a.IsMaxLength());
    EXPECT_EQ(a.GetMaxLength(), 8u);
}

TEST(Associate, PresentationContextsAreKeyedByIdAndKeepListOrder) {
    VDicomAssociate a;
    // The IDs are added out of order on purpose. The list stays 3, 1, 5 and is not sorted.
    // GetPresentation and SetPresentation take a position in it, while the other calls take a
    // context ID.
    ASSERT_EQ(a.AddPresentation(3, 0, "1.2.3"), 0);
    ASSERT_EQ(a.AddPresentation(1, 0, "1.2.4"), 0);
    ASSERT_EQ(a.AddPresentation(5, 0, "1.2.3"), 0);
    // An ID can be used once only, even with a different abstract syntax. The same abstract syntax
    // under two IDs is allowed, as 3 and 5 show.
    EXPECT_EQ(a.AddPresentation(3, 0, "9.9"), kBad);
    EXPECT_EQ(a.AddPresentation(7, 0, nullptr), kBad);
    EXPECT_EQ(a.AddPresentation(7, 0, std::string(65, '1').c_str()), kBad);
    ASSERT_EQ(a.GetPresentationCount(), 3u);
    EXPECT_EQ(a.GetPresentation(0), 3);
    EXPECT_EQ(a.GetPresentation(1), 1);
    // A position past the end gives 0, which therefore cannot be told from a context whose ID is
    // 0.
    EXPECT_EQ(a.GetPresentation(3), 0);
    EXPECT_EQ(a.FindAbstract("1.2.3"), 3);  // the first of two
    // The whole UID has to match; "1.2" is merely the start of the stored ones.
    EXPECT_EQ(a.FindAbstract("1.2"), 0);
    EXPECT_EQ(a.FindAbstract(nullptr), 0);

    EXPECT_EQ(a.SetPresentation(0, 1), kBad);  // taken by another context
    // ID 11 is free, but there is no position 9.
    EXPECT_EQ(a.SetPresentation(9, 11), kBad);
    // Position 0 changes its ID from 3 to 9 and keeps its abstract syntax. From here on the
    // context is found under 9 and no longer under 3.
    EXPECT_EQ(a.SetPresentation(0, 9), 0);
    EXPECT_STREQ(a.GetAbstract(9), "1.2.3");
    EXPECT_EQ(a.GetAbstract(3), nullptr);

    EXPECT_EQ(a.SetResult(4, 1), kBad);
    EXPECT_EQ(a.SetResult(9, 2), 0);
    EXPECT_EQ(a.GetResult(9), 2);
    EXPECT_EQ(a.SetRoleSelect(4, 1, 1, 1), kBad);
    // The values after the ID are the flag, the user role and the provider role, so this context
    // offers the provider role alone.
    EXPECT_EQ(a.SetRoleSelect(9, 1, 0, 1), 0);
    EXPECT_TRUE(a.IsRoleSelect(9));
    EXPECT_EQ(a.GetProviderRole(9), 1);

    ASSERT_EQ(a.AddTransfer(9, "1.2.840.10008.1.2"), 0);
    ASSERT_EQ(a.AddTransfer(9, "1.2.840.10008.1.2.1"), 0);
    ASSERT_EQ(a.AddTransfer(1, "1.2.840.10008.1.2.2"), 0);
    EXPECT_EQ(a.AddTransfer(4, "1.2"), kBad);
    EXPECT_EQ(a.AddTransfer(9, std::string(65, '1').c_str()), kBad);
    EXPECT_EQ(a.GetTransferCount(9), 2u);
    EXPECT_EQ(a.GetTransferCount(5), 0u);
    // Context 9 has two syntaxes, at 0 and 1. Setting position 2 is refused, because SetTransfer
    // replaces and does not append.
    EXPECT_EQ(a.SetTransfer(9, 2, "1.2"), kBad);
    EXPECT_EQ(a.SetTransfer(9, 1, "1.2.840.10008.1.2.5"), 0);
    EXPECT_STREQ(a.GetTransfer(9, 1), "1.2.840.10008.1.2.5");
    EXPECT_EQ(a.GetTransfer(9, 2), nullptr);
    // Removing position 0 moves the next syntax down, which is why the replaced one is found at 0
    // below.
    EXPECT_EQ(a.DelTransfer(9, 0), 0);
    // Deleting a position that does not exist also returns 0, so the result does not tell whether
    // something was removed.
    EXPECT_EQ(a.DelTransfer(9, 7), 0);
    EXPECT_STREQ(a.GetTransfer(9, 0), "1.2.840.10008.1.2.5");

    const uint8_t data[] = {1, 2, 3};
    // Null data is refused when a length comes with it; null with length 0, further down, clears
    // the data.
    EXPECT_EQ(a.SetExtended(9, nullptr, 3), kBad);
    EXPECT_EQ(a.SetExtended(9, data, 3), 0);
    EXPECT_EQ(a.GetLengthExtended(9), 3u);
    EXPECT_EQ(a.GetExtended(9)[2], 3);
    EXPECT_EQ(a.SetExtended(9, nullptr, 0), 0);
    EXPECT_EQ(a.GetExtended(9), nullptr);
    // Data is attached again so that deleting the context has both syntaxes and extended data to
    // free.
    EXPECT_EQ(a.SetExtended(9, data, 2), 0);

    // Deleting frees the context's syntaxes and data (the leak checker watches).
    EXPECT_EQ(a.DelPresentation(9), 0);
    // The second deletion finds nothing and still returns 0. The count of 2 below shows that no
    // other context was removed instead.
    EXPECT_EQ(a.DelPresentation(9), 0);
    EXPECT_EQ(a.GetPresentationCount(), 2u);
    EXPECT_STREQ(a.GetTransfer(1, 0), "1.2.840.10008.1.2.2");
}

TEST(Associate, UserInformationItemsAreOwnedCopies) {
    VDicomAssociate a;
    std::vector<uint8_t> data = {0x01, 0x00, 0x00, 0x02, 'a', 'b', 0x00, 0x00};
    ASSERT_EQ(a.AddUserInfo(0x58, data.data(), static_cast<unsigned short>(data.size())), 0);
    // An item without data is valid when its length is 0; the next call is refused because it
    // claims 2 bytes behind a null pointer.
    ASSERT_EQ(a.AddUserInfo(0x59, nullptr, 0), 0);
    EXPECT_EQ(a.AddUserInfo(0x5A, nullptr, 2), kBad);
    // The caller's buffer changes after the add, so the 'a' read back below proves that the object
    // holds its own copy.
    data[4] = 'z';
    ASSERT_EQ(a.GetUserInfoCount(), 2u);
    EXPECT_EQ(a.GetTypeUserInfo(0), 0x58);
    EXPECT_EQ(a.GetLengthUserInfo(0), 8);
    EXPECT_EQ(a.GetDataUserInfo(0)[4], 'a');
    EXPECT_EQ(a.GetDataUserInfo(1), nullptr);
    EXPECT_EQ(a.GetTypeUserInfo(2), 0);

    const uint8_t other[] = {7, 7};
    // Two items exist, so position 2 is one past the end; SetUserInfo replaces and does not
    // append.
    EXPECT_EQ(a.SetUserInfo(2, 0x58, other, 2), kBad);
    // Replacing an item takes over the type, the data and the length together, here from 8 bytes
    // down to 2.
    EXPECT_EQ(a.SetUserInfo(0, 0x5B, other, 2), 0);
    EXPECT_EQ(a.GetTypeUserInfo(0), 0x5B);
    EXPECT_EQ(a.GetLengthUserInfo(0), 2);
    EXPECT_EQ(a.DelUserInfo(0), 0);
    // The item with type 0x59 moved down from position 1 when position 0 was deleted.
    EXPECT_EQ(a.GetTypeUserInfo(0), 0x59);
}

TEST(Associate, ResetRestoresTheDefaults) {
    // The object starts as a request and is filled with values other than the defaults, so each
    // check after Reset(0) can fail if a field is left out. The request flag comes from the
    // argument of Reset.
    VDicomAssociate a(1);
    a.SetCalled("B");
    a.SetApplication("1.2.3");
    a.SetMaxLength(0, 1024);
    a.SetImplementClass(1, "1.2.3.4");
    a.SetAsyncOperations(1, 3, 4);
    a.AddPresentation(1, 0, "1.2");
    a.AddTransfer(1, "1.2.840.10008.1.2");
    a.AddUserInfo(0x58, "x", 1);
    a.SetVersion(2);
    a.Reset(0);
    EXPECT_FALSE(a.IsRequest());
    EXPECT_EQ(a.GetVersion(), 1);
    EXPECT_STREQ(a.GetCalled(), "");
    EXPECT_STREQ(a.GetApplication(), DICOM_APPLICATION_CONTEXT_DICOM);
    EXPECT_TRUE(a.IsMaxLength());
    EXPECT_EQ(a.GetMaxLength(), 16384u);
    EXPECT_FALSE(a.IsImplementClass());
    EXPECT_FALSE(a.IsAsyncOperations());
    // The count goes back from 3 to 1, not to 0.
    EXPECT_EQ(a.GetInvokedOperations(), 1);
    EXPECT_EQ(a.GetPresentationCount(), 0u);
    EXPECT_EQ(a.GetUserInfoCount(), 0u);
}

// Replaces the UID dictionary for one test and puts the original back.
class DefaultProposal : public ::testing::Test {
protected:
    void SetUp() override {
        // The UID dictionary is shared by the whole process. The texts are copied into strings
        // before the Reset, because its entries cannot be relied on afterwards; a null name is
        // saved as an empty string.
        for (_DICOMUID *u = VDicomUID::GetFirst(); u; u = VDicomUID::GetNext(u))
            saved.emplace_back(u->uid, u->name ? u->name : "", u->type);
        VDicomUID::Reset();
    }
    void TearDown() override {
        // The test's own entries go first, then the saved ones return in their old order. The
        // order matters, because the default proposal numbers its contexts by it.
        VDicomUID::Reset();
        for (const auto &[uid, name, type] : saved) VDicomUID::Insert(uid.c_str(), name.c_str(), type);
    }
    std::vector<std::tuple<std::string, std::string, int>> saved;
};

TEST_F(DefaultProposal, ProposesEverySopAndMetaSopClassWithTheUncompressedSyntaxes) {
    // The kinds are mixed on purpose: the proposal has to pick classes and syntaxes out of one
    // list and keep the order of each. The compressed syntax and the application context must not
    // appear in it.
    VDicomUID::Insert("1.2.840.10008.1.1", "Verification SOP Class", DICOM_UID_SOP_CLASS);
    VDicomUID::Insert("1.2.840.10008.1.2", "Implicit VR Little Endian", DICOM_UID_TRANSFER_SYNTAX);
    VDicomUID::Insert("1.2.840.10008.1.2.4.50", "JPEG Baseline", DICOM_UID_COMPRESSED_TRANSFER_SYNTAX);
    VDicomUID::Insert("1.2.840.10008.5.1.4.1.1.2", "CT Image Storage", DICOM_UID_SOP_CLASS);
    VDicomUID::Insert("1.2.840.10008.1.2.1", "Explicit VR Little Endian", DICOM_UID_TRANSFER_SYNTAX);
    VDicomUID::Insert("1.2.840.10008.5.1.1.9", "Basic Grayscale Print Management Meta SOP Class",
                      DICOM_UID_META_SOP_CLASS);
    VDicomUID::Insert("1.2.840.10008.3.1.1.1", "DICOM Application Context Name", DICOM_UID_APPLICATION_CONTEXT);
    VDicomUID::Insert("1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian", DICOM_UID_TRANSFER_SYNTAX);

    VDicomAssociate a(0);
    a.SetCalled("KEEP");
    // This context and the called title must be gone after Default, which replaces the old
    // contents and does not add to them.
    a.AddPresentation(99, 0, "old");
    ASSERT_EQ(a.Default(), 0);
    EXPECT_FALSE(a.IsRequest());  // the request flag is kept
    EXPECT_STREQ(a.GetCalled(), "");
    const char *classes[] = {"1.2.840.10008.1.1", "1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.1.9"};
    ASSERT_EQ(a.GetPresentationCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        unsigned char id = a.GetPresentation(i);
        // IDs are the odd numbers in order, so positions 0, 1 and 2 get 1, 3 and 5.
        EXPECT_EQ(id, 2 * i + 1);
        EXPECT_STREQ(a.GetAbstract(id), classes[i]);
        EXPECT_EQ(a.GetResult(id), 0);
        ASSERT_EQ(a.GetTransferCount(id), 3u);
        EXPECT_STREQ(a.GetTransfer(id, 0), "1.2.840.10008.1.2");
        EXPECT_STREQ(a.GetTransfer(id, 1), "1.2.840.10008.1.2.1");
        EXPECT_STREQ(a.GetTransfer(id, 2), "1.2.840.10008.1.2.1.99");
        EXPECT_TRUE(a.IsRoleSelect(id));
        EXPECT_EQ(a.GetUserRole(id), 1);
        EXPECT_EQ(a.GetProviderRole(id), 1);
    }

    a.Reset(1);
    EXPECT_EQ(a.GetPresentationCount(), 0u);
    EXPECT_EQ(a.GetUserInfoCount(), 0u);
}

TEST_F(DefaultProposal, StopsAtContextId255) {
    VDicomUID::Insert("1.2.840.10008.1.2", "Implicit VR Little Endian", DICOM_UID_TRANSFER_SYNTAX);
    for (int i = 1; i <= 200; ++i) {
        std::string uid = "1.2.3.4." + std::to_string(i);
        // Odd numbers become SOP classes and even ones meta SOP classes, so the limit is tested on
        // both kinds counted together.
        VDicomUID::Insert(uid.c_str(), "class", i % 2 ? DICOM_UID_SOP_CLASS : DICOM_UID_META_SOP_CLASS);
    }
    VDicomAssociate a;
    // Running out of IDs is not an error: of the 200 classes, the last 72 are left out and the
    // result is still 0.
    ASSERT_EQ(a.Default(), 0);
    ASSERT_EQ(a.GetPresentationCount(), 128u);
    // Position 127 gets ID 2 * 127 + 1 = 255, the last odd number that fits in a byte. An
    // unchecked next step would wrap round to 1.
    EXPECT_EQ(a.GetPresentation(127), 255);
    EXPECT_STREQ(a.GetAbstract(255), "1.2.3.4.128");
    EXPECT_EQ(a.FindAbstract("1.2.3.4.129"), 0);
}

TEST(Associate, DefaultProposalFromTheLibrarysUidTable) {
    // This test does not use the fixture, so it reads the dictionary as the process holds it. It
    // relies on the fixture's TearDown having put the entries back in order.
    VDicomAssociate a;
    ASSERT_EQ(a.Default(), 0);
    // The table's SOP and meta SOP classes fill all 128 odd context IDs
    // (PS3.8 9.3.2.2); the library's own 115 come first, then the current
    // edition's storage classes until the IDs run out.
    ASSERT_EQ(a.GetPresentationCount(), 128u);
    EXPECT_EQ(a.GetPresentation(0), 1);
    EXPECT_EQ(a.GetPresentation(127), 255);
    EXPECT_STREQ(a.GetAbstract(1), "1.2.840.10008.1.1");
    // The first 115 classes take IDs 1 to 229, so the class at position 115 gets 2 * 115 + 1 =
    // 231.
    EXPECT_STREQ(a.GetAbstract(231), "1.2.840.10008.5.1.4.1.1.2.1");  // Enhanced CT, the first appended
    EXPECT_NE(a.FindAbstract("1.2.840.10008.5.1.4.1.1.9.1.1"), 0);  // 12-lead ECG
    const char *syntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1.99",
                              "1.2.840.10008.1.2.2"};
    // The last context is checked because it must still carry the full list of uncompressed
    // syntaxes, in the table's order.
    ASSERT_EQ(a.GetTransferCount(255), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_STREQ(a.GetTransfer(255, i), syntaxes[i]);
}

TEST(Associate, CInterfaceForwards) {
    VDicomAssociate *a = V_DicomCreateAssociate(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(V_DicomIsRequest(a), 1u);
    EXPECT_EQ(V_DicomSetCalled(a, "B"), 0);
    EXPECT_STREQ(V_DicomGetCalled(a), "B");
    EXPECT_EQ(V_DicomAddPresentation(a, 1, 0, "1.2.840.10008.1.1"), 0);
    EXPECT_EQ(V_DicomAddTransfer(a, 1, "1.2.840.10008.1.2"), 0);
    EXPECT_EQ(V_DicomSetVersionAssociate(a, 3), 0);
    // The version is set to 3, not the default 1, so the getter cannot pass by returning the
    // default.
    EXPECT_EQ(V_DicomGetVersionAssociate(a), 3);
    EXPECT_EQ(V_DicomFindAbstract(a, "1.2.840.10008.1.1"), 1);
    V_DicomResetAssociate(a, 0);
    EXPECT_EQ(V_DicomGetPresentationCount(a), 0u);
    V_DicomFreeAssociate(a);
    // Freeing null must be harmless, as it is for the net objects.
    V_DicomFreeAssociate(nullptr);
}

}  // namespace
