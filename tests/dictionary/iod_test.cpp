// The IOD and module dictionary: insert placement, lookups, edits, the merge
// rule of the default tree, and what the default tree holds.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dictionary/iod_table.h"
#include "dictionary/tables/iod_counts.h"
#include "vdicom/dictionary.h"

namespace {

using vdicom::detail::IodRow;

// Tests in this binary share the dictionary: every test leaves the default.
class IodTest : public ::testing::Test {
protected:
    // gtest runs this even when a fatal ASSERT has ended the test body early, so a test that
    // breaks off with a half-edited tree still hands a rebuilt one to the next.
    void TearDown() override { VDicomIOD::Default(); }
};

// Nodes per record type, not distinct codes: a module that sits under two classes adds two to
// `modules`. The zero initialisers matter because CountAll increments straight away.
struct Counts {
    uint32_t classes = 0, modules = 0, elements = 0;
};

Counts CountAll() {
    Counts c;
    // Level 0 makes GetFirst and GetNext walk the tree depth-first across parents and children, so
    // nested records are met too. Level 1 would stay among the classes and leave the other two
    // counts at zero.
    for (_DICOMIOD *p = VDicomIOD::GetFirst(nullptr, 0); p; p = VDicomIOD::GetNext(p, 0)) {
        if (p->type == DICOM_IOD_CLASS) ++c.classes;
        if (p->type == DICOM_IOD_MODULE) ++c.modules;
        if (p->type == DICOM_IOD_ELEMENT) ++c.elements;
    }
    return c;
}

// Counts the record itself plus, by recursion, the subtrees of its children; level 1 keeps the
// loop among the siblings. A leaf gives 1. Null gives 1 as well, because GetChild(nullptr) is
// null, so callers pass an existing record.
uint32_t SubtreeSize(_DICOMIOD *record) {
    uint32_t n = 1;
    for (_DICOMIOD *c = VDicomIOD::GetChild(record); c; c = VDicomIOD::GetNext(c, 1)) n += SubtreeSize(c);
    return n;
}

TEST_F(IodTest, DefaultCountsAreTheGeneratorsCounts) {
    Counts c = CountAll();
    EXPECT_EQ(c.classes, vdicom::detail::kIodDefaultClasses);
    EXPECT_EQ(c.modules, vdicom::detail::kIodDefaultModuleNodes);
    EXPECT_EQ(c.elements, vdicom::detail::kIodDefaultElementNodes);
    // A literal beside the generated constants: if the table and its counts were regenerated
    // together with a class lost, the checks above would still agree and this one would fail.
    // Codes 0 to 111 make 112 classes.
    EXPECT_EQ(c.classes, 112u);
}

// One expected top-level record. `uid` is compared with the record's description, which is where a
// class keeps its SOP class UID.
struct ClassRow {
    uint32_t code;
    const char *name;
    const char *uid;
};

// The classes with their codes, names and SOP class UIDs (empty for the
// query/retrieve levels).
constexpr ClassRow kClasses[] = {
    {0, "Computed Radiography Image Storage", "1.2.840.10008.5.1.4.1.1.1"},
    {1, "Computed Tomography Image Storage", "1.2.840.10008.5.1.4.1.1.2"},
    {2, "Magnetic Resonance Image Storage", "1.2.840.10008.5.1.4.1.1.4"},
    {3, "Nuclear Medicine Image Storage", "1.2.840.10008.5.1.4.1.1.20"},
    {4, "Nuclear Medicine Image Storage (Retired)", "1.2.840.10008.5.1.4.1.1.5"},
    {5, "Ultrasound Image Storage", "1.2.840.10008.5.1.4.1.1.6.1"},
    {6, "Ultrasound Image Storage (Retired)", "1.2.840.10008.5.1.4.1.1.6"},
    {7, "Ultrasound Multi-frame Image Storage", "1.2.840.10008.5.1.4.1.1.3.1"},
    {8, "Ultrasound Multi-frame Image Storage (Retired)", "1.2.840.10008.5.1.4.1.1.3"},
    {9, "Secondary Capture Image Storage", "1.2.840.10008.5.1.4.1.1.7"},
    {10, "Standalone Overlay Storage", "1.2.840.10008.5.1.4.1.1.8"},
    {11, "Standalone Curve Storage", "1.2.840.10008.5.1.4.1.1.9"},
    {12, "Basic Study Descriptor", "1.2.840.10008.1.9"},
    {13, "Standalone Modality LUT Storage", "1.2.840.10008.5.1.4.1.1.10"},
    {14, "Standalone VOI LUT Storage", "1.2.840.10008.5.1.4.1.1.11"},
    {15, "X-Ray Angiographic Image Storage", "1.2.840.10008.5.1.4.1.1.12.1"},
    {16, "X-Ray Angiographic Bi-Plane Image Storage (Retired)", "1.2.840.10008.5.1.4.1.1.12.3"},
    {17, "X-Ray Radiofluoroscopic Image Storage", "1.2.840.10008.5.1.4.1.1.12.2"},
    {18, "Radiotherapy Image Storage", "1.2.840.10008.5.1.4.1.1.481.1"},
    {19, "Radiotherapy Dose Storage", "1.2.840.10008.5.1.4.1.1.481.2"},
    {20, "Radiotherapy Structure Set Storage", "1.2.840.10008.5.1.4.1.1.481.3"},
    {21, "Radiotherapy Plan Storage", "1.2.840.10008.5.1.4.1.1.481.5"},
    {22, "Positron Emission Tomography Image Storage", "1.2.840.10008.5.1.4.1.1.128"},
    {23, "Standalone Positron Emission Tomography Curve Storage", "1.2.840.10008.5.1.4.1.1.129"},
    {24, "Stored Print Storage", "1.2.840.10008.5.1.1.27"},
    {25, "Hardcopy Grayscale Image Storage", "1.2.840.10008.5.1.1.29"},
    {26, "Hardcopy Color Image Storage", "1.2.840.10008.5.1.1.30"},
    {27, "Digital X-Ray Image Storage - For Presentation", "1.2.840.10008.5.1.4.1.1.1.1"},
    {28, "Digital X-Ray Image Storage - For Processing", "1.2.840.10008.5.1.4.1.1.1.1.1"},
    {29, "Digital Mammography X-Ray Image Storage - For Presentation", "1.2.840.10008.5.1.4.1.1.1.2"},
    {30, "Digital Mammography X-Ray Image Storage - For Processing", "1.2.840.10008.5.1.4.1.1.1.2.1"},
    {31, "Digital Intra-oral X-Ray Image Storage - For Presentation", "1.2.840.10008.5.1.4.1.1.1.3"},
    {32, "Digital Intra-oral X-Ray Image Storage - For Processing", "1.2.840.10008.5.1.4.1.1.1.3.1"},
    {33, "Radiotherapy Beams Treatment Record Storage", "1.2.840.10008.5.1.4.1.1.481.4"},
    {34, "Radiotherapy Brachy Treatment Record Storage", "1.2.840.10008.5.1.4.1.1.481.6"},
    {35, "Radiotherapy Treatment Summary Record Storage", "1.2.840.10008.5.1.4.1.1.481.7"},
    {36, "Visible Light Endoscopic Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.1"},
    {37, "Visible Light Microscopic Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.2"},
    {38, "Visible Light Slide-Coordinates Microscopic Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.3"},
    {39, "Visible Light Photographic Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.4"},
    {40, "Patient", "1.2.840.10008.3.1.2.1.1"},
    {41, "Visit", "1.2.840.10008.3.1.2.2.1"},
    {42, "Study", "1.2.840.10008.3.1.2.3.1"},
    {43, "Study Component", "1.2.840.10008.3.1.2.3.2"},
    {44, "Results", "1.2.840.10008.3.1.2.5.1"},
    {45, "Interpretation", "1.2.840.10008.3.1.2.6.1"},
    {46, "Basic Film Session", "1.2.840.10008.5.1.1.1"},
    {47, "Basic Film Box", "1.2.840.10008.5.1.1.2"},
    {48, "Basic Grayscale Image Box", "1.2.840.10008.5.1.1.4"},
    {49, "Basic Color Image Box", "1.2.840.10008.5.1.1.4.1"},
    {50, "Basic Annotation Box", "1.2.840.10008.5.1.1.15"},
    {51, "Print Job", "1.2.840.10008.5.1.1.14"},
    {52, "Printer", "1.2.840.10008.5.1.1.16"},
    {53, "VOI LUT Box (Retired)", "1.2.840.10008.5.1.1.22"},
    {54, "Image Overlay Box (Retired)", "1.2.840.10008.5.1.1.24"},
    {55, "Storage Commitment Push Model", "1.2.840.10008.1.20.1"},
    {56, "Storage Commitment Pull Model", "1.2.840.10008.1.20.2"},
    {57, "Print Queue", "1.2.840.10008.5.1.1.26"},
    {58, "Modality Performed Procedure Step", "1.2.840.10008.3.1.2.3.3"},
    {59, "Presentation LUT", "1.2.840.10008.5.1.1.23"},
    {60, "Pull Print Request", "1.2.840.10008.5.1.1.31"},
    {61, "Patient Meta", "1.2.840.10008.3.1.2.1.4"},
    {62, "Study Meta", "1.2.840.10008.3.1.2.5.5"},
    {63, "Results Meta", "1.2.840.10008.3.1.2.5.4"},
    {64, "Basic Grayscale Print Meta", "1.2.840.10008.5.1.1.9"},
    {65, "Basic Color Print Meta", "1.2.840.10008.5.1.1.18"},
    {66, "Referenced Grayscale Print Meta (Retired)", "1.2.840.10008.5.1.1.9.1"},
    {67, "Referenced Color Print Meta (Retired)", "1.2.840.10008.5.1.1.18.1"},
    {68, "Pull Stored Print Meta", "1.2.840.10008.5.1.1.32"},
    {69, "Printer Configuration", "1.2.840.10008.5.1.1.16.376"},
    {70, "Basic Print Image Overlay Box", "1.2.840.10008.5.1.1.24.1"},
    {71, "Basic Directory", "1.2.840.10008.1.3.10"},
    {72, "Patient level for the patient root query/retrieve model", ""},
    {73, "Study level for the patient root query/retrieve model", ""},
    {74, "Series level for the patient root query/retrieve model", ""},
    {75, "Image level for the patient root query/retrieve model", ""},
    {76, "Study level for the study root query/retrieve model", ""},
    {77, "Series level for the study root query/retrieve model", ""},
    {78, "Image level for the study root query/retrieve model", ""},
    {79, "Patient level  for the patient/study only query/retrieve model", ""},
    {80, "Study level for the patient/study only query/retrieve model", ""},
    {81, "Basic Text Structured Reporting", "1.2.840.10008.5.1.4.1.1.88.11"},
    {82, "Enhanced Structured Reporting", "1.2.840.10008.5.1.4.1.1.88.22"},
    {83, "Comprehensive Structured Reporting", "1.2.840.10008.5.1.4.1.1.88.33"},
    {84, "Modality Worklist", "1.2.840.10008.5.1.4.31"},
    {85, "Grayscale Softcopy Presentation State", "1.2.840.10008.5.1.4.1.1.11.1"},
    {86, "Basic Voice Audio", "1.2.840.10008.5.1.4.1.1.9.4.1"},
    {87, "12-Lead ECG", "1.2.840.10008.5.1.4.1.1.9.1.1"},
    {88, "General ECG", "1.2.840.10008.5.1.4.1.1.9.1.2"},
    {89, "Ambulatory ECG", "1.2.840.10008.5.1.4.1.1.9.1.3"},
    {90, "Hemodynamic", "1.2.840.10008.5.1.4.1.1.9.2.1"},
    {91, "Basic Cardiac EP", "1.2.840.10008.5.1.4.1.1.9.3.1"},
    {92, "Enhanced MR Image Storage", "1.2.840.10008.5.1.4.1.1.4.1"},
    {93, "MR Spectroscopy Storage", "1.2.840.10008.5.1.4.1.1.4.2"},
    {94, "Raw Data Storage", "1.2.840.10008.5.1.4.1.1.66"},
    {95, "Secondary Capture Multi-frame Single Bit Image Storage", "1.2.840.10008.5.1.4.1.1.7.1"},
    {96, "Secondary Capture Multi-frame Grayscale Byte Image Storage", "1.2.840.10008.5.1.4.1.1.7.2"},
    {97, "Secondary Capture Multi-frame Grayscale Word Image Storage", "1.2.840.10008.5.1.4.1.1.7.3"},
    {98, "Secondary Capture Multi-Frame True Color Image Storage", "1.2.840.10008.5.1.4.1.1.7.4"},
    {99, "General Purpose Scheduled Procedure Step", "1.2.840.10008.5.1.4.32.2"},
    {100, "General Purpose Performed Procedure Step", "1.2.840.10008.5.1.4.32.3"},
    {101, "General Purpose Worklist Management Meta", "1.2.840.10008.5.1.4.32"},
    {102, "Key Object Selection Document", "1.2.840.10008.5.1.4.1.1.88.59"},
    {103, "Mammography CAD SR", "1.2.840.10008.5.1.4.1.1.88.50"},
    {104, "Chest CAD SR", "1.2.840.10008.5.1.4.1.1.88.65"},
    {105, "General Purpose Worklist", "1.2.840.10008.5.1.4.32.1"},
    {106, "Ophthalmic 8 bit Photography Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.5.1"},
    {107, "Ophthalmic 16 bit Photography Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.5.2"},
    {108, "Stereometric Relationship Storage", "1.2.840.10008.5.1.4.1.1.77.1.5.3"},
    {109, "Video Endoscopic Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.1.1"},
    {110, "Video Microscopic Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.2.1"},
    {111, "Video Photographic Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.4.1"},
};

// Walks the expected rows and the top-level records in step, so the order of kClasses is part of
// what is tested: a class moved within the default tree fails here even if its own fields are
// right.
TEST_F(IodTest, EveryClassHasItsCodeNameAndUid) {
    _DICOMIOD *record = VDicomIOD::GetFirst(nullptr, 1);
    for (const ClassRow &row : kClasses) {
        // Stops the test when the tree has fewer classes than the table, before the null record is
        // dereferenced; the printed code tells which row had no partner.
        ASSERT_NE(record, nullptr) << row.code;
        EXPECT_EQ(record->code, row.code);
        EXPECT_EQ(record->type, DICOM_IOD_CLASS);
        EXPECT_EQ(record->usage, DICOM_USAGE_USER_OPTION);
        EXPECT_STREQ(record->name, row.name);
        EXPECT_STREQ(record->description, row.uid);
        // Comparing pointers ties the lookup by code to the very record met on the walk, not just
        // to one with equal fields.
        EXPECT_EQ(VDicomIOD::FindClass(row.code), record);
        record = VDicomIOD::GetNext(record, 1);
    }
    // After the 112 rows the walk must be at its end, so an additional class in the tree is caught
    // here.
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(VDicomIOD::FindClass(112), nullptr);
}

// The path checked is class 71, module 149, the sequence element (0004,1220), then key modules
// such as 150. It shows that modules can hang below an element as well as directly below a class.
TEST_F(IodTest, BasicDirectoryHoldsTwoModulesAndNestedKeys) {
    _DICOMIOD *dir = VDicomIOD::FindClass(DICOM_CLASS_BASIC_DIRECTORY);
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir->name, "Basic Directory");
    EXPECT_STREQ(dir->description, "1.2.840.10008.1.3.10");
    // GetCountModule counts the direct children of the class. The key modules further down are
    // left out, which is why the result is 2 although FindModule reaches many more.
    EXPECT_EQ(VDicomIOD::GetCountModule(71), 2u);
    ASSERT_NE(VDicomIOD::FindIndexModule(71, 0), nullptr);
    EXPECT_STREQ(VDicomIOD::FindIndexModule(71, 0)->name, "File-set Identification");
    EXPECT_STREQ(VDicomIOD::FindIndexModule(71, 1)->name, "Directory Information");
    // Indexes start at zero, so with two modules the index 2 is the first one past the end and
    // gives null.
    EXPECT_EQ(VDicomIOD::FindIndexModule(71, 2), nullptr);

