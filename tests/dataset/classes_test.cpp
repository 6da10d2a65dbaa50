// Skeletons of IOD classes, the class of a set, and module insertion from
// the IOD dictionary.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "dataset/classes.h"
#include "support.h"

using namespace dstest;

namespace {

// Builds data sets with InitDS and InsertModule and compares their elements with the IOD
// dictionary. Expected collects the tags a class should bring by walking its dictionary nodes, and
// TopTags collects those the set really holds, so the full comparisons follow changes to the
// dictionary. Fixed tags and class codes pin single cases: code 1 goes with the CT storage UID and
// 2 with the MR one. GetInfoDS then tells which class and flags the set reports.
std::string Text(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    const char *s = e ? ds.GetStringValue(e, 0, 0xFFFFFFFFu) : nullptr;
    return s ? s : "<none>";
}

uint32_t ClassOf(VDicomDS &ds) {
    uint32_t code = 0;
    ds.GetInfoDS(&code, nullptr);
    return code;
}

// The storable tags that a class's modules list directly (through nested
// macros, not into sequences), by the usage rule.
void Expected(const _DICOMIOD *node, bool optional, std::set<uint32_t> &out) {
    for (_DICOMIOD *e = VDicomIOD::GetChild(const_cast<_DICOMIOD *>(node)); e; e = VDicomIOD::GetNext(e, 1)) {
        // Skipping a node skips all below it, so a required element inside an optional macro is
        // not expected.
        if (!optional && !vdicom::detail::IsRequiredUsage(e->usage)) continue;
        if (e->type == DICOM_IOD_ELEMENT) {
            // Element number 0000 is a group length, which a skeleton is not expected to hold.
            if ((e->code & 0xFFFF) != 0) out.insert(e->code);
        } else {
            // Modules and macros add no level of their own, so their entries land in the same set.
            // A sequence is itself an element, and its contents are not visited.
            Expected(e, optional, out);
        }
    }
}

// Collecting into a set makes the comparison independent of order and of duplicates.
std::set<uint32_t> TopTags(VDicomDS &ds) {
    std::set<uint32_t> tags;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 1, 1); e; e = ds.GetNextElement(e, 1, 1)) tags.insert(e->tag);
    return tags;
}

TEST(InitDS, MagneticResonanceSkeletonWithAndWithoutOptionalEntries) {
    const _DICOMIOD *mr = VDicomIOD::FindClass(2);
    ASSERT_NE(mr, nullptr);
    for (unsigned short flags : {0, DICOM_DS_MANDATORY_ONLY}) {
        SCOPED_TRACE(flags);
        VDicomDS ds;
        ds.InitDS(2, flags);
        EXPECT_EQ(Text(ds, 0x00020002), "1.2.840.10008.5.1.4.1.1.4");
        EXPECT_EQ(Text(ds, 0x00080016), "1.2.840.10008.5.1.4.1.1.4");
        EXPECT_EQ(Text(ds, 0x00080060), "MR");
        EXPECT_EQ(Text(ds, 0x00020016), "VAROKIT");
        EXPECT_EQ(ClassOf(ds), 2u);
        const bool optional = flags == 0;
        // These two belong to the file meta information, not to the modules walked below, so they
        // are added by hand.
        std::set<uint32_t> expected = {0x00020002, 0x00020016};
        // The usage rule works on two levels: with the mandatory flag only mandatory modules are
        // entered, and within them Expected keeps only the required entries.
        for (_DICOMIOD *m = VDicomIOD::GetChild(const_cast<_DICOMIOD *>(mr)); m; m = VDicomIOD::GetNext(m, 1))
            if (optional || m->usage == DICOM_USAGE_MANDATORY) Expected(m, optional, expected);
        EXPECT_EQ(TopTags(ds), expected);
        unsigned short setFlags = 0;
        ds.GetInfoDS(nullptr, &setFlags);
        // The mandatory flag must be remembered by the set along with its default flags.
        EXPECT_EQ(setFlags, DICOM_DS_DEFAULT_FLAGS | flags);
    }
    VDicomDS all, required;
    all.InitDS(2, 0);
    required.InitDS(2, DICOM_DS_MANDATORY_ONLY);
    EXPECT_GT(TopTags(all).size(), TopTags(required).size());
    // Type 3 Image Comments is optional, type 1 Rows required.
    EXPECT_NE(all.FindFirstElement(nullptr, 0x00204000, 1), nullptr);
    EXPECT_EQ(required.FindFirstElement(nullptr, 0x00204000, 1), nullptr);
    EXPECT_NE(required.FindFirstElement(nullptr, 0x00280010, 1), nullptr);
}

