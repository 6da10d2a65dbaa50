// The tag dictionary: default table layout, lookups with the first-match
// rule, edits and the index that keeps Find from walking the list.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dictionary/first_match_index.h"
#include "dictionary/tables/tags_table.h"
#include "vdicom/dictionary.h"

namespace {

using vdicom::detail::kDefaultPrivateTagCount;
using vdicom::detail::kDefaultTagCount;
using vdicom::detail::kDefaultTags;

// With all 32 bits set, a record with this mask answers exactly one tag. A clear bit in another
// mask is a position that the tag may fill freely.
constexpr uint32_t kAll = 0xFFFFFFFFu;
// The first letter goes into the high byte, so this is 0x5553. The inserted test records carry it
// because a record needs some VR, and no lookup here depends on which one.
constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');

// The rule Find promises, walked over the list: the first record that the
// tag matches; a family that leaves the group's low bit free matches even
// groups only.
_DICOMTAG *FindByWalk(uint32_t tag) {
    for (_DICOMTAG *r = VDicomTag::GetFirst(); r; r = VDicomTag::GetNext(r)) {
        // For example, 0x60020010 under the mask 0xFF00FFFF becomes 0x60000010, the code of the
        // overlay rows family. A code with a bit set outside its own mask could never match here.
        if ((tag & r->mask) != r->code) continue;
        // 0x00010000 is the lowest bit of the group number. The tag 0x60010010 also reduces to
        // 0x60000010, but its group is odd and the mask leaves that bit free, so the record is
        // passed over and the walk goes on to later ones instead of giving up.
        if ((r->mask & 0x00010000u) || !(tag & 0x00010000u)) return r;
    }
    return nullptr;
}

// Compares a record's own code and mask rather than matching a tag, so it reaches rows that Find
// cannot return for their code. The family 0x00280400 with mask 0xFFFFFF0F is one, because the
// exact tag 0x00280400 stands before it.
_DICOMTAG *FindRecord(uint32_t code, uint32_t mask) {
    for (_DICOMTAG *r = VDicomTag::GetFirst(); r; r = VDicomTag::GetNext(r))
        if (r->code == code && r->mask == mask) return r;
    return nullptr;
}

// Splits the packed code again, so 0x5553 gives "US". The braces build the string from exactly two
// characters, so a zero byte would show up as a mismatch instead of cutting the text short.
std::string VrText(unsigned short vr) { return {static_cast<char>(vr >> 8), static_cast<char>(vr & 0xFF)}; }

// The dictionary is reached through static calls and shared by all tests in the process, so each
// test's edits have to be undone before the next one runs. There is no SetUp: the first test to
// run relies on the defaults being present without any call to Default.
class TagDictionary : public ::testing::Test {
protected:
    void TearDown() override {
        // The allocator goes back before Default, so the reload does not run with a failing one.
        // TearDown also runs after a failed ASSERT, which may have left the test before its own
        // restoring line.
        vdicom::detail::g_indexAllocate = vdicom::kernel::MemAlloc1;
        VDicomTag::Default();
    }
};

TEST_F(TagDictionary, FindResolvesTagsByTheFirstMatchingEntry) {
    struct Case {
        uint32_t tag;
        const char *name;  // null: not in the dictionary
    };
    const Case cases[] = {
        {0x00100010, "Patient's Name"},
        {0x60020010, "Overlay Rows"},                      // repeating group 6002
        {0x601E3000, "Overlay Data"},
        {0x00203105, "Source Image IDs (Retired)"},
        {0x00090010, "SPI Release 1 - Comments"},          // never the later private row
        {0x00190010, "SIEMENS CM VA0 CMS - Net Frequency"},
        {0x7FE00010, "Pixel Data"},                        // not shadowed by (7Fxx,0010)
        {0x7F020010, "Variable Pixel Data (Retired)"},
        {0x00280400, "Transform Label (Retired)"},         // the exact tag before (0028,04x0)
        {0x00280410, "Rows For Nth Order Coefficients"},
        {0x00280813, "Code Table Location (Retired)"},
        {0x10001235, "Shift Table Triplet (Retired)"},     // (1000,xxx5) beyond (1000,00x5)
        {0x10000A10, "Escape Triplet (Retired)"},
        {0x10101234, "Zonal Map (Retired)"},
        {0x50040005, "Curve Dimensions (Retired)"},
        {0xFFFEE0DD, "Sequence Delimitation Item"},
        {0x00111234, nullptr},
        {0x60010010, nullptr},                             // odd groups are private, not overlays
        {0x60113000, nullptr},
        {0x7FE10010, nullptr},
        {0x50010005, nullptr},
        {0x00000000, nullptr},                             // group lengths are typed by the reader
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag);
        _DICOMTAG *found = VDicomTag::Find(c.tag);
        if (!c.name) {
            // The message is evaluated only when the check fails, and then found is not null, so
            // reading its name is valid.
            EXPECT_EQ(found, nullptr) << found->name;
            continue;
        }
        // Must be an ASSERT, since the next line reads through the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, c.name);
        // Comparing pointers is stricter than comparing names: two records could share a name, but
        // only one is the first match.
        EXPECT_EQ(found, FindByWalk(c.tag));
    }
}