    // FindModule descends below the direct children: Patient Key is found although two levels,
    // module 149 and its sequence, lie between it and the class.
    _DICOMIOD *patientKey = VDicomIOD::FindModule(71, 150);
    ASSERT_NE(patientKey, nullptr);
    EXPECT_STREQ(patientKey->name, "Patient Key");
    _DICOMIOD *sequence = VDicomIOD::GetParent(patientKey);
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->type, DICOM_IOD_ELEMENT);
    EXPECT_EQ(sequence->code, DICOM_TAG(0x0004, 0x1220));
    EXPECT_EQ(VDicomIOD::GetParent(sequence)->code, 149u);
    // GetRoot climbs through the sequence and module 149 to the top-level record. Since `dir` was
    // found by the named constant and `patientKey` by 71, this also ties the constant to that
    // number.
    EXPECT_EQ(VDicomIOD::GetRoot(patientKey), dir);
    // Every record type that the directory keys name has its key module there.
    for (uint32_t code : {150u, 151u, 152u, 153u, 159u, 160u, 161u, 162u, 199u, 217u, 218u, 243u})
        EXPECT_EQ(VDicomIOD::GetParent(VDicomIOD::FindModule(71, code)), sequence) << code;
    // Patient ID must be a direct child of the key module, because a level 1 search does not go
    // down into children.
    EXPECT_NE(VDicomIOD::Find(VDicomIOD::GetChild(patientKey), DICOM_TAG(0x0010, 0x0020), DICOM_IOD_ELEMENT, 1),
              nullptr);
}

