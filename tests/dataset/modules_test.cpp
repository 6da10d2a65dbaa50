// Module lookup through the set's IOD class, and the optional libraries a
// set opens at construction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/modules.h"
#include "support.h"

using namespace dstest;
using vdicom::detail::DataSetAccess;

namespace {

// Asks the set afresh on every call, so a test can change a UID and see the class follow. The
// second result of GetInfoDS is not wanted, hence the null.
uint32_t ClassOf(VDicomDS &ds) {
    uint32_t code = 0;
    ds.GetInfoDS(&code, nullptr);
    return code;
}

constexpr uint32_t kTestClass = 900;
constexpr uint32_t kPatientLike = 9000;
constexpr uint32_t kStudyLike = 9001;
constexpr uint32_t kAbsent = 9002;
constexpr uint32_t kWide = 9003;
// Two UIDs in one description, separated by a single backslash as in DICOM multi-valued text; a
// set matches the class with either.
constexpr const char *kTestUids = "1.2.826.0.1.3680043.10.1\\1.2.826.0.1.3680043.10.2";

// A class of its own in the IOD dictionary, removed again at the end:
//   module 9000: (0010,0010), (0010,0020), (0028,0010) [volatile]
//   module 9001: (0008,0020), with a nested item module (9000 again) under a sequence
//   module 9002: (0018,0015), never present
//   module 9003: 1001 private entries (0011,1000)... for the capacity
class ModuleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept in a member because TearDown needs it to remove the class. The null parent puts it
        // at the top level of the dictionary.
        m_class = VDicomIOD::Insert(nullptr, 0, kTestClass, "Test class", DICOM_IOD_CLASS, DICOM_USAGE_USER_OPTION,
                                    kTestUids);
        // A fatal failure in SetUp makes gtest skip the test body, but TearDown still runs, which
        // is why it tests m_class for null.
        ASSERT_NE(m_class, nullptr) << "a class cannot be added to the IOD dictionary";
        _DICOMIOD *patient = AddModule(kPatientLike);
        AddElement(patient, 0x00100010);
        AddElement(patient, 0x00100020);
        AddElement(patient, 0x00280010);
        _DICOMIOD *study = AddModule(kStudyLike);
        AddElement(study, 0x00080020);
        _DICOMIOD *sequence = AddElement(study, 0x00081110);
        // Uses the same code as the top-level module, so a lookup has to tell the nested use from
        // the real one.
        VDicomIOD::Insert(sequence, 1, kPatientLike, "Nested", DICOM_IOD_MODULE, DICOM_USAGE_MANDATORY, "");
        AddElement(AddModule(kAbsent), 0x00180015);
        _DICOMIOD *wide = AddModule(kWide);
        // One entry more than a module record can hold.
        for (uint32_t i = 0; i < 1001; ++i) AddElement(wide, 0x00111000 + i);
    }
    void TearDown() override {
        // The dictionary is shared by the whole process, so a class left behind would be visible
        // to later tests.
        if (m_class) VDicomIOD::Delete(m_class);
    }

    _DICOMIOD *AddModule(uint32_t code) {
        return VDicomIOD::Insert(m_class, 1, code, "Module", DICOM_IOD_MODULE, DICOM_USAGE_MANDATORY, "");
    }
    static _DICOMIOD *AddElement(_DICOMIOD *module, uint32_t tag) {
        return VDicomIOD::Insert(module, 1, tag, "Element", DICOM_IOD_ELEMENT, DICOM_USAGE_TYPE_2, "");
    }
    // Sets or replaces a UID. A second insertion of the same tag is refused with null, and the
    // existing top-level element is then looked up and given the new value.
    _DICOMELEMENT *SetUid(uint32_t tag, const char *uid) {
        _DICOMELEMENT *e = Top(m_ds, tag, kUI);
        if (!e) e = m_ds.FindFirstElement(nullptr, tag, 1);
        EXPECT_TRUE(m_ds.SetBinaryValue(e, uid, static_cast<uint32_t>(std::strlen(uid))));
        return e;
    }

    _DICOMIOD *m_class = nullptr;
    // gtest builds a new fixture for each test, so every test starts with an empty set.
    VDicomDS m_ds;
};