// Spot checks of complete records. The last three numbers are the smallest and largest value count
// and the step between allowed counts: the polygon vertices take 2, 4, 6 and so on without limit,
// while the transformation matrix takes exactly 6.
TEST_F(TagDictionary, TellingRowsHoldExactly) {
    struct Row {
        uint32_t code, mask;
        const char *name;
        const char *vr;
        uint32_t minimum, maximum, divider;
    };
    const Row rows[] = {
        {0x00000100, kAll, "Command Field", "US", 1, 1, 1},
        {0x00000901, kAll, "Offending Element", "AT", 1, DICOM_VM_UNLIMITED, 1},
        {0x00080005, kAll, "Specific Character Set", "CS", 1, DICOM_VM_UNLIMITED, 1},
        {0x00100010, kAll, "Patient's Name", "PN", 1, 1, 1},
        {0x00185210, kAll, "Image Transformation Matrix", "DS", 6, 6, 6},
        {0x00181620, kAll, "Vertices of the Polygonal Shutter", "IS", 2, DICOM_VM_UNLIMITED, 2},
        {0x00203100, 0xFFFFFF00, "Source Image IDs (Retired)", "LO", 1, DICOM_VM_UNLIMITED, 1},
        {0x00280400, 0xFFFFFF0F, "Rows For Nth Order Coefficients", "US", 1, 1, 1},
        {0x60000010, 0xFF00FFFF, "Overlay Rows", "US", 1, 1, 1},
        {0x60003000, 0xFF00FFFF, "Overlay Data", "OW", 1, 1, 1},
        {0x7FE00010, kAll, "Pixel Data", "OW", 1, 1, 1},
        {0xFFFEE000, kAll, "Item", "OB", 1, 1, 1},
        // File meta information and the repeating families' masks.
        {0x00020001, kAll, "File Meta Information Version", "OB", 1, 1, 1},
        {0x00020010, kAll, "Transfer Syntax UID", "UI", 1, 1, 1},
        {0x10000005, 0xFFFF000F, "Shift Table Triplet (Retired)", "US", 3, 3, 3},
        {0x10100000, 0xFFFF0000, "Zonal Map (Retired)", "US", 1, DICOM_VM_UNLIMITED, 1},
        {0x00280808, 0xFFFFFF0F, "Image Data Location (Retired)", "AT", 1, DICOM_VM_UNLIMITED, 1},
        {0xFFFAFFFA, kAll, "Digital Signatures Sequence", "SQ", 1, 1, 1},
        {0xFFFCFFFC, kAll, "Data Set Trailing Padding", "OB", 1, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.code << "/" << row.mask);
        // Looked up by code and mask because Find would return the exact 0x00280400 row in place
        // of the family with the same code.
        _DICOMTAG *r = FindRecord(row.code, row.mask);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->name, row.name);
        EXPECT_EQ(VrText(r->vr), row.vr);
        EXPECT_EQ(r->minimumVM, row.minimum);
        EXPECT_EQ(r->maximumVM, row.maximum);
        EXPECT_EQ(r->divider, row.divider);
    }
}

