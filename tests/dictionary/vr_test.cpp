// The value representation table.
#include <gtest/gtest.h>

#include <string>

#include "vdicom/dictionary.h"

namespace {

// The VR table is shared by all tests as well. Unlike the tag and UID fixtures, this one has no
// allocator to put back, so reloading the table is enough.
class VRTest : public ::testing::Test {
protected:
    void TearDown() override { VDicomVR::Default(); }
};

// One expected record, with its code written as two letters that the test packs before comparing.
struct DefaultRow {
    const char *code;
    const char *name;
    uint32_t length;
    unsigned short restriction;
    unsigned short unitSize;
};

TEST_F(VRTest, DefaultTableRowsInOrder) {
    const DefaultRow rows[] = {
        {"AE", "Application Entity", 16, 0x0201, 1},   {"AS", "Age String", 4, 0x0200, 1},
        {"AT", "Attribute Tag", 4, 0x0100, 4},         {"CS", "Code String", 16, 0x0201, 1},
        {"DA", "Date", 8, 0x0200, 1},                  {"DS", "Decimal String", 16, 0x0201, 1},
        {"DT", "Date Time", 26, 0x0201, 1},            {"FD", "Floating Point Double", 8, 0x0100, 8},
        {"FL", "Floating Point Single", 4, 0x0100, 4}, {"IS", "Integer String", 12, 0x0201, 1},
        {"LO", "Long String", 64, 0x0201, 1},          {"LT", "Long Text", 10240, 0x0401, 1},
        {"OB", "Other Byte String", 0, 0x0103, 1},     {"OW", "Other Word String", 0, 0x0103, 2},
        {"PN", "Person Name", 64, 0x0202, 1},          {"SH", "Short String", 16, 0x0201, 1},
        {"SL", "Signed Long", 4, 0x0100, 4},           {"SQ", "Sequence of Items", 0, 0x0004, 1},
        {"SS", "Signed Short", 2, 0x0100, 2},          {"ST", "Short Text", 1024, 0x0401, 1},
        {"TM", "Time", 16, 0x0201, 1},                 {"UI", "Unique Identifier", 64, 0x0201, 1},
        {"UL", "Unsigned Long", 4, 0x0100, 4},         {"UN", "Unknown", 0, 0x0103, 1},
        {"US", "Unsigned Short", 2, 0x0100, 2},        {"UT", "Unlimited Text", 0xFFFFFFFE, 0x0401, 1},
        {"OF", "Other Float String", 0xFFFFFFFC, 0x0101, 4},
    };
    // This pointer runs on through both loops without being reset, so the rows are checked for
    // order and for gaps, not merely for presence.
    _DICOMVR *vr = VDicomVR::GetFirst();
    for (const DefaultRow &row : rows) {
        // Stops a list that is too short before the pointer is read.
        ASSERT_NE(vr, nullptr);
        EXPECT_EQ(vr->code, DICOM_VR_CODE(row.code[0], row.code[1])) << row.code;
        EXPECT_STREQ(vr->name, row.name);
        EXPECT_EQ(vr->length, row.length) << row.code;
        EXPECT_EQ(vr->restriction, row.restriction) << row.code;
        EXPECT_EQ(vr->unitSize, row.unitSize) << row.code;
        vr = VDicomVR::GetNext(vr);
    }
    // The VRs of later editions follow the classic 27.
    const struct {
        const char *code;
        unsigned short unit;
        unsigned short kind;
    } later[] = {{"OD", 8, 0x0100}, {"OL", 4, 0x0100}, {"OV", 8, 0x0100}, {"SV", 8, 0x0100},
                 {"UV", 8, 0x0100}, {"UC", 1, 0x0200}, {"UR", 1, 0x0400}};
    for (const auto &row : later) {
        ASSERT_NE(vr, nullptr);
        EXPECT_EQ(vr->code, DICOM_VR_CODE(row.code[0], row.code[1])) << row.code;
        EXPECT_EQ(vr->unitSize, row.unit) << row.code;
        // Only the high byte is compared. The low byte of the restriction is not checked for these
        // seven rows, nor are their names and lengths.
        EXPECT_EQ(vr->restriction & 0xFF00, row.kind) << row.code;
        vr = VDicomVR::GetNext(vr);
    }
    // After 27 and 7 rows the walk must be at its end, which agrees with the count of 34 below.
    EXPECT_EQ(vr, nullptr);
    EXPECT_EQ(VDicomVR::GetCount(), 34u);
    EXPECT_EQ(VDicomVR::GetLast(), VDicomVR::Find(DICOM_VR_CODE('U', 'R')));
    // 0x4145 is "AE" with the first letter in the high byte; it pins the byte order that the
    // packed codes rely on.
    EXPECT_EQ(VDicomVR::FindIndex(0)->code, 0x4145);
    EXPECT_EQ(VDicomVR::FindIndex(34), nullptr);
}

TEST_F(VRTest, FindUnknownAndUnitSize) {
    EXPECT_EQ(VDicomVR::Find(0x5858), nullptr);
    // An unknown VR still has a unit size of 1, not 0, so the result can be used as a divisor
    // without asking Find first.
    EXPECT_EQ(VDicomVR::GetUnitSize(0x5858), 1);
    EXPECT_EQ(VDicomVR::GetUnitSize(DICOM_VR_CODE('F', 'D')), 8);
}

// A second record with the same code is accepted and stays hidden behind the first. Deleting the
// first uncovers it, so Delete must not drop everything stored under that code.
TEST_F(VRTest, InsertDuplicateIsFoundOnlyAfterTheFirstIsDeleted) {
    _DICOMVR *first = VDicomVR::Find(DICOM_VR_CODE('U', 'S'));
    _DICOMVR *dup = VDicomVR::Insert(DICOM_VR_CODE('U', 'S'), "Other US", 2, 0x0100, 2);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(VDicomVR::Find(DICOM_VR_CODE('U', 'S')), first);
    VDicomVR::Delete(first);
    EXPECT_EQ(VDicomVR::Find(DICOM_VR_CODE('U', 'S')), dup);
}

TEST_F(VRTest, InsertRefusals) {
    uint32_t count = VDicomVR::GetCount();
    EXPECT_EQ(VDicomVR::Insert(0x5858, nullptr, 4, 0x0100, 4), nullptr);
    // A unit size of zero is refused just as a missing name is, so GetUnitSize cannot pick up a
    // zero from an inserted record.
    EXPECT_EQ(VDicomVR::Insert(0x5858, "Zero unit", 4, 0x0100, 0), nullptr);
    EXPECT_EQ(VDicomVR::GetCount(), count);
}

// Delete returns the next record, or the previous one when the last is removed, or null when the
// list becomes empty. Null is also the answer to a null argument, so null alone does not prove
// that a deletion took place.
TEST_F(VRTest, DeleteReturnsANeighbour) {
    _DICOMVR *last = VDicomVR::GetLast();
    _DICOMVR *before = VDicomVR::GetPrev(last);
    EXPECT_EQ(VDicomVR::Delete(last), before);
    _DICOMVR *first = VDicomVR::GetFirst();
    _DICOMVR *second = VDicomVR::GetNext(first);
    EXPECT_EQ(VDicomVR::Delete(first), second);
    VDicomVR::Reset();
    _DICOMVR *only = VDicomVR::Insert(0x5858, "Only", 1, 0x0100, 1);
    EXPECT_EQ(VDicomVR::Delete(only), nullptr);
    EXPECT_EQ(VDicomVR::Delete(nullptr), nullptr);
    EXPECT_EQ(VDicomVR::GetCount(), 0u);
}

TEST_F(VRTest, SetNameAndNulls) {
    _DICOMVR *vr = VDicomVR::Find(DICOM_VR_CODE('A', 'E'));
    // SetName reports 0 for a null name or a null record and changes nothing; 1 means the name was
    // replaced.
    EXPECT_EQ(VDicomVR::SetName(vr, nullptr), 0u);
    EXPECT_STREQ(vr->name, "Application Entity");
    EXPECT_EQ(VDicomVR::SetName(nullptr, "x"), 0u);
    EXPECT_EQ(VDicomVR::SetName(vr, "AE title"), 1u);
    EXPECT_STREQ(vr->name, "AE title");
    EXPECT_EQ(VDicomVR::GetNext(nullptr), nullptr);
    EXPECT_EQ(VDicomVR::GetPrev(nullptr), nullptr);
    EXPECT_EQ(VDicomVR::Exists(nullptr), 0u);
    EXPECT_EQ(VDicomVR::Exists(vr), 1u);
}

TEST_F(VRTest, ResetEmptiesAndDefaultRestores) {
    // Renaming a row before the reset lets the last line show that Default loads the original
    // names and does not bring back the edited records.
    VDicomVR::SetName(VDicomVR::GetFirst(), "changed");
    VDicomVR::Reset();
    EXPECT_EQ(VDicomVR::GetCount(), 0u);
    EXPECT_EQ(VDicomVR::GetFirst(), nullptr);
    EXPECT_EQ(VDicomVR::Find(DICOM_VR_CODE('A', 'E')), nullptr);
    VDicomVR::Default();
    EXPECT_EQ(VDicomVR::GetCount(), 34u);
    EXPECT_STREQ(VDicomVR::GetFirst()->name, "Application Entity");
}

}  // namespace