TEST_F(ModuleFixture, ClassFromTheSopClassUid) {
    EXPECT_EQ(ClassOf(m_ds), DICOM_CLASS_NONE);
    SetUid(0x00080016, "1.2.826.0.1.3680043.10.2");  // the second UID of the description
    EXPECT_EQ(ClassOf(m_ds), kTestClass);
    SetUid(0x00080016, "1.2.826.0.1.3680043.10");  // a prefix is no match
    EXPECT_EQ(ClassOf(m_ds), DICOM_CLASS_NONE);
    // UI values are padded with a NUL to even length (PS3.5 6.2).
    _DICOMELEMENT *e = m_ds.FindFirstElement(nullptr, 0x00080016, 1);
    // The UID has 24 characters; the written \0 and the literal's own terminator bring it to 26
    // bytes. SetUid cannot be used here, because strlen would stop before the padding.
    ASSERT_TRUE(m_ds.SetBinaryValue(e, "1.2.826.0.1.3680043.10.1\0", 26));
    EXPECT_EQ(ClassOf(m_ds), kTestClass);
    // The media storage SOP class of the meta group comes first.
    SetUid(0x00020002, "9.9.9");
    // (0008,0016) still holds a matching UID, yet the result is no class: an unknown UID in the
    // meta group is not passed over in favour of the other one.
    EXPECT_EQ(ClassOf(m_ds), DICOM_CLASS_NONE);
    SetUid(0x00020002, "1.2.826.0.1.3680043.10.1");
    EXPECT_EQ(ClassOf(m_ds), kTestClass);
}

TEST_F(ModuleFixture, FindModuleListsPresentNonVolatileEntries) {
    SetUid(0x00080016, "1.2.826.0.1.3680043.10.1");
    _DICOMELEMENT *id = Top(m_ds, 0x00100020, kLO);
    _DICOMELEMENT *name = Top(m_ds, 0x00100010, kPN);
    // Listed in the module and present in the set, but volatile, so the count below is 2 and not
    // 3.
    Top(m_ds, 0x00280010, kUS);
    _DICOMMODULE *module = m_ds.FindModule(kPatientLike);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->module, kPatientLike);
    ASSERT_EQ(module->count, 2u);
    EXPECT_EQ(module->elements[0], name);  // dictionary order
    EXPECT_EQ(module->elements[1], id);
    // A module of the class with no element present gives null, just like a code the class does
    // not have.
    EXPECT_EQ(m_ds.FindModule(kAbsent), nullptr);
    EXPECT_EQ(m_ds.FindModule(12345), nullptr);
    EXPECT_EQ(V_DicomFindModule(&m_ds, kPatientLike), module);  // one shared record
}

TEST_F(ModuleFixture, IndexCountAndDelete) {
    SetUid(0x00080016, "1.2.826.0.1.3680043.10.1");
    Top(m_ds, 0x00100010, kPN);
    Top(m_ds, 0x00080020, DICOM_VR_CODE('D', 'A'));
    _DICOMELEMENT *sequence = Sequence(m_ds, nullptr, 0x00081110);
    // Puts a patient element inside the sequence item. It must not add to the count of the
    // study-like module, which lists the sequence itself.
    m_ds.InsertElement(Item(m_ds, sequence), 1, 0x00100020, kLO, 0, 0);
    // Only modules with something present are counted: 9000 and 9001, but not 9002 and 9003.
    // FindIndexModule numbers the same modules from 0.
    EXPECT_EQ(m_ds.GetCountModule(), 2u);
    _DICOMMODULE *first = m_ds.FindIndexModule(0);
    ASSERT_NE(first, nullptr);
    // Read before the next lookup, because the calls share one record and a later call may
    // overwrite it.
    EXPECT_EQ(first->module, kPatientLike);
    _DICOMMODULE *second = m_ds.FindIndexModule(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->module, kStudyLike);
    EXPECT_EQ(second->count, 2u);
    EXPECT_EQ(m_ds.FindIndexModule(2), nullptr);

    // Removes (0008,0020) and the sequence, and with the sequence the item and the element in it.
    m_ds.DeleteModule(kStudyLike);
    EXPECT_EQ(Dump(m_ds), "0008,0016 0010,0010");
    EXPECT_EQ(V_DicomGetCountModule(&m_ds), 1u);
    V_DicomDeleteModule(&m_ds, kAbsent);  // nothing present: nothing happens
    EXPECT_EQ(Dump(m_ds), "0008,0016 0010,0010");
    EXPECT_EQ(V_DicomFindIndexModule(&m_ds, 0)->module, kPatientLike);
}

TEST_F(ModuleFixture, RecordStopsAt1000Elements) {
    SetUid(0x00080016, "1.2.826.0.1.3680043.10.1");
    // Fills in every entry of the wide module, tags (0011,1000) to (0011,13E8).
    for (uint32_t i = 0; i < 1001; ++i) ASSERT_NE(Top(m_ds, 0x00111000 + i, kLO), nullptr);
    _DICOMMODULE *module = m_ds.FindModule(kWide);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->count, DICOM_MODULE_CAPACITY);
    // The first 1000 entries are kept, so the last slot holds (0011,13E7) and (0011,13E8) is left
    // out.
    EXPECT_EQ(module->elements[999]->tag, 0x00111000u + 999);
}

