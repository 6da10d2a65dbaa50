// The UID dictionary: default table, byte-exact lookups and edits.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "dictionary/first_match_index.h"
#include "dictionary/tables/uid_current_table.h"
#include "dictionary/tables/uid_table.h"
#include "vdicom/dictionary.h"

namespace {

using vdicom::detail::kCurrentTransferSyntaxCount;
using vdicom::detail::kCurrentUIDCount;
using vdicom::detail::kCurrentUIDs;
using vdicom::detail::kDefaultUIDCount;
using vdicom::detail::kDefaultUIDs;

// The dictionary is loaded from two tables, one after the other, so positions from
// kDefaultUIDCount upwards belong to the second table.
constexpr uint32_t kLoadedCount = kDefaultUIDCount + kCurrentUIDCount;

// Maps a list position to the table row it was loaded from. With 156 library rows, position 155 is
// the last of them and position 156 is kCurrentUIDs[0]. The index must be below kLoadedCount, as
// nothing is checked here.
const vdicom::detail::DefaultUIDRow &LoadedRow(uint32_t i) {
    return i < kDefaultUIDCount ? kDefaultUIDs[i] : kCurrentUIDs[i - kDefaultUIDCount];
}

// The UID dictionary is also shared by the whole process. Each test starts from the defaults only
// because the one before it put them back.
class UidDictionary : public ::testing::Test {
protected:
    void TearDown() override {
        // Restored before the reload, so that Default does not run with the failing allocator a
        // test may have installed.
        vdicom::detail::g_indexAllocate = vdicom::kernel::MemAlloc1;
        VDicomUID::Default();
    }
};

TEST_F(UidDictionary, DefaultTablePositionsAndKinds) {
    // The positions below are written as plain numbers and depend on this count. If it changes,
    // the list of cases and the tally at the end have to be updated too.
    ASSERT_EQ(kDefaultUIDCount, 156u);
    ASSERT_EQ(VDicomUID::GetCount(), kLoadedCount);
    struct Case {
        uint32_t position;  // 1 is the first entry
        const char *uid;
        const char *name;
        int type;
    };
    const Case cases[] = {
        {1, "1.2.840.10008.1.1", "Verification Class", DICOM_UID_SOP_CLASS},
        {2, "1.2.840.10008.1.2", "Implicit VR - Little Endian", DICOM_UID_TRANSFER_SYNTAX},
        {26, "1.2.840.10008.1.2.4.91", "JPEG 2000 Image Compression", DICOM_UID_COMPRESSED_TRANSFER_SYNTAX},
        {27, "1.2.840.10008.1.3.10", "Media Storage Directory Storage", DICOM_UID_SOP_CLASS},
        {34, "1.2.840.10008.3.1.1.1", "Application Context Name", DICOM_UID_APPLICATION_CONTEXT},
        {53, "1.2.840.10008.5.1.1.9.1", "Referenced Grayscale Print Management Meta Class (Retired)",
         DICOM_UID_META_SOP_CLASS},
        {66, "1.2.840.10008.5.1.1.25", "Print Queue Management Instance", DICOM_UID_SOP_INSTANCE},
        {141, "1.2.840.113619.4.4", "GE Private Dicom Display Imagermation Info Object", DICOM_UID_OTHER},
        {151, "1.2.840.10008.1.2.4.81", "JPEG-LS Lossy (Near-Lossless) Image Compression Transfer Syntax",
         DICOM_UID_COMPRESSED_TRANSFER_SYNTAX},
        // Storage SOP classes of PS3.4 B.5, typed as such.
        {137, "1.2.840.10008.5.1.4.1.1.9.1.1", "12-lead ECG Waveform Storage", DICOM_UID_SOP_CLASS},
        {138, "1.2.840.10008.5.1.4.1.1.9.1.2", "General ECG Waveform Storage", DICOM_UID_SOP_CLASS},
        {152, "1.2.840.10008.5.1.4.1.1.9.1.3", "Ambulatory ECG Waveform Storage", DICOM_UID_SOP_CLASS},
        // The SOP classes fill the positions after 151, so the last entry is
        // the presentation state class.
        {156, "1.2.840.10008.5.1.4.1.1.11.1", "Grayscale Softcopy Presentation State Storage", DICOM_UID_SOP_CLASS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        // The cases count from 1 and FindIndex counts from 0, so position 156 is index 155.
        _DICOMUID *r = VDicomUID::FindIndex(c.position - 1);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->uid, c.uid);
        EXPECT_STREQ(r->name, c.name);
        EXPECT_EQ(r->type, c.type);
    }
    EXPECT_EQ(VDicomUID::GetLast(), VDicomUID::FindIndex(kLoadedCount - 1));

    std::map<int, int> kinds;
    uint32_t position = 0;
    // The walk stops after the library's own rows, so the rows of the current edition do not enter
    // the tally and can grow without changing it.
    for (_DICOMUID *r = VDicomUID::GetFirst(); r && position < kDefaultUIDCount; r = VDicomUID::GetNext(r), ++position)
        ++kinds[r->type];
    // Maps each type value to its number of rows. The counts add up to 156, so adding a library
    // row means raising one of them.
    const std::map<int, int> expected{{0, 8}, {1, 4}, {2, 23}, {3, 106}, {4, 9}, {5, 5}, {6, 1}};
    // Comparing whole maps also fails when a type turns up that is not listed here.
    EXPECT_EQ(kinds, expected);
}

// The current edition's transfer syntaxes and storage classes follow the
// library's own rows, each UID once, so a current class is proposed and
// accepted by name.
TEST_F(UidDictionary, CurrentEditionRowsFollowTheLibrarysOwn) {
    // Counts over both tables together, so a UID that appears once in each is caught as well. A
    // repeated UID would leave its later row out of reach of Find.
    std::map<std::string, int> seen;
    for (uint32_t i = 0; i < kLoadedCount; ++i) ++seen[LoadedRow(i).uid];
    for (const auto &[uid, count] : seen) EXPECT_EQ(count, 1) << uid;

    for (uint32_t i = 0; i < kCurrentUIDCount; ++i) {
        const auto &row = kCurrentUIDs[i];
        SCOPED_TRACE(row.uid);
        // The second table starts with its transfer syntaxes and goes on with the storage classes;
        // a new row has to go into the part that fits its type.
        EXPECT_EQ(row.type,
                  i < kCurrentTransferSyntaxCount ? DICOM_UID_COMPRESSED_TRANSFER_SYNTAX : DICOM_UID_SOP_CLASS);
        if (row.type == DICOM_UID_SOP_CLASS) {
            EXPECT_NE(std::strstr(row.name, "Storage"), nullptr);
        }
        // Turning one side into a string compares the text, not the addresses. It also shows that
        // the second table is loaded in its own order.
        EXPECT_EQ(VDicomUID::FindIndex(kDefaultUIDCount + i)->uid, std::string(row.uid));
    }
    struct Case {
        const char *uid;
        const char *name;
        int type;
    };
    const Case cases[] = {
        {"1.2.840.10008.5.1.4.1.1.66.4", "Segmentation Storage", DICOM_UID_SOP_CLASS},
        {"1.2.840.10008.5.1.4.1.1.2.1", "Enhanced CT Image Storage", DICOM_UID_SOP_CLASS},
        {"1.2.840.10008.5.1.4.1.1.13.1.3", "Breast Tomosynthesis Image Storage", DICOM_UID_SOP_CLASS},
        {"1.2.840.10008.5.1.4.38.1", "Hanging Protocol Storage", DICOM_UID_SOP_CLASS},
        {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1", DICOM_UID_COMPRESSED_TRANSFER_SYNTAX},
        {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian",
         DICOM_UID_COMPRESSED_TRANSFER_SYNTAX},
    };
    for (const Case &c : cases) {
        _DICOMUID *r = VDicomUID::Find(c.uid);
        ASSERT_NE(r, nullptr) << c.uid;
        EXPECT_STREQ(r->name, c.name);
        EXPECT_EQ(r->type, c.type);
    }
    // Neither the commitment classes nor the query models of the storage
    // branch are storage classes.
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.5.1.4.1.1.200.4"), nullptr);
    EXPECT_STREQ(VDicomUID::Find("1.2.840.10008.1.20.1")->name, "Storage Commitment Push Model Class");
}

TEST_F(UidDictionary, FindComparesTheTextByteForByte) {
    _DICOMUID *r = VDicomUID::Find("1.2.840.10008.1.2.4.70");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "JPEG Lossless, Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1])");
    EXPECT_EQ(r->type, DICOM_UID_COMPRESSED_TRANSFER_SYNTAX);
    // A trailing blank, a leading blank and a shortened UID all miss. Find neither trims nor
    // matches prefixes, so a caller with a padded value has to strip it first.
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.1.2.4.70 "), nullptr);
    EXPECT_EQ(VDicomUID::Find(" 1.2.840.10008.1.2"), nullptr);
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.1.2.4.7"), nullptr);
    // Empty text and a null pointer are ordinary misses, so a caller needs no check of its own
    // before Find.
    EXPECT_EQ(VDicomUID::Find(""), nullptr);
    EXPECT_EQ(VDicomUID::Find(nullptr), nullptr);

    // Each record can be expected to find itself because no UID occurs twice in the default
    // tables.
    for (_DICOMUID *u = VDicomUID::GetFirst(); u; u = VDicomUID::GetNext(u)) EXPECT_EQ(VDicomUID::Find(u->uid), u);
}

// Insert accepts a UID that is already present and adds it at the end. Deleting the front record
// each time shows that the index moves on to the next one in list order, first second, then third.
TEST_F(UidDictionary, DuplicatesAreFoundAtTheFirstOccurrence) {
    _DICOMUID *original = VDicomUID::Find("1.2.840.10008.1.2");
    _DICOMUID *second = VDicomUID::Insert("1.2.840.10008.1.2", "Second", DICOM_UID_OTHER);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(VDicomUID::GetCount(), kLoadedCount + 1);
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.1.2"), original);
    _DICOMUID *third = VDicomUID::Insert("1.2.840.10008.1.2", "Third", DICOM_UID_OTHER);
    VDicomUID::Delete(original);
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.1.2"), second);
    VDicomUID::Delete(second);
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.1.2"), third);
    VDicomUID::Delete(third);
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.1.2"), nullptr);
    // A longer UID that begins with the deleted text must not be affected.
    EXPECT_NE(VDicomUID::Find("1.2.840.10008.1.2.1"), nullptr);
}

TEST_F(UidDictionary, InsertDeleteAndRenameRules) {
    EXPECT_EQ(VDicomUID::Insert(nullptr, "name", 0), nullptr);
    EXPECT_EQ(VDicomUID::Insert("1.2.3", nullptr, 0), nullptr);
    EXPECT_EQ(VDicomUID::GetCount(), kLoadedCount);

    _DICOMUID *last = VDicomUID::GetLast();
    _DICOMUID *before = VDicomUID::GetPrev(last);
    // Delete returns the following record, or the preceding one at the end of the list. The two
    // deletions here cover both cases.
    EXPECT_EQ(VDicomUID::Delete(last), before);
    EXPECT_EQ(VDicomUID::GetLast(), before);
    _DICOMUID *first = VDicomUID::GetFirst();
    _DICOMUID *after = VDicomUID::GetNext(first);
    EXPECT_EQ(VDicomUID::Delete(first), after);

    _DICOMUID *r = VDicomUID::Find("1.2.840.10008.1.2.1");
    // A refused rename returns 0 and leaves the name as it was.
    EXPECT_EQ(VDicomUID::SetName(r, nullptr), 0u);
    EXPECT_STREQ(r->name, "Explicit VR - Little Endian");
    EXPECT_EQ(VDicomUID::SetName(nullptr, "x"), 0u);
    EXPECT_EQ(VDicomUID::SetName(r, "Explicit little"), 1u);
    EXPECT_STREQ(VDicomUID::Find("1.2.840.10008.1.2.1")->name, "Explicit little");
    EXPECT_TRUE(VDicomUID::Exists(r));
    EXPECT_FALSE(VDicomUID::Exists(nullptr));
    EXPECT_EQ(VDicomUID::Delete(nullptr), nullptr);
    // Relies on the two tables holding at most 500 entries together; beyond that, this index would
    // be a valid position.
    EXPECT_EQ(VDicomUID::FindIndex(500), nullptr);

    VDicomUID::Reset();
    EXPECT_EQ(VDicomUID::GetCount(), 0u);
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.1.1"), nullptr);
    _DICOMUID *only = VDicomUID::Insert("1.2.3", "Only", DICOM_UID_OTHER);
    EXPECT_EQ(VDicomUID::Find("1.2.3"), only);
    // Nothing is left to return once the only record is deleted.
    EXPECT_EQ(VDicomUID::Delete(only), nullptr);
    EXPECT_EQ(VDicomUID::Find("1.2.3"), nullptr);
}

TEST_F(UidDictionary, DefaultAfterEditsRestoresTheTable) {
    // Together the three edits remove a row, change one in place and add one, so a reload that
    // repaired only one kind of damage would fail below.
    VDicomUID::Delete(VDicomUID::Find("1.2.840.10008.1.2"));
    VDicomUID::SetName(VDicomUID::GetFirst(), "Renamed");
    VDicomUID::Insert("1.2.3.4", "Extra", DICOM_UID_OTHER);
    VDicomUID::Default();

    // Has to hold before the loop, because LoadedRow would read past the second table if the list
    // were longer.
    ASSERT_EQ(VDicomUID::GetCount(), kLoadedCount);
    uint32_t i = 0;
    for (_DICOMUID *r = VDicomUID::GetFirst(); r; r = VDicomUID::GetNext(r), ++i) {
        EXPECT_STREQ(r->uid, LoadedRow(i).uid) << i;
        EXPECT_STREQ(r->name, LoadedRow(i).name) << i;
        EXPECT_EQ(r->type, LoadedRow(i).type) << i;
    }
    EXPECT_EQ(VDicomUID::Find("1.2.3.4"), nullptr);
    // Index 1 is the row deleted at the start of the test. Reaching the same record by position
    // and by UID shows that the list and the index agree after the reload.
    EXPECT_EQ(VDicomUID::FindIndex(1), VDicomUID::Find("1.2.840.10008.1.2"));
}

// Refuses each request whatever its arguments, so no index can be built while it is installed.
void *FailAllocation(uint32_t, uint32_t) { return nullptr; }

TEST_F(UidDictionary, FindStaysCorrectWhenTheIndexCannotAllocate) {
    // Installed before Default, so the lookups after the reload get no memory for an index.
    vdicom::detail::g_indexAllocate = FailAllocation;
    VDicomUID::Default();
    EXPECT_EQ(VDicomUID::GetCount(), kLoadedCount);
    EXPECT_STREQ(VDicomUID::Find("1.2.840.10008.1.1")->name, "Verification Class");
    _DICOMUID *later = VDicomUID::Insert("1.2.840.10008.1.1", "Later", DICOM_UID_OTHER);
    // The first record is the verification class, so its deletion leaves the later duplicate as
    // the only answer.
    VDicomUID::Delete(VDicomUID::GetFirst());
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.1.1"), later);

    vdicom::detail::g_indexAllocate = vdicom::kernel::MemAlloc1;
    EXPECT_EQ(VDicomUID::Find("1.2.840.10008.1.1"), later);
    // Holds for the inserted record too: the original with the same UID is gone, so no UID occurs
    // twice.
    for (_DICOMUID *u = VDicomUID::GetFirst(); u; u = VDicomUID::GetNext(u)) EXPECT_EQ(VDicomUID::Find(u->uid), u);
}

}  // namespace