// These classes hold their key elements directly, with no module between. The usage of such an
// element is a key kind from 0 to 2 and not one of the attribute types that elements inside
// modules carry.
TEST_F(IodTest, QueryLevelsHoldKeysWithoutModules) {
    for (uint32_t code = 72; code <= 80; ++code) {
        _DICOMIOD *level = VDicomIOD::FindClass(code);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(VDicomIOD::GetCountModule(code), 0u);
        // Without this check a level with no children would pass, since the loop below would have
        // nothing to examine.
        ASSERT_NE(VDicomIOD::GetChild(level), nullptr) << code;
        for (_DICOMIOD *key = VDicomIOD::GetChild(level); key; key = VDicomIOD::GetNext(key, 1)) {
            EXPECT_EQ(key->type, DICOM_IOD_ELEMENT);
            EXPECT_LE(key->usage, 2);
        }
    }
    _DICOMIOD *patientId = VDicomIOD::Find(VDicomIOD::GetChild(VDicomIOD::FindClass(72)), DICOM_TAG(0x0010, 0x0020),
                                           DICOM_IOD_ELEMENT, 1);
    ASSERT_NE(patientId, nullptr);
    EXPECT_EQ(patientId->usage, 0);  // the unique key of the patient level
    _DICOMIOD *studyUid = VDicomIOD::Find(VDicomIOD::GetChild(VDicomIOD::FindClass(76)), DICOM_TAG(0x0020, 0x000D),
                                          DICOM_IOD_ELEMENT, 1);
    ASSERT_NE(studyUid, nullptr);
    // Study Instance UID is the unique key of the study level, marked by usage 0 just as Patient
    // ID is at the patient level above.
    EXPECT_EQ(studyUid->usage, 0);
    // The worklist's scheduled step attributes are items of their sequence.
    _DICOMIOD *step = VDicomIOD::Find(VDicomIOD::GetChild(VDicomIOD::FindClass(84)), DICOM_TAG(0x0040, 0x0100),
                                      DICOM_IOD_ELEMENT, 1);
    ASSERT_NE(step, nullptr);
    // Found among the children of `step`, so (0040,0001) is nested in the sequence (0040,0100).
    // The level 1 search starts at the first child and does not look beside the sequence.
    EXPECT_NE(VDicomIOD::Find(VDicomIOD::GetChild(step), DICOM_TAG(0x0040, 0x0001), DICOM_IOD_ELEMENT, 1), nullptr);
}

