// CopyDS: merging into a set, sequences with their items, directory key
// numbers and links, empty source values, and copies into themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support.h"

using namespace dstest;

namespace {

std::string Str(VDicomDS &ds, _DICOMELEMENT *e) {
    const char *s = e ? ds.GetStringValue(e, 0, 0xFFFFFFFFu) : nullptr;
    return s ? s : "<none>";
}

TEST(CopyDS, MergesAndOverwrites) {
    VDicomDS source, target;
    source.SetStringValue(Top(source, 0x00100010), "Source^Name", 1);
    source.SetStringValue(Top(source, 0x00100020), "ID1", 1);
    target.SetStringValue(Top(target, 0x00100010), "Old^Name", 1);
    target.SetStringValue(Top(target, 0x00080060), "CT", 1);
    EXPECT_EQ(target.CopyDS(nullptr, &source, nullptr), DICOM_RESULT_SUCCESS);
    // 0010,0010 appears once, so the copy matched the existing element by tag instead of adding a
    // second. 0008,0060 exists only in the target and has to survive.
    EXPECT_EQ(Dump(target), "0008,0060 0010,0010 0010,0020");
    EXPECT_EQ(Str(target, target.FindFirstElement(nullptr, 0x00100010, 1)), "Source^Name");
    EXPECT_EQ(Str(target, target.FindFirstElement(nullptr, 0x00080060, 1)), "CT");
}

TEST(CopyDS, EmptySourceValueEmptiesTheDestination) {
    VDicomDS source, target;
    // The element is inserted but never given a value, which differs from the tag being absent: an
    // absent tag leaves the target's value alone, as CT shows in the test above.
    Top(source, 0x00100010);
    target.SetStringValue(Top(target, 0x00100010), "Old^Name", 1);
    EXPECT_EQ(target.CopyDS(nullptr, &source, nullptr), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(target.FindFirstElement(nullptr, 0x00100010, 1)->length, 0u);
}

TEST(CopyDS, SequencesWithTheirItemsAndAnEmptySetTakesFlags) {
    VDicomDS source, target;
    source.InitDS(DICOM_CLASS_NONE, DICOM_DS_BIG_ENDIAN);
    unsigned char preamble[128];
    // A non-zero fill tells a copied preamble from a zeroed one.
    std::memset(preamble, 0x5A, sizeof preamble);
    std::memcpy(vdicom::detail::DataSetAccess::Preamble(source), preamble, sizeof preamble);
    _DICOMELEMENT *seq = Sequence(source, nullptr, 0x00081140);
    for (const char *uid : {"1.2.3", "1.2.4"}) {
        _DICOMELEMENT *item = Item(source, seq);
        source.SetStringValue(source.InsertElement(item, 1, 0x00081155, 0, 0, 0), uid, 1);
    }
    // 512 is 0x0200, so a copy that mixed up the byte order of the big endian set would read back
    // as 2.
    const short rows = 512;
    source.SetShortValue(Top(source, 0x00280010), &rows, 1);
    EXPECT_EQ(target.CopyDS(nullptr, &source, nullptr), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Dump(target), "0008,1140[FFFE,E000[0008,1155] FFFE,E000[0008,1155]] 0028,0010");
    unsigned short flags = 0;
    target.GetInfoDS(nullptr, &flags);
    EXPECT_EQ(flags, DICOM_DS_META_INFORMATION | DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR);
    EXPECT_EQ(std::memcmp(vdicom::detail::DataSetAccess::Preamble(target), preamble, sizeof preamble), 0);
    // Goes from the sequence to its first item and on to the next sibling, which proves that the
    // items kept their order.
    _DICOMELEMENT *second = target.GetNextElement(target.GetChildElement(target.FindFirstElement(nullptr, 0x00081140, 1), 1), 1, 1);
    EXPECT_EQ(Str(target, target.GetChildElement(second, 1)), "1.2.4");
    EXPECT_EQ(*target.GetShortValue(target.FindFirstElement(nullptr, 0x00280010, 1), 0, 1), 512);
    // Copying again adds the items again: items never match.
    EXPECT_EQ(target.CopyDS(nullptr, &source, nullptr), DICOM_RESULT_SUCCESS);
    // Two items plus two copied ones make four, while the sequence and 0028,0010 are matched by
    // tag and stay single.
    EXPECT_EQ(Dump(target), "0008,1140[FFFE,E000[0008,1155] FFFE,E000[0008,1155] FFFE,E000[0008,1155] "
                            "FFFE,E000[0008,1155]] 0028,0010");
    // One item's content into an item of another sequence.
    VDicomDS third;
    _DICOMELEMENT *into = Item(third, Sequence(third, nullptr, 0x00400275));
    // The last argument names the element whose children are copied, and the first names the
    // element that receives them. Only 0008,1155 arrives, without a second item around it.
    EXPECT_EQ(third.CopyDS(into, &source, source.GetChildElement(seq, 1)), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Dump(third), "0040,0275[FFFE,E000[0008,1155]]");
}

TEST(CopyDS, DirectoryKeysKeepTheirNumbersAndLinks) {
    VDicomDS source, target;
    source.InitDS(DICOM_CLASS_BASIC_DIRECTORY, 0);
    _DICOMELEMENT *patient = source.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *study = source.InsertKey(patient, "STUDY", 0);
    _DICOMELEMENT *patient2 = source.InsertKey(nullptr, "PATIENT", 0);
    ASSERT_TRUE(patient && study && patient2);
    EXPECT_EQ(target.CopyDS(nullptr, &source, nullptr), DICOM_RESULT_SUCCESS);
    _DICOMELEMENT *first = target.GetFirstKey(nullptr, 1);
    ASSERT_NE(first, nullptr);
    // The offset of a record is its number, and links refer to records by that number. Renumbering
    // during the copy would leave the copied links pointing at the wrong record or at none.
    EXPECT_EQ(first->offset, patient->offset);
    _DICOMELEMENT *child = target.GetChildKey(first);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->offset, study->offset);
    EXPECT_EQ(std::string(target.GetValueKey(child)), "STUDY");
    _DICOMELEMENT *next = target.GetNextKey(first, 1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->offset, patient2->offset);
    // 0004,1202 is the root's link to its last record, so it must carry the number of the second
    // patient, not that of the study below the first.
    EXPECT_EQ(target.FindFirstElement(nullptr, 0x00041202, 1)->offset, patient2->offset);
}

TEST(CopyDS, RefusesNullSourceAndCopiesIntoItself) {
    VDicomDS ds;
    _DICOMELEMENT *seq = Sequence(ds, nullptr, 0x00081140);
    _DICOMELEMENT *item = Item(ds, seq);
    // The nested sequence reuses the outer tag, but what matters is its place: it lies inside seq,
    // so copying seq into it would add to the subtree being read.
    _DICOMELEMENT *inner = Sequence(ds, item, 0x00081140);
    EXPECT_EQ(ds.CopyDS(nullptr, nullptr, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.CopyDS(nullptr, &ds, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.CopyDS(seq, &ds, seq), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.CopyDS(inner, &ds, seq), DICOM_RESULT_BAD_PARAMETER);
    // The four refused calls must leave the set exactly as it was built.
    EXPECT_EQ(Dump(ds), "0008,1140[FFFE,E000[0008,1140]]");
    // Outside the source subtree a copy within one set is fine.
    _DICOMELEMENT *other = Item(ds, Sequence(ds, nullptr, 0x00400275));
    // The source item and the receiving item sit in separate sequences, so the copy cannot meet
    // its own output.
    EXPECT_EQ(ds.CopyDS(other, &ds, item), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Dump(ds), "0008,1140[FFFE,E000[0008,1140]] 0040,0275[FFFE,E000[0008,1140]]");
    // A value element holds no children.
    _DICOMELEMENT *value = Top(ds, 0x00100010);
    EXPECT_EQ(V_DicomCopyDS(&ds, value, &ds, item), DICOM_RESULT_BAD_PARAMETER);
}

// The two tags are crossed: 0010,0010 is a value in the source and a sequence in the target, and
// 0010,0020 the other way round. One copy therefore covers both changes of kind.
TEST(CopyDS, ValueReplacesSequenceAndBack) {
    VDicomDS source, target;
    source.SetStringValue(Top(source, 0x00100010), "A", 1);
    Item(source, Sequence(source, nullptr, 0x00100020));
    Item(target, Sequence(target, nullptr, 0x00100010));
    target.SetStringValue(Top(target, 0x00100020), "B", 1);
    EXPECT_EQ(target.CopyDS(nullptr, &source, nullptr), DICOM_RESULT_SUCCESS);
    // The old item under 0010,0010 is gone, and 0010,0020 now holds the source's single empty item
    // in place of "B".
    EXPECT_EQ(Dump(target), "0010,0010 0010,0020[FFFE,E000]");
    EXPECT_EQ(Str(target, target.FindFirstElement(nullptr, 0x00100010, 1)), "A");
}

}  // namespace