// The table has three stretches: the ascending standard rows, whose last five are the trailer, and
// then the private rows. Because the first match wins, this order decides what Find returns, so
// moving a row can change lookups.
TEST_F(TagDictionary, DefaultTableLayout) {
    ASSERT_EQ(VDicomTag::GetCount(), kDefaultTagCount);
    _DICOMTAG *first = VDicomTag::GetFirst();
    EXPECT_EQ(first->code, 0x00000001u);
    EXPECT_EQ(VrText(first->vr), "UL");

    // Standard rows ascend, except that the (7Fxx) family follows group 7FE0.
    const uint32_t standard = kDefaultTagCount - kDefaultPrivateTagCount;
    // Holds the code of the last row that took part in the ordering check; rows of the (7Fxx)
    // family leave it unchanged.
    uint32_t previous = 0;
    for (uint32_t i = 0; i < standard; ++i) {
        const auto &row = kDefaultTags[i];
        // Only exact rows are barred from element 0000. A family may have it in its code, as
        // 0x10100000 with mask 0xFFFF0000 does, because there the element digits are free.
        if (row.mask == kAll) {
            EXPECT_NE(row.code & 0xFFFF, 0u) << "group length row " << std::hex << row.code;
        }
        // These codes start at 0x7F00, below 0x7FE0, and would fail the ascending check. They have
        // to come later all the same: 0x7FE00010 masked with 0xFF00FFFF is 0x7F000010, so an
        // earlier family row would answer for Pixel Data.
        if ((row.code >> 24) == 0x7F && row.mask == 0xFF00FFFF) {
            EXPECT_GT(i, 0u);
            EXPECT_GE(previous, 0x7FE00010u);
            continue;
        }
        // Equal codes are allowed, because an exact tag and a family can share one, as the two
        // rows with code 0x00280400 do.
        EXPECT_GE(row.code, previous) << "row " << i;
        previous = row.code;
    }
    // Then the signature sequence, padding and the three item tags, all OB but the first.
    const uint32_t trailer[] = {0xFFFAFFFA, 0xFFFCFFFC, 0xFFFEE000, 0xFFFEE00D, 0xFFFEE0DD};
    for (uint32_t i = 0; i < 5; ++i) {
        // The trailer takes the last five standard positions, from standard - 5 to standard - 1.
        EXPECT_EQ(kDefaultTags[standard - 5 + i].code, trailer[i]);
        if (i >= 2) {
            EXPECT_STREQ(kDefaultTags[standard - 5 + i].vr, "OB");
        }
    }
    // The private rows close the table in their fixed order.
    EXPECT_EQ(kDefaultPrivateTagCount, 48u);
    // Positions count from zero, so the number of standard rows is also the index of the first
    // private row.
    _DICOMTAG *privateFirst = VDicomTag::FindIndex(standard);
    ASSERT_NE(privateFirst, nullptr);
    EXPECT_EQ(privateFirst->code, 0x00090010u);
    EXPECT_STREQ(privateFirst->name, "SPI Release 1 - Comments");
    // This row has the same code, 0x00090010, as the private row two places earlier. It can be
    // reached by position or by walking, but not by Find.
    EXPECT_STREQ(VDicomTag::FindIndex(standard + 2)->name, "SIEMENS MED - Recognition Code");
    EXPECT_STREQ(VDicomTag::FindIndex(standard + 23)->name, "SIEMENS MR VA0 COAD - Magnetic Field Strenght");
    _DICOMTAG *target = VDicomTag::FindIndex(standard + 25);
    EXPECT_STREQ(target->name, "SIEMENS MED - Target");
    EXPECT_EQ(target->minimumVM, 2u);
    EXPECT_EQ(target->divider, 2u);
    _DICOMTAG *last = VDicomTag::GetLast();
    EXPECT_EQ(last->code, 0x00411050u);
    EXPECT_STREQ(last->name, "PAPYRUS - Image Sequence");
    EXPECT_EQ(VrText(last->vr), "SQ");
}

// Asks for each record by its own code. This works for families too, since a code with zeros in
// the free digits matches its own mask.
TEST_F(TagDictionary, EveryDefaultEntryIsFoundUnderItsTag) {
    uint32_t i = 0;
    for (_DICOMTAG *r = VDicomTag::GetFirst(); r; r = VDicomTag::GetNext(r), ++i) {
        _DICOMTAG *found = VDicomTag::Find(r->code);
        ASSERT_NE(found, nullptr) << std::hex << r->code;
        // Only the code is compared for every record, because an earlier record may rightly
        // answer. The family at 0x00280400 is answered by the exact tag, and the second 0x00090010
        // row by the first.
        EXPECT_EQ(found->code, r->code);
        EXPECT_EQ(found, FindByWalk(r->code));
        // No standard tag is shadowed by an earlier family.
        if (r->mask == kAll && i < kDefaultTagCount - kDefaultPrivateTagCount) {
            EXPECT_EQ(found, r) << r->name;
        }
    }
}