// A module expected directly under a class. `usage` says how the class uses the module (mandatory,
// conditional or user option), so the same module may carry another value under another class.
struct ModuleFact {
    uint32_t classCode;
    uint32_t module;
    unsigned short usage;
};

// PS3.3 A.3, A.4, A.8 and A.2: the modules each class requires.
constexpr ModuleFact kModuleFacts[] = {
    {1, 0, DICOM_USAGE_MANDATORY},   {1, 1, DICOM_USAGE_MANDATORY},   {1, 3, DICOM_USAGE_MANDATORY},
    {1, 15, DICOM_USAGE_MANDATORY},  {1, 5, DICOM_USAGE_MANDATORY},   {1, 6, DICOM_USAGE_MANDATORY},
    {1, 16, DICOM_USAGE_MANDATORY},  {1, 7, DICOM_USAGE_MANDATORY},   {1, 17, DICOM_USAGE_MANDATORY},
    {1, 14, DICOM_USAGE_MANDATORY},  {1, 8, DICOM_USAGE_CONDITIONAL}, {1, 2, DICOM_USAGE_USER_OPTION},
    {1, 13, DICOM_USAGE_USER_OPTION}, {2, 18, DICOM_USAGE_MANDATORY}, {2, 16, DICOM_USAGE_MANDATORY},
    {2, 7, DICOM_USAGE_MANDATORY},   {9, 38, DICOM_USAGE_MANDATORY},  {9, 39, DICOM_USAGE_MANDATORY},
    {9, 0, DICOM_USAGE_MANDATORY},   {0, 4, DICOM_USAGE_MANDATORY},   {0, 9, DICOM_USAGE_MANDATORY},
};

// The rows are samples, not the full module lists: a module missing from kModuleFacts is not an
// error here, while a listed one that is absent or has another usage is.
TEST_F(IodTest, ClassesHaveTheModulesTheStandardRequires) {
    for (const ModuleFact &f : kModuleFacts) {
        _DICOMIOD *m = VDicomIOD::FindModule(f.classCode, f.module);
        ASSERT_NE(m, nullptr) << f.classCode << "/" << f.module;
        // FindModule searches depth-first and could return a module nested under a sequence.
        // Comparing the parent makes sure the module belongs to the class itself.
        EXPECT_EQ(VDicomIOD::GetParent(m), VDicomIOD::FindClass(f.classCode));
        EXPECT_EQ(m->usage, f.usage) << f.classCode << "/" << f.module;
    }
    EXPECT_STREQ(VDicomIOD::FindModule(1, 17)->name, "CT Image");
    // The same code 18 is found under class 2 by the table above, so null here shows that the
    // search stays inside the class it was given.
    EXPECT_EQ(VDicomIOD::FindModule(1, 18), nullptr);  // no MR Image module in CT
}

// An element expected directly inside a module of a class. The record's `usage` field holds the
// attribute type here (1, 1C, 2, 3), while for a module record the same field holds the module
// usage.
struct ElementFact {
    uint32_t classCode;
    uint32_t module;
    uint32_t tag;
    unsigned short usage;
};