TEST(InitDS, SequencesGetOneItemWithTheirEntries) {
    VDicomDS ds;
    ds.InitDS(2, 0);
    // Referenced Image Sequence (General Image, type 3) lists two elements.
    _DICOMELEMENT *seq = ds.FindFirstElement(nullptr, 0x00081140, 1);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->vr, kSQ);
    _DICOMELEMENT *item = ds.GetChildElement(seq, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->tag, kItem);
    EXPECT_NE(ds.FindFirstElement(ds.GetChildElement(item, 1), 0x00081150, 1), nullptr);
    // Exactly one item is made, so the first has no sibling.
    EXPECT_EQ(ds.GetNextElement(item, 1, 1), nullptr);
}

TEST(InitDS, FlagsAndUnknownClass) {
    VDicomDS ds;
    // This element must be gone after InitDS, which empties the set and applies the flags even
    // when it does not know the class.
    Top(ds, 0x00100010);
    ds.InitDS(9999, DICOM_DS_BARE | DICOM_DS_IMPLICIT_VR | DICOM_DS_GROUP_LENGTHS | DICOM_DS_KEEP_PIXEL_DATA);
    EXPECT_EQ(ds.GetFirstElement(nullptr, 1, 1), nullptr);
    unsigned short flags = 0;
    uint32_t code = 0;
    ds.GetInfoDS(&code, &flags);
    EXPECT_EQ(code, DICOM_CLASS_NONE);
    // Framing and VR bits replaced, byte order kept, save-only bits dropped.
    EXPECT_EQ(flags, DICOM_DS_BARE | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR | DICOM_DS_KEEP_PIXEL_DATA);
}

TEST(InitDS, BasicDirectoryStartsWithAnEmptyRecordSequenceAndRootLinks) {
    VDicomDS ds;
    ds.InitDS(DICOM_CLASS_BASIC_DIRECTORY, 0);
    EXPECT_EQ(ClassOf(ds), DICOM_CLASS_BASIC_DIRECTORY);
    _DICOMELEMENT *records = ds.FindFirstElement(nullptr, 0x00041220, 1);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->link.pFirstChild, nullptr);
    // Both root links are present with a four-byte zero, as the directory has no records yet.
    for (uint32_t tag : {0x00041200u, 0x00041202u}) {
        _DICOMELEMENT *link = ds.FindFirstElement(nullptr, tag, 1);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->length, 4u);
        EXPECT_EQ(link->offset, 0u);
    }
    // Modality is filled for an image class but has no place in a directory.
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00080060, 1), nullptr);
    // Keys go in as usual.
    _DICOMELEMENT *patient = ds.InsertKey(nullptr, "PATIENT", 1);
    ASSERT_NE(patient, nullptr);
    // The link to the first root record must follow the key just inserted.
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00041200, 1)->offset, patient->offset);
}

TEST(InitDS, QueryLevelInsertsItsKeys) {
    VDicomDS ds;
    ds.InitDS(72, 0);
    std::set<uint32_t> expected;
    // Optional entries are included because InitDS was called without the mandatory flag.
    Expected(VDicomIOD::FindClass(72), true, expected);
    EXPECT_EQ(TopTags(ds), expected);
}