TEST_F(TagDictionary, LaterEntriesAreFoundOnlyWhereNoEarlierOneMatches) {
    // These pointers identify the default records in the comparisons below. Each is compared only
    // while its record is still in the list.
    _DICOMTAG *name = VDicomTag::Find(0x00100010);
    _DICOMTAG *rows = VDicomTag::Find(0x60020010);
    // A family inserted at the end changes nothing a default already answers.
    _DICOMTAG *family = VDicomTag::Insert(0x00100000, 0xFFFF0000, "Whole group 0010", kUS, 1, 1, 1);
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(VDicomTag::Find(0x00100010), name);
    // No default covers element FFF0 of this group, so the lookup falls through to the new family.
    EXPECT_EQ(VDicomTag::Find(0x0010FFF0), family);
    // Has the same code and mask as the default Overlay Rows record, so only its place in the list
    // tells the two apart.
    _DICOMTAG *overlay = VDicomTag::Insert(0x60000010, 0xFF00FFFF, "Late overlay rows", kUS, 1, 1, 1);
    EXPECT_EQ(VDicomTag::Find(0x60020010), rows);

    // Deleting a default makes the later entry visible, exact or family.
    _DICOMTAG *duplicate = VDicomTag::Insert(0x00100010, kAll, "Second name", DICOM_VR_CODE('P', 'N'), 1, 1, 1);
    EXPECT_EQ(VDicomTag::Find(0x00100010), name);
    // The mask leaves the whole group free, including its lowest bit, so the record answers for
    // element 0010 of even groups only. 0x1234 is even and no default covers it.
    _DICOMTAG *anyGroup = VDicomTag::Insert(0x00000010, 0x0000FFFF, "Element 0010 of any group", kUS, 1, 1, 1);
    EXPECT_EQ(VDicomTag::Find(0x00100010), name);
    EXPECT_EQ(VDicomTag::Find(0x12340010), anyGroup);
    // The remaining matches for 0x00100010 are now, in list order, family, duplicate and anyGroup.
    // The deletions below uncover them from the front.
    VDicomTag::Delete(name);
    EXPECT_EQ(VDicomTag::Find(0x00100010), family);  // the family came before the duplicate
    VDicomTag::Delete(family);
    EXPECT_EQ(VDicomTag::Find(0x00100010), duplicate);
    // anyGroup does not step in here, because it fixes the element to 0010 and this tag has FFF0.
    EXPECT_EQ(VDicomTag::Find(0x0010FFF0), nullptr);
    VDicomTag::Delete(rows);
    EXPECT_EQ(VDicomTag::Find(0x60020010), overlay);
    VDicomTag::Delete(overlay);
    // With both overlay records gone, group 6002 is still even, so the record for any group
    // answers last.
    EXPECT_EQ(VDicomTag::Find(0x60020010), anyGroup);

    // The second (0009,0010) private row is never the answer.
    VDicomTag::Default();
    _DICOMTAG *spi = VDicomTag::Find(0x00090010);
    EXPECT_STREQ(spi->name, "SPI Release 1 - Comments");
    // Two steps along the list from the record found lies the other row with this code.
    EXPECT_STREQ(VDicomTag::GetNext(VDicomTag::GetNext(spi))->name, "SIEMENS MED - Recognition Code");
    EXPECT_NE(VDicomTag::Find(0x00090010), VDicomTag::GetNext(VDicomTag::GetNext(spi)));
}