// Tags listed here must be direct children of their module, as the test looks them up with level
// 1. An attribute from inside a sequence item would not be found and needs a check of its own, as
// the test does for (0008,1150).
constexpr ElementFact kElementFacts[] = {
    {1, 17, DICOM_TAG(0x0018, 0x0060), DICOM_USAGE_TYPE_2},   // KVP
    {1, 17, DICOM_TAG(0x0008, 0x0008), DICOM_USAGE_TYPE_1},   // Image Type
    {1, 17, DICOM_TAG(0x0028, 0x1052), DICOM_USAGE_TYPE_1},   // Rescale Intercept
    {1, 7, DICOM_TAG(0x0028, 0x0010), DICOM_USAGE_TYPE_1},    // Rows
    {1, 7, DICOM_TAG(0x7FE0, 0x0010), DICOM_USAGE_TYPE_1C},   // Pixel Data
    {1, 0, DICOM_TAG(0x0010, 0x0010), DICOM_USAGE_TYPE_2},    // Patient's Name
    {1, 1, DICOM_TAG(0x0020, 0x000D), DICOM_USAGE_TYPE_1},    // Study Instance UID
    {1, 14, DICOM_TAG(0x0008, 0x0016), DICOM_USAGE_TYPE_1},   // SOP Class UID
    {1, 3, DICOM_TAG(0x0008, 0x0060), DICOM_USAGE_TYPE_1},    // Modality
    {2, 18, DICOM_TAG(0x0018, 0x0020), DICOM_USAGE_TYPE_1},   // Scanning Sequence
    {2, 18, DICOM_TAG(0x0018, 0x0087), DICOM_USAGE_TYPE_3},   // Magnetic Field Strength
    {9, 38, DICOM_TAG(0x0008, 0x0064), DICOM_USAGE_TYPE_1},   // Conversion Type
    {0, 9, DICOM_TAG(0x0018, 0x1164), DICOM_USAGE_TYPE_3},    // Imager Pixel Spacing
    {71, 149, DICOM_TAG(0x0004, 0x1220), DICOM_USAGE_TYPE_2}, // Directory Record Sequence
};

TEST_F(IodTest, ModulesHoldTheirElementsWithTheirTypes) {
    for (const ElementFact &f : kElementFacts) {
        _DICOMIOD *m = VDicomIOD::FindModule(f.classCode, f.module);
        ASSERT_NE(m, nullptr);
        _DICOMIOD *e = VDicomIOD::Find(VDicomIOD::GetChild(m), f.tag, DICOM_IOD_ELEMENT, 1);
        // The tag prints as one hexadecimal number without leading zeros: (0018,0060) appears as
        // 180060.
        ASSERT_NE(e, nullptr) << std::hex << f.tag;
        EXPECT_EQ(e->usage, f.usage) << std::hex << f.tag;
    }
    // A macro's attributes sit in the item of the sequence that includes it.
    _DICOMIOD *patient = VDicomIOD::FindModule(1, 0);
    _DICOMIOD *refPatient =
        VDicomIOD::Find(VDicomIOD::GetChild(patient), DICOM_TAG(0x0008, 0x1120), DICOM_IOD_ELEMENT, 1);
    // Its children are searched next, so a missing sequence has to end the test here; otherwise
    // the failure would point at the attribute and not at the sequence.
    ASSERT_NE(refPatient, nullptr);
    EXPECT_NE(VDicomIOD::Find(VDicomIOD::GetChild(refPatient), DICOM_TAG(0x0008, 0x1150), DICOM_IOD_ELEMENT, 1),
              nullptr);
    // The counterpart of the check above: the attribute must not also appear beside the sequence.
    // This works because level 1 compares the module's own children and does not enter the
    // sequence.
    EXPECT_EQ(VDicomIOD::Find(VDicomIOD::GetChild(patient), DICOM_TAG(0x0008, 0x1150), DICOM_IOD_ELEMENT, 1),
              nullptr);
}

// Insert looks an element's tag up in the tag dictionary and prefers the name found there to the
// one passed in. The test covers a known tag, an unknown one, and then the elements of the default
// tree.
TEST_F(IodTest, ElementNamesComeFromTheTagDictionary) {
    _DICOMTAG *tag = VDicomTag::Find(DICOM_TAG(0x0010, 0x0010));
    // If the tag dictionary were empty, Insert would keep "Whatever" and the name check below
    // would wrongly point at the IOD code, so this precondition is tested first.
    ASSERT_NE(tag, nullptr) << "the built-in tag dictionary lacks (0010,0010)";
    // Code 500 lies outside the default range of 0 to 111, so the new class cannot be mistaken for
    // a built-in one.
    _DICOMIOD *cls = VDicomIOD::Insert(nullptr, 0, 500, "Test", DICOM_IOD_CLASS, 2, "");
    _DICOMIOD *module = VDicomIOD::Insert(cls, 1, 900, "Test Module", DICOM_IOD_MODULE, 0, "");
    _DICOMIOD *e = VDicomIOD::Insert(module, 1, DICOM_TAG(0x0010, 0x0010), "Whatever", DICOM_IOD_ELEMENT, 5, "");
    ASSERT_NE(e, nullptr);
    // The given name "Whatever" is discarded for the dictionary's name of (0010,0010).
    EXPECT_STREQ(e->name, "Patient's Name");
    // A tag the dictionary does not know keeps the given name.
    _DICOMIOD *priv = VDicomIOD::Insert(module, 1, DICOM_TAG(0x0009, 0x10FF), "Private", DICOM_IOD_ELEMENT, 7, "");
    ASSERT_NE(priv, nullptr);
    EXPECT_STREQ(priv->name, "Private");
    // The default tree names every element as the tag dictionary does.
    for (_DICOMIOD *p = VDicomIOD::GetFirst(nullptr, 0); p; p = VDicomIOD::GetNext(p, 0)) {
        // Classes and modules are skipped because their codes are plain numbers, not tags; looking
        // them up in the tag dictionary would mean nothing.
        if (p->type != DICOM_IOD_ELEMENT) continue;
        _DICOMTAG *known = VDicomTag::Find(p->code);
        // An element whose tag has no named entry keeps the name from its own row, so there is
        // nothing to compare. ASSERT ends the walk at the first mismatch instead of reporting one
        // per node.
        if (known && known->name) ASSERT_STREQ(p->name, known->name) << std::hex << p->code;
    }
}