TEST(GetInfoDS, MediaStorageClassFirstThenSopClass) {
    VDicomDS ds;
    EXPECT_EQ(ClassOf(ds), DICOM_CLASS_NONE);
    _DICOMELEMENT *sop = Top(ds, 0x00080016);
    ASSERT_TRUE(ds.SetStringValue(sop, "1.2.840.10008.5.1.4.1.1.2", 1));
    // With no media storage class present, the SOP class decides. Once the media class is set
    // below, it wins although the SOP class still says CT.
    EXPECT_EQ(ClassOf(ds), 1u);
    _DICOMELEMENT *media = Top(ds, 0x00020002);
    ASSERT_TRUE(ds.SetStringValue(media, "1.2.840.10008.5.1.4.1.1.4", 1));
    EXPECT_EQ(ClassOf(ds), 2u);
    // Only whole pieces of a description match: a prefix is no class.
    ASSERT_TRUE(ds.SetStringValue(media, "1.2.840.10008.5.1.4.1.1", 1));
    // An unmatched media class does not fall back to the SOP class, which would have given 1.
    EXPECT_EQ(ClassOf(ds), DICOM_CLASS_NONE);
    // Both outputs may be null.
    ds.GetInfoDS(nullptr, nullptr);
}

TEST(InsertModule, RequiredOnlyOrAllEntries) {
    VDicomDS ds;
    ds.InitDS(2, DICOM_DS_MANDATORY_ONLY);
    // Patient module (0): type 3 Patient Comments comes only with optional.
    ASSERT_EQ(ds.FindFirstElement(nullptr, 0x00104000, 1), nullptr);
    _DICOMMODULE *m = ds.InsertModule(0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->module, 0u);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00104000, 1), nullptr);
    // The count is copied because m is overwritten by the second call. That call adds to a module
    // the set already has.
    const uint32_t required = m->count;
    m = ds.InsertModule(0, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(ds.FindFirstElement(nullptr, 0x00104000, 1), nullptr);
    EXPECT_GT(m->count, required);
    // Every element the module reports must also be listed under that module of class 2 in the
    // dictionary.
    for (uint32_t i = 0; i < m->count; ++i) EXPECT_NE(VDicomIOD::Find(VDicomIOD::GetChild(VDicomIOD::FindModule(2, 0)), m->elements[i]->tag, DICOM_IOD_ELEMENT, 1), nullptr);
}

TEST(InsertModule, WithoutClassTheFirstModuleNodeServes) {
    VDicomDS ds;
    // The set has no class here, so the module's entries cannot be looked up under one.
    _DICOMMODULE *m = ds.InsertModule(17, 0);  // CT Image
    ASSERT_NE(m, nullptr);
    EXPECT_NE(ds.FindFirstElement(nullptr, 0x00180060, 1), nullptr);  // KVP, type 2
}

TEST(InsertModule, RefusedModules) {
    VDicomDS ds;
    EXPECT_EQ(ds.InsertModule(150, 1), nullptr);   // Patient Key: a directory record module
    EXPECT_EQ(ds.InsertModule(148, 1), nullptr);   // File-set Identification: basic directory
    EXPECT_EQ(ds.InsertModule(99999, 1), nullptr); // not in the dictionary
    // A refused module must not leave a partial insertion in the set.
    EXPECT_EQ(ds.GetFirstElement(nullptr, 1, 1), nullptr);
}

// Runs the same steps through the C functions, on a set that V_DicomCreateDS makes and
// V_DicomFreeDS must release.
TEST(InitDS, CInterface) {
    VDicomDS *ds = V_DicomCreateDS(nullptr);
    V_DicomInitDS(ds, 1, DICOM_DS_MANDATORY_ONLY);
    uint32_t code = 0;
    V_DicomGetInfoDS(ds, &code, nullptr);
    EXPECT_EQ(code, 1u);
    EXPECT_NE(V_DicomInsertModule(ds, 0, 1), nullptr);
    V_DicomFreeDS(ds);
}

}  // namespace