// Random edits with colliding tags, first over a small dictionary, then over
// the defaults; the index must agree with the walk after every step.
TEST_F(TagDictionary, IndexAgreesWithTheWalkAcrossEdits) {
    // The fixed seed and the plain remainders below give the same edits on every run, so a
    // reported step number can be reproduced.
    std::mt19937 random(20240611);
    const uint32_t probes[] = {0x00100010, 0x00100020, 0x00101010, 0x60000010, 0x60020010, 0x60010010,
                               0x7FE00010, 0x7F020010, 0x00203105, 0x00280410, 0x00090010, 0x12340010};
    // The last two leave the top byte of the group free, as no default does.
    const uint32_t masks[] = {kAll, kAll, kAll, 0xFF00FFFF, 0xFFFF0000, 0xFFFFFF0F, 0x0000FFFF, 0x00FFFFFF};
    // An ASSERT inside the lambda returns only from the lambda. After a failure in the first run,
    // the test still goes on to the second.
    auto edit = [&](int steps) {
        for (int step = 0; step < steps; ++step) {
            // About 55 steps in 100 insert, 44 delete and one empties the list. The list therefore
            // gains some 11 records per 100 steps until a reset, which keeps the first run small
            // and full of collisions.
            const uint32_t choice = random() % 100;
            if (choice < 55) {
                uint32_t mask = masks[random() % 8];
                // Clearing the free bits is what lets the record match at all. It also creates
                // collisions: 0x60000010, 0x60010010 and 0x60020010 all become 0x60000010 under
                // 0xFF00FFFF.
                uint32_t code = probes[random() % 12] & mask;
                ASSERT_NE(VDicomTag::Insert(code, mask, "edit", kUS, 1, 1, 1), nullptr);
            } else if (choice < 99) {
                uint32_t count = VDicomTag::GetCount();
                // An empty list is left alone, since a remainder by zero is undefined.
                if (count) VDicomTag::Delete(VDicomTag::FindIndex(random() % count));
            } else {
                VDicomTag::Reset();
            }
            // Checking all probes after each edit ties a disagreement to the step that caused it.
            // Comparing pointers also catches an index that returns a later duplicate.
            for (uint32_t tag : probes) ASSERT_EQ(VDicomTag::Find(tag), FindByWalk(tag)) << "step " << step;
        }
    };
    VDicomTag::Reset();
    edit(4000);
    VDicomTag::Default();
    // A reset can be drawn here as well; the steps after it then run on a small list instead of
    // the defaults.
    edit(150);
}

// Damages the table in each way a caller can: removal in the middle and at both ends, a rename and
// an added record.
TEST_F(TagDictionary, DefaultAfterEditsRestoresTheTable) {
    VDicomTag::Delete(VDicomTag::Find(0x00100010));
    VDicomTag::Delete(VDicomTag::GetFirst());
    VDicomTag::Delete(VDicomTag::GetLast());
    VDicomTag::SetName(VDicomTag::Find(0x00080005), "Renamed");
    // With the default gone, this record would answer for the patient's name, so the last check of
    // the test shows that Default removed it.
    VDicomTag::Insert(0x00100010, kAll, "Impostor", kUS, 1, 1, 1);
    VDicomTag::Default();

    // Must be an ASSERT: the loop uses the position as an index into kDefaultTags, and a longer
    // list would read past its end.
    ASSERT_EQ(VDicomTag::GetCount(), kDefaultTagCount);
    uint32_t i = 0;
    for (_DICOMTAG *r = VDicomTag::GetFirst(); r; r = VDicomTag::GetNext(r), ++i) {
        const auto &row = kDefaultTags[i];
        // Stops at the first shifted row, since all rows after it would then be compared with the
        // wrong entry.
        ASSERT_EQ(r->code, row.code) << i;
        EXPECT_EQ(r->mask, row.mask) << i;
        EXPECT_STREQ(r->name, row.name) << i;
        // The table holds the VR as text, while the loaded record holds the packed code.
        EXPECT_EQ(r->vr, DICOM_VR_CODE(row.vr[0], row.vr[1])) << i;
        EXPECT_EQ(r->minimumVM, row.minimumVM) << i;
        EXPECT_EQ(r->maximumVM, row.maximumVM) << i;
        EXPECT_EQ(r->divider, row.divider) << i;
    }
    // Confirms that following the links visits as many records as GetCount reports.
    EXPECT_EQ(i, kDefaultTagCount);
    EXPECT_STREQ(VDicomTag::Find(0x00100010)->name, "Patient's Name");
}

TEST_F(TagDictionary, ResetEmptiesAndDefaultRefills) {
    VDicomTag::Reset();
    EXPECT_EQ(VDicomTag::GetCount(), 0u);
    EXPECT_EQ(VDicomTag::GetFirst(), nullptr);
    EXPECT_EQ(VDicomTag::Find(0x00100010), nullptr);
    // Asks for a family as well as an exact tag, since both kinds must be gone from the index.
    EXPECT_EQ(VDicomTag::Find(0x60000010), nullptr);
    VDicomTag::Default();
    EXPECT_EQ(VDicomTag::GetCount(), kDefaultTagCount);
}