// The tree built here ends up as class 500 with M1, M2 and Beside below it in that order. M1 holds
// Seq, and Seq holds In item, Sibling and Nested.
TEST_F(IodTest, InsertPlacesRecordsByTheirType) {
    _DICOMIOD *ct = VDicomIOD::FindClass(1);
    // A class is always the last top-level record, whatever parent is given.
    _DICOMIOD *cls = VDicomIOD::Insert(ct, 1, 500, "Class", DICOM_IOD_CLASS, 2, "1.2.3");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(VDicomIOD::GetParent(cls), nullptr);
    // GetLast with null and level 1 refers to the top level, so the new class comes after code 111
    // and not beside or below `ct`, which was passed as its parent.
    EXPECT_EQ(VDicomIOD::GetLast(nullptr, 1), cls);
    // Modules and elements need a parent.
    EXPECT_EQ(VDicomIOD::Insert(nullptr, 1, 900, "M", DICOM_IOD_MODULE, 0, ""), nullptr);
    // The code is the tag of a known element, (0010,0010), so the refusal comes from the missing
    // parent and not from an unknown tag.
    EXPECT_EQ(VDicomIOD::Insert(nullptr, 1, 0x00100010, "E", DICOM_IOD_ELEMENT, 3, ""), nullptr);
    // A module under a class is its last child even with child zero.
    _DICOMIOD *m1 = VDicomIOD::Insert(cls, 0, 900, "M1", DICOM_IOD_MODULE, 0, "");
    _DICOMIOD *m2 = VDicomIOD::Insert(cls, 0, 901, "M2", DICOM_IOD_MODULE, 0, "");
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(VDicomIOD::GetParent(m2), cls);
    // Both calls passed child 0 with the class as the reference record. Were the flag obeyed, they
    // would have landed beside the class; as it is, M2 follows M1 below it.
    EXPECT_EQ(VDicomIOD::GetNext(m1, 1), m2);
    // Elements (and modules below a module) follow `child`.
    _DICOMIOD *seq = VDicomIOD::Insert(m1, 1, DICOM_TAG(0x0009, 0x1000), "Seq", DICOM_IOD_ELEMENT, 7, "");
    // With child 1 the new record goes below the given one, here into the item of Seq. The next
    // call passes child 0 with `item`, so its record becomes a sibling of `item` and has the same
    // parent.
    _DICOMIOD *item = VDicomIOD::Insert(seq, 1, DICOM_TAG(0x0009, 0x1001), "In item", DICOM_IOD_ELEMENT, 3, "");
    _DICOMIOD *after = VDicomIOD::Insert(item, 0, DICOM_TAG(0x0009, 0x1002), "Sibling", DICOM_IOD_ELEMENT, 3, "");
    // Below an element a module obeys `child` just as an element does. It is appended after the
    // two elements already there, which the GetLast check below relies on.
    _DICOMIOD *nested = VDicomIOD::Insert(seq, 1, 902, "Nested", DICOM_IOD_MODULE, 2, "");
    // The reference record is a module, so child 0 is honoured and the new record goes beside M1,
    // under the class.
    _DICOMIOD *beside = VDicomIOD::Insert(m1, 0, 903, "Beside", DICOM_IOD_MODULE, 2, "");
    ASSERT_TRUE(seq && item && after && nested && beside);
    EXPECT_EQ(VDicomIOD::GetParent(seq), m1);
    EXPECT_EQ(VDicomIOD::GetParent(item), seq);
    EXPECT_EQ(VDicomIOD::GetParent(after), seq);
    EXPECT_EQ(VDicomIOD::GetLast(VDicomIOD::GetChild(seq), 1), nested);
    EXPECT_EQ(VDicomIOD::GetParent(beside), cls);
    // Insertion beside a record appends to the end of its level: M2 already stood after M1, and
    // Beside comes after M2 rather than between them.
    EXPECT_EQ(VDicomIOD::GetLast(m1, 1), beside);
    // Texts are copied; missing texts and unknown record types are refused.
    char name[] = "Copied";
    _DICOMIOD *copied = VDicomIOD::Insert(m2, 1, DICOM_TAG(0x0009, 0x1003), name, DICOM_IOD_ELEMENT, 3, "d");
    // Changing the caller's buffer after the insert exposes a stored pointer: the record would
    // then read "Xopied".
    name[0] = 'X';
    EXPECT_STREQ(copied->name, "Copied");
    EXPECT_EQ(VDicomIOD::Insert(m2, 1, DICOM_TAG(0x0009, 0x1004), nullptr, DICOM_IOD_ELEMENT, 3, ""), nullptr);
    EXPECT_EQ(VDicomIOD::Insert(m2, 1, DICOM_TAG(0x0009, 0x1004), "n", DICOM_IOD_ELEMENT, 3, nullptr), nullptr);
    EXPECT_EQ(VDicomIOD::Insert(nullptr, 1, 501, nullptr, DICOM_IOD_CLASS, 2, ""), nullptr);
    // Type 3 is none of the class, module and element types, so the insert fails although parent,
    // name and description are valid.
    EXPECT_EQ(VDicomIOD::Insert(m2, 1, 1, "n", 3, 3, ""), nullptr);
    // M1, M2 and Beside make three. Nested is not counted because its parent is Seq, an element.
    EXPECT_EQ(VDicomIOD::GetCountModule(500), 3u);
    EXPECT_EQ(VDicomIOD::FindModule(500, 902), nested);  // depth-first under the class
    // Index 2 is the third direct module child. Nested comes earlier in a depth-first walk but
    // takes no index.
    EXPECT_EQ(VDicomIOD::FindIndexModule(500, 2), beside);
}