TEST_F(ModuleFixture, NoClassNoModules) {
    // An element the module lists is present, but without a class UID there is no module list to
    // look in.
    Top(m_ds, 0x00100010, kPN);
    EXPECT_EQ(m_ds.FindModule(kPatientLike), nullptr);
    EXPECT_EQ(m_ds.GetCountModule(), 0u);
    EXPECT_EQ(m_ds.FindIndexModule(0), nullptr);
}

TEST(Modules, BasicDirectoryHasNone) {
    _DICOMIOD *directory = VDicomIOD::FindClass(DICOM_CLASS_BASIC_DIRECTORY);
    ASSERT_NE(directory, nullptr) << "the built-in IOD dictionary lacks the Basic Directory class";
    VDicomDS ds;
    _DICOMELEMENT *uid = Top(ds, 0x00020002, kUI);
    ASSERT_TRUE(ds.SetBinaryValue(uid, "1.2.840.10008.1.3.10", 20));
    Top(ds, 0x00041130, DICOM_VR_CODE('C', 'S'));
    EXPECT_EQ(ClassOf(ds), DICOM_CLASS_BASIC_DIRECTORY);
    // Takes a module code that does exist in the class, so the null below cannot come from an
    // unknown code.
    _DICOMIOD *module = VDicomIOD::GetChild(directory);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(ds.FindModule(module->code), nullptr);
    EXPECT_EQ(ds.GetCountModule(), 0u);
    ds.DeleteModule(module->code);
    EXPECT_EQ(Dump(ds), "0002,0002 0004,1130");
}

// ---- optional libraries --------------------------------------------------------

void FakeLoadBuffer() {}
void FakeMinMax() {}
// An export pairs a name with a function; the table adds the number of entries. Each fake table
// offers one function, so lookups of other names must come back null.
const vdicom::modules::Export kFilterExports[] = {{"fltLoadBuffer", FakeLoadBuffer}};
const vdicom::modules::Table kFilter = {kFilterExports, 1};
const vdicom::modules::Export kImagingExports[] = {{"V_GetMinMaxVal", FakeMinMax}};
const vdicom::modules::Table kImaging = {kImagingExports, 1};

TEST(OptionalLibraries, OpenedAtConstructionUnlessSwitchedOff) {
    namespace m = vdicom::modules;
    // The tables are shared by the process. The current ones are kept here and put back at the
    // end, so that other tests find them unchanged.
    const m::Table *savedFilter = m::Open(m::kCompressedFormatFilter);
    const m::Table *savedImaging = m::Open(m::kImageProcessing);
    m::Provide(m::kCompressedFormatFilter, &kFilter);
    m::Provide(m::kImageProcessing, &kImaging);
    {
        // Must be created after the Provide calls, since a set looks up its functions while it is
        // constructed.
        VDicomDS ds;
        const auto &libs = DataSetAccess::Libraries(ds);
        EXPECT_EQ(libs.fltLoadBuffer, FakeLoadBuffer);
        EXPECT_EQ(libs.fltSaveBuffer, nullptr);  // not exported by the module
        EXPECT_EQ(libs.getMinMaxVal, FakeMinMax);
        EXPECT_EQ(libs.applyVOILUT, nullptr);
    }
    // SetEnabled returns the previous state: true here, and false when the module is switched on
    // again further down.
    EXPECT_TRUE(m::SetEnabled(m::kCompressedFormatFilter, false));
    {
        // A new set is needed to see the change, as the switch is looked at during construction.
        VDicomDS ds;
        const auto &libs = DataSetAccess::Libraries(ds);
        EXPECT_EQ(libs.filter, nullptr);
        EXPECT_EQ(libs.fltLoadBuffer, nullptr);
        EXPECT_EQ(libs.getMinMaxVal, FakeMinMax);  // the other module is unaffected
    }
    EXPECT_FALSE(m::SetEnabled(m::kCompressedFormatFilter, true));
    EXPECT_TRUE(m::IsEnabled(m::kCompressedFormatFilter));
    EXPECT_STREQ(m::Name(m::kImageProcessing), "image processing library");
    // Looking up a name in a null table gives null, which is what a module that could not be
    // opened amounts to.
    EXPECT_EQ(m::Find(nullptr, "fltLoadBuffer"), nullptr);
    m::Provide(m::kCompressedFormatFilter, savedFilter);
    m::Provide(m::kImageProcessing, savedImaging);
}

}  // namespace