TEST_F(TagDictionary, InsertDeleteAndRenameRules) {
    EXPECT_EQ(VDicomTag::Insert(0x00091000, kAll, nullptr, kUS, 1, 1, 1), nullptr);
    // A zero divider would make every value count a division by zero.
    EXPECT_EQ(VDicomTag::Insert(0x00091000, kAll, "No divider", kUS, 1, 1, 0), nullptr);
    // Shows that neither refused insert left a record behind.
    EXPECT_EQ(VDicomTag::GetCount(), kDefaultTagCount);

    _DICOMTAG *last = VDicomTag::GetLast();
    _DICOMTAG *before = VDicomTag::GetPrev(last);
    // Deleting the last record returns the one before it, as there is none after it.
    EXPECT_EQ(VDicomTag::Delete(last), before);
    EXPECT_EQ(VDicomTag::GetLast(), before);

    _DICOMTAG *tag = VDicomTag::Find(0x00100010);
    // SetName returns 0 and keeps the old name when it refuses, and returns 1 when the name was
    // changed.
    EXPECT_EQ(VDicomTag::SetName(tag, nullptr), 0u);
    EXPECT_STREQ(tag->name, "Patient's Name");
    EXPECT_EQ(VDicomTag::SetName(nullptr, "x"), 0u);
    EXPECT_EQ(VDicomTag::SetName(tag, "Name of the patient"), 1u);
    EXPECT_STREQ(VDicomTag::Find(0x00100010)->name, "Name of the patient");
    EXPECT_TRUE(VDicomTag::Exists(tag));
    EXPECT_FALSE(VDicomTag::Exists(nullptr));
    EXPECT_EQ(VDicomTag::Delete(nullptr), nullptr);
    EXPECT_EQ(VDicomTag::GetNext(nullptr), nullptr);
    EXPECT_EQ(VDicomTag::GetPrev(nullptr), nullptr);
    EXPECT_EQ(VDicomTag::FindIndex(kDefaultTagCount + 5), nullptr);

    VDicomTag::Reset();
    _DICOMTAG *only = VDicomTag::Insert(0x00100010, kAll, "Only", kUS, 1, 1, 1);
    // The only record has no neighbour on either side, so there is nothing to return.
    EXPECT_EQ(VDicomTag::Delete(only), nullptr);
    EXPECT_EQ(VDicomTag::Find(0x00100010), nullptr);
}

// Has the signature of the index allocator and ignores both arguments, so each request made
// through that hook fails.
void *FailAllocation(uint32_t, uint32_t) { return nullptr; }

// Without memory for the index the dictionary still answers, by walking;
// the index comes back once memory is there again.
TEST_F(TagDictionary, FindStaysCorrectWhenTheIndexCannotAllocate) {
    vdicom::detail::g_indexAllocate = FailAllocation;
    VDicomTag::Default();
    // The full count shows that loading the records does not depend on the index hook; only the
    // index goes without memory.
    ASSERT_EQ(VDicomTag::GetCount(), kDefaultTagCount);
    EXPECT_STREQ(VDicomTag::Find(0x00100010)->name, "Patient's Name");
    _DICOMTAG *later = VDicomTag::Insert(0x00100010, kAll, "Later", kUS, 1, 1, 1);
    // Removes the first match, so the next lookup has to reach the record at the end of the list.
    VDicomTag::Delete(VDicomTag::Find(0x00100010));
    EXPECT_EQ(VDicomTag::Find(0x00100010), later);

    vdicom::detail::g_indexAllocate = vdicom::kernel::MemAlloc1;
    // The first lookup after memory returns. The answer must be the same as the one given without
    // the index.
    EXPECT_EQ(VDicomTag::Find(0x00100010), later);
    // An edit after the recovery: an index that had missed it would still return the deleted
    // record.
    VDicomTag::Delete(later);
    EXPECT_EQ(VDicomTag::Find(0x00100010), nullptr);
    EXPECT_STREQ(VDicomTag::Find(0x60020010)->name, "Overlay Rows");
    for (_DICOMTAG *r = VDicomTag::GetFirst(); r; r = VDicomTag::GetNext(r))
        ASSERT_EQ(VDicomTag::Find(r->code), FindByWalk(r->code));
}

}  // namespace