TEST_F(IodTest, FindWalksFromTheFirstRecordOfTheLevel) {
    _DICOMIOD *ct = VDicomIOD::FindClass(1);
    // The searches below start from the last sibling on purpose: one that merely ran forward from
    // its start would see this single record.
    _DICOMIOD *last = VDicomIOD::GetLast(VDicomIOD::GetChild(ct), 1);
    // Level 1 searches the siblings of `start`, from the first of them.
    EXPECT_EQ(VDicomIOD::Find(last, 17, DICOM_IOD_MODULE, 1), VDicomIOD::FindModule(1, 17));
    // Code and type must both match: 17 exists on this level as a module, so asking for an element
    // of that code gives null.
    EXPECT_EQ(VDicomIOD::Find(last, 17, DICOM_IOD_ELEMENT, 1), nullptr);
    // Level 0 searches the whole dictionary depth-first.
    _DICOMIOD *kvp = VDicomIOD::Find(last, DICOM_TAG(0x0018, 0x0060), DICOM_IOD_ELEMENT, 0);
    // Only a hit is required, not a particular record, since a search over the whole dictionary
    // may meet KVP under another class before CT.
    ASSERT_NE(kvp, nullptr);
    // A null start is accepted at level 0 and searches from the first record of the dictionary.
    EXPECT_EQ(VDicomIOD::Find(nullptr, 71, DICOM_IOD_CLASS, 0), VDicomIOD::FindClass(71));
}

TEST_F(IodTest, SetNameAndDescriptionReplaceTexts) {
    _DICOMIOD *ct = VDicomIOD::FindClass(1);
    EXPECT_EQ(VDicomIOD::SetName(ct, "CT"), 1u);
    // The second call replaces a text that SetName itself stored, whereas the first replaced one
    // from the default tree. Both cases must succeed and return 1.
    EXPECT_EQ(VDicomIOD::SetName(ct, "CT again"), 1u);
    // The C literal holds one backslash, DICOM's separator between values. The text must be kept
    // whole, not split or cut at it.
    EXPECT_EQ(VDicomIOD::SetDescription(ct, "1.2.3\\4.5.6"), 1u);
    EXPECT_STREQ(ct->name, "CT again");
    EXPECT_STREQ(ct->description, "1.2.3\\4.5.6");
    // A refused call returns 0 and leaves the old text in place, which the name comparison further
    // down confirms.
    EXPECT_EQ(VDicomIOD::SetName(ct, nullptr), 0u);
    EXPECT_EQ(VDicomIOD::SetName(nullptr, "x"), 0u);
    EXPECT_EQ(VDicomIOD::SetDescription(nullptr, "x"), 0u);
    EXPECT_STREQ(ct->name, "CT again");
    // A renamed record with an inline description is deleted cleanly.
    _DICOMIOD *m = VDicomIOD::FindModule(1, 17);
    EXPECT_EQ(VDicomIOD::SetName(m, "Renamed"), 1u);
    VDicomIOD::Delete(m);
    // The module is looked up afresh because `m` refers to a deleted record after the call above
    // and must not be read.
    EXPECT_EQ(VDicomIOD::FindModule(1, 17), nullptr);
}

TEST_F(IodTest, DeleteRemovesTheWholeSubtree) {
    _DICOMIOD *ct = VDicomIOD::FindClass(1);
    // Has to be measured before the delete, as `ct` and its children are gone afterwards.
    uint32_t size = SubtreeSize(ct);
    Counts before = CountAll();
    _DICOMIOD *next = VDicomIOD::Delete(ct);
    // Delete returns the record to carry on with, first choice the next sibling: class 2 follows
    // class 1.
    EXPECT_EQ(next, VDicomIOD::FindClass(2));
    EXPECT_EQ(VDicomIOD::FindClass(1), nullptr);
    EXPECT_EQ(VDicomIOD::FindModule(1, 17), nullptr);
    EXPECT_EQ(VDicomIOD::GetCountModule(1), 0u);
    Counts after = CountAll();
    // The total must drop by exactly the size of the subtree. With 10 records and a subtree of 4,
    // 6 must remain: more would mean children left behind, fewer that neighbours were removed too.
    EXPECT_EQ(before.classes + before.modules + before.elements - size,
              after.classes + after.modules + after.elements);
    // Without a next sibling the previous one is returned, then the parent.
    _DICOMIOD *cls = VDicomIOD::Insert(nullptr, 0, 500, "C", DICOM_IOD_CLASS, 2, "");
    _DICOMIOD *a = VDicomIOD::Insert(cls, 1, 900, "A", DICOM_IOD_MODULE, 0, "");
    _DICOMIOD *b = VDicomIOD::Insert(cls, 1, 901, "B", DICOM_IOD_MODULE, 0, "");
    // B is the last child, so there is no next sibling and the previous one, A, is returned.
    EXPECT_EQ(VDicomIOD::Delete(b), a);
    // A is now the sole child, with no sibling on either side, so the result is the parent.
    EXPECT_EQ(VDicomIOD::Delete(a), cls);
    EXPECT_EQ(VDicomIOD::Delete(nullptr), nullptr);
}

TEST_F(IodTest, ResetEmptiesAndDefaultRestores) {
    // Taken from the default tree, this is the reference for the rebuilt one. It must come before
    // Reset, after which there is nothing left to count.
    Counts full = CountAll();
    VDicomIOD::Reset();
    EXPECT_EQ(VDicomIOD::GetFirst(nullptr, 1), nullptr);
    EXPECT_EQ(VDicomIOD::FindClass(1), nullptr);
    VDicomIOD::Default();
    // The second call in a row shows that Default replaces the tree instead of adding to it;
    // appending would give 224 classes instead of 112.
    VDicomIOD::Default();
    Counts again = CountAll();
    EXPECT_EQ(again.classes, full.classes);
    EXPECT_EQ(again.elements, full.elements);
    // The V_Dicom functions work on the same dictionary, so they must see the rebuilt tree as
    // well.
    EXPECT_EQ(V_DicomGetCountModuleIOD(71), 2u);
    EXPECT_NE(V_DicomFindModuleIOD(71, 150), nullptr);
}

// Equal code and type under one parent become one record. The earlier row keeps its name and
// usage, and the children of the later row are merged into it by the same rule. Here M and "M
// again" join, then Seq and Seq2, then A1 and "dup", leaving A1 and A2 as the items.
TEST_F(IodTest, BuildMergesRecordsOfEqualCodeAndType) {
    // Emptying the dictionary first makes GetFirst below return the first row of kTop and not a
    // default class.
    VDicomIOD::Reset();
    // The fifth value of a row is the length of the child array named last, 0 with a null pointer
    // here; keep both in step when adding rows. The arrays are static because a constexpr row may
    // hold only pointers to static storage.
    static constexpr IodRow kItemA[] = {{DICOM_TAG(0x0009, 0x1011), 3, DICOM_IOD_ELEMENT, 1, 0, "A1", "", nullptr}};
    static constexpr IodRow kItemB[] = {{DICOM_TAG(0x0009, 0x1011), 5, DICOM_IOD_ELEMENT, 1, 0, "dup", "", nullptr},
                                        {DICOM_TAG(0x0009, 0x1012), 3, DICOM_IOD_ELEMENT, 1, 0, "A2", "", nullptr}};
    static constexpr IodRow kFirst[] = {{DICOM_TAG(0x0009, 0x1010), 7, DICOM_IOD_ELEMENT, 1, 1, "Seq", "", kItemA}};
    // Seq2 repeats the tag of Seq and will merge into it. "Same code" has that tag as well but is
    // a module, so it must stay separate.
    static constexpr IodRow kSecond[] = {{DICOM_TAG(0x0009, 0x1010), 3, DICOM_IOD_ELEMENT, 1, 2, "Seq2", "", kItemB},
                                  {DICOM_TAG(0x0009, 0x1010), 3, DICOM_IOD_MODULE, 1, 0, "Same code", "", nullptr}};
    static constexpr IodRow kModules[] = {{900, 0, DICOM_IOD_MODULE, 1, 1, "M", "", kFirst},
                                   {900, 1, DICOM_IOD_MODULE, 1, 2, "M again", "", kSecond}};
    static constexpr IodRow kTop[] = {{500, 2, DICOM_IOD_CLASS, 0, 2, "C", "u", kModules},
                               {500, 2, DICOM_IOD_CLASS, 0, 0, "C twice", "u", nullptr}};
    ASSERT_TRUE(vdicom::detail::BuildIodRows(kTop, 2));
    // The top level is never merged.
    _DICOMIOD *c = VDicomIOD::GetFirst(nullptr, 1);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(VDicomIOD::GetNext(c, 1), nullptr);
    // Both rows of kTop have code 500 and the class type, yet the second is a record of its own,
    // with its own name.
    EXPECT_STREQ(VDicomIOD::GetNext(c, 1)->name, "C twice");
    // Below it the second module row merged into the first, and so on down.
    EXPECT_EQ(VDicomIOD::GetCountModule(500), 1u);
    _DICOMIOD *m = VDicomIOD::GetChild(c);
    EXPECT_STREQ(m->name, "M");
    // The first row's usage 0 stands; "M again" had 1.
    EXPECT_EQ(m->usage, 0);
    _DICOMIOD *seq = VDicomIOD::GetChild(m);
    EXPECT_STREQ(seq->name, "Seq");
    _DICOMIOD *module = VDicomIOD::GetNext(seq, 1);  // same code, other type: a record of its own
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->type, DICOM_IOD_MODULE);
    // Nothing follows the module, so Seq2 left no record of its own: the level holds just Seq and
    // "Same code".
    EXPECT_EQ(VDicomIOD::GetNext(module, 1), nullptr);
    _DICOMIOD *a1 = VDicomIOD::GetChild(seq);
    ASSERT_NE(a1, nullptr);
    // A1 keeps its usage 3, while the merged "dup" row had 5.
    EXPECT_EQ(a1->usage, 3);
    ASSERT_NE(VDicomIOD::GetNext(a1, 1), nullptr);
    // A2 had no partner in the first item list, so it was added behind A1. The next check shows
    // that "dup" did not become a third item.
    EXPECT_EQ(VDicomIOD::GetNext(a1, 1)->code, DICOM_TAG(0x0009, 0x1012));
    EXPECT_EQ(VDicomIOD::GetNext(VDicomIOD::GetNext(a1, 1), 1), nullptr);
}

// Callers can chain lookups without testing each step: a failed find gives null, and the
// navigation calls checked here pass it on as null.
TEST_F(IodTest, NullRecordsGiveNullOrZero) {
    EXPECT_EQ(VDicomIOD::GetParent(nullptr), nullptr);
    EXPECT_EQ(VDicomIOD::GetChild(nullptr), nullptr);
    EXPECT_EQ(VDicomIOD::GetRoot(nullptr), nullptr);
    EXPECT_EQ(VDicomIOD::GetNext(nullptr, 1), nullptr);
    EXPECT_EQ(VDicomIOD::GetPrev(nullptr, 0), nullptr);
    EXPECT_EQ(VDicomIOD::Exists(nullptr), 0u);
    // No class has code 4000, so the lookups inside it give null and the module count is 0 rather
    // than an error.
    EXPECT_EQ(VDicomIOD::FindModule(4000, 0), nullptr);
    EXPECT_EQ(VDicomIOD::FindIndexModule(4000, 0), nullptr);
    EXPECT_EQ(VDicomIOD::GetCountModule(4000), 0u);
    // A positive case for Exists: a function that returned 0 for whatever it was given would pass
    // the null check above. Code 111 is the last default class.
    EXPECT_NE(VDicomIOD::Exists(VDicomIOD::FindClass(111)), 0u);
}

}  // namespace
