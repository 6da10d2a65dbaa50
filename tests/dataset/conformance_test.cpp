// Conformance findings on hand-made sets that each break one rule, and the
// module check against the set's IOD.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"

using namespace dstest;

namespace {

// Runs the two conformance checks with callbacks that write down what is reported. ConformanceDS
// looks at the elements present and passes each finding to Record, which stores it as a Finding
// and decides whether the check goes on. ConformanceModulesDS looks for attributes that the class
// demands and passes them to RecordMissing. Most tests start from a set known to pass or from an
// InitDS skeleton and then break one thing, so the findings can be traced to that change. Both
// checks return 1 when nothing was found and 0 otherwise.
struct Finding {
    uint32_t tag;
    unsigned short code;
};

// Carries the results and the behaviour of Record: answer is returned to the check, where 0 stops
// it. When ds is set, Record also tries to delete the element it was given.
struct Recorder {
    std::vector<Finding> findings;
    unsigned int answer = 1;
    VDicomDS *ds = nullptr;
    bool deleteRefused = false;
};

unsigned int Record(_DICOMELEMENT *element, unsigned short code, void *user) {
    auto *r = static_cast<Recorder *>(user);
    r->findings.push_back({element->tag, code});
    // A null result from DeleteElement means that the deletion was refused.
    if (r->ds) r->deleteRefused = r->ds->DeleteElement(element) == nullptr;
    return r->answer;
}

// A CT set that passes: known class, tags, VRs and counts.
void MakeClean(VDicomDS &ds) {
    // The SOP class is needed because a set without a known class gets a finding of its own. The
    // ASSERT macros work here only because the function returns void, and a failure leaves just
    // this helper, not the calling test.
    ASSERT_TRUE(ds.SetStringValue(Top(ds, 0x00080016), "1.2.840.10008.5.1.4.1.1.2", 1));
    ASSERT_TRUE(ds.SetStringValue(Top(ds, 0x00100010), "Doe^Jane", 1));
    const short rows = 4;
    ASSERT_TRUE(ds.SetShortValue(Top(ds, 0x00280010), &rows, 1));
    Top(ds, 0x00100030);  // empty: no values to count
}

TEST(ConformanceDS, CleanSetHasNoFindings) {
    VDicomDS ds;
    MakeClean(ds);
    Recorder r;
    EXPECT_EQ(ds.ConformanceDS(Record, &r), 1u);
    EXPECT_TRUE(r.findings.empty());
}

// Each case adds one broken element to the clean set.
struct Case {
    // The code may combine several bits, because all that is wrong with one element arrives as a
    // single finding.
    const char *name;
    uint32_t tag;
    unsigned short code;
    void (*make)(VDicomDS &);
};

const Case kCases[] = {
        // An unknown tag's default VR is UN, so its LO also differs.
    {"unknown tag", 0x00091234, DICOM_CONFORMANCE_UNKNOWN_TAG | DICOM_CONFORMANCE_OTHER_VR,
     [](VDicomDS &ds) { ds.SetStringValue(Top(ds, 0x00091234, kLO), "x", 1); }},
    {"unknown VR", 0x00100020, DICOM_CONFORMANCE_UNKNOWN_VR | DICOM_CONFORMANCE_OTHER_VR,
     [](VDicomDS &ds) { Top(ds, 0x00100020, DICOM_VR_CODE('Q', 'Q')); }},
    {"other VR", 0x00100040, DICOM_CONFORMANCE_OTHER_VR,
     [](VDicomDS &ds) { ds.SetStringValue(Top(ds, 0x00100040, kLO), "F", 1); }},
    {"too few values", 0x00200037, DICOM_CONFORMANCE_FEW_VALUES | DICOM_CONFORMANCE_VM_DIVIDER,
     [](VDicomDS &ds) {
         // Image Orientation needs six values. Three are below the minimum and also no multiple of
         // six, hence two bits.
         const double v[] = {1, 0, 0};
         ds.SetDoubleValue(Top(ds, 0x00200037), v, 3);
     }},
    {"too many values", 0x00180050, DICOM_CONFORMANCE_MANY_VALUES,
     [](VDicomDS &ds) {
         // Slice Thickness takes one value.
         const double v[] = {1, 2};
         ds.SetDoubleValue(Top(ds, 0x00180050), v, 2);
     }},
};

TEST(ConformanceDS, EachRuleBrokenOnce) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        VDicomDS ds;
        MakeClean(ds);
        c.make(ds);
        Recorder r;
        EXPECT_EQ(ds.ConformanceDS(Record, &r), 0u);
        // A single finding also proves that the clean part of the set adds nothing.
        ASSERT_EQ(r.findings.size(), 1u);
        EXPECT_EQ(r.findings[0].tag, c.tag);
        EXPECT_EQ(r.findings[0].code, c.code);
    }
}

TEST(ConformanceDS, DividerOnly) {
    // A DS tag of VM 2-2n with three values breaks only the divider.
    const _DICOMTAG *entry = nullptr;
    // The tag is searched for in the dictionary by its rule. A mask of all ones means the entry
    // stands for one exact tag, so its code can be inserted as it is. Three values then satisfy
    // the minimum of 2 with no upper limit, but 3 is not a multiple of 2.
    for (_DICOMTAG *t = VDicomTag::GetFirst(); t; t = VDicomTag::GetNext(t))
        if (t->divider == 2 && t->maximumVM == DICOM_VM_UNLIMITED && t->minimumVM == 2 && t->vr == DICOM_VR_CODE('D', 'S') &&
            t->mask == 0xFFFFFFFFu) {
            entry = t;
            break;
        }
    ASSERT_NE(entry, nullptr);
    VDicomDS ds;
    MakeClean(ds);
    const double v[] = {1, 2, 3};
    ASSERT_TRUE(ds.SetDoubleValue(Top(ds, entry->code), v, 3));
    Recorder r;
    EXPECT_EQ(ds.ConformanceDS(Record, &r), 0u);
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].code, DICOM_CONFORMANCE_VM_DIVIDER);
}

TEST(ConformanceDS, UnknownClassReportedOnceWithTheFirstElement) {
    VDicomDS ds;
    // No SOP class is set. Both elements are valid in themselves, so the missing class is the only
    // thing to report, and the second element must not repeat it.
    ds.SetStringValue(Top(ds, 0x00100010), "Doe", 1);
    ds.SetStringValue(Top(ds, 0x00100020), "1", 1);
    Recorder r;
    EXPECT_EQ(ds.ConformanceDS(Record, &r), 0u);
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].tag, 0x00100010u);
    EXPECT_EQ(r.findings[0].code, DICOM_CONFORMANCE_UNKNOWN_CLASS);
}

TEST(ConformanceDS, PatientNameAsLO) {
    VDicomDS ds;
    MakeClean(ds);
    // The clean set already has a name as PN, so it is removed first and only the LO one remains.
    ds.DeleteElement(ds.FindFirstElement(nullptr, 0x00100010, 1));
    ds.SetStringValue(Top(ds, 0x00100010, kLO), "Doe", 1);
    Recorder r;
    ds.ConformanceDS(Record, &r);
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].code, DICOM_CONFORMANCE_OTHER_VR);
}

TEST(ConformanceDS, ZeroFromTheCallbackStopsAndTheTreeIsLocked) {
    VDicomDS ds;
    MakeClean(ds);
    // Two unknown tags would give two findings, so a count of one shows that the answer 0 ended
    // the check.
    Top(ds, 0x00091234, kLO);
    Top(ds, 0x00091236, kLO);
    Recorder r;
    r.answer = 0;
    r.ds = &ds;
    EXPECT_EQ(ds.ConformanceDS(Record, &r), 0u);
    EXPECT_EQ(r.findings.size(), 1u);
    // Deleting from inside the callback must fail, as the check is still walking the tree. The
    // element is therefore still found below.
    EXPECT_TRUE(r.deleteRefused);
    EXPECT_NE(ds.FindFirstElement(nullptr, 0x00091234, 1), nullptr);
    // The mark is cleared afterwards.
    EXPECT_NE(ds.DeleteElement(ds.FindFirstElement(nullptr, 0x00091234, 1)), nullptr);
    // Without a callback only the result tells.
    EXPECT_EQ(V_DicomConformanceDS(&ds, nullptr, nullptr), 0u);
}

TEST(ConformanceDS, ParsedValuesAreDropped) {
    VDicomDS ds;
    MakeClean(ds);
    _DICOMELEMENT *rows = ds.FindFirstElement(nullptr, 0x00280010, 1);
    // Reading the value fills the element's cache of parsed values, which the check later drops.
    // Pointers from such a read should not be kept across ConformanceDS.
    ASSERT_NE(ds.GetShortValue(rows, 0, 1), nullptr);
    ASSERT_NE(rows->values, nullptr);
    ds.ConformanceDS(nullptr, nullptr);
    EXPECT_EQ(rows->values, nullptr);
}

TEST(IsBadPixelData, NoPixelDataCountsAsBad) {
    VDicomDS ds;
    // Both counts start at 9 to show that they are set to zero even when there is no pixel data.
    uint32_t bad = 9, good = 9;
    EXPECT_NE(ds.IsBadPixelData(&bad, &good), 0u);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(good, 0u);
}

// ---- module check -----------------------------------------------------------

struct Missing {
    std::vector<std::pair<uint32_t, unsigned short>> top;
    std::vector<std::pair<uint32_t, unsigned short>> nested;
};

unsigned int RecordMissing(_DICOMELEMENT *parent, uint32_t tag, unsigned short code, const _DICOMIOD *entry,
                           void *user) {
    // The dictionary entry handed over must be the one for the reported tag.
    EXPECT_NE(entry, nullptr);
    if (entry) EXPECT_EQ(entry->code, tag);
    auto *m = static_cast<Missing *>(user);
    (parent ? m->nested : m->top).emplace_back(tag, code);
    // The check is never stopped here, so a run collects all of its findings.
    return 1;
}

bool Has(const std::vector<std::pair<uint32_t, unsigned short>> &list, uint32_t tag, unsigned short code) {
    for (const auto &p : list)
        if (p.first == tag && p.second == code) return true;
    return false;
}

TEST(ConformanceModulesDS, MissingAndEmptyAttributes) {
    VDicomDS ds;
    ds.InitDS(1, DICOM_DS_MANDATORY_ONLY);
    Missing m;
    // A fresh skeleton already fails, because its type 1 elements exist but hold no value.
    EXPECT_EQ(ds.ConformanceModulesDS(RecordMissing, &m), 0u);
    // The skeleton holds every required element, but type 1 ones are empty.
    EXPECT_TRUE(Has(m.top, 0x00080018, DICOM_CONFORMANCE_TYPE1_EMPTY));
    // Type 2 may be empty, so the valueless Patient's Name is accepted as long as it is present.
    EXPECT_FALSE(Has(m.top, 0x00100010, DICOM_CONFORMANCE_TYPE2_MISSING));
    ds.DeleteElement(ds.FindFirstElement(nullptr, 0x00100010, 1));
    ds.DeleteElement(ds.FindFirstElement(nullptr, 0x00080018, 1));
    // Results of the earlier run are cleared, or Has would find them again.
    m = Missing();
    ds.ConformanceModulesDS(RecordMissing, &m);
    EXPECT_TRUE(Has(m.top, 0x00100010, DICOM_CONFORMANCE_TYPE2_MISSING));
    EXPECT_TRUE(Has(m.top, 0x00080018, DICOM_CONFORMANCE_TYPE1_MISSING));
    // A user-optional module is checked once the set uses it.
    EXPECT_FALSE(Has(m.top, 0x00281050, DICOM_CONFORMANCE_TYPE1_MISSING));
    ds.SetStringValue(Top(ds, 0x00281051), "400", 1);  // VOI LUT: Window Width alone
    m = Missing();
    ds.ConformanceModulesDS(RecordMissing, &m);
    // Window Center is type 1C in the VOI LUT module: not required here.
    EXPECT_FALSE(Has(m.top, 0x00281050, DICOM_CONFORMANCE_TYPE1_MISSING));
    // Each attribute once, although several modules list some of them.
    for (size_t i = 0; i < m.top.size(); ++i)
        for (size_t j = i + 1; j < m.top.size(); ++j) EXPECT_NE(m.top[i].first, m.top[j].first);
}

TEST(ConformanceModulesDS, ItemsOfPresentSequencesAreChecked) {
    VDicomDS ds;
    ds.InitDS(2, 0);
    // Referenced Image Sequence items need Referenced SOP Class UID (type 1).
    _DICOMELEMENT *seq = ds.FindFirstElement(nullptr, 0x00081140, 1);
    ASSERT_NE(seq, nullptr);
    _DICOMELEMENT *item = ds.GetChildElement(seq, 1);
    // Removes the UID from within the item while the sequence stays, so the finding has a parent
    // and goes to the nested list.
    ds.DeleteElement(ds.FindFirstElement(ds.GetChildElement(item, 1), 0x00081150, 1));
    Missing m;
    ds.ConformanceModulesDS(RecordMissing, &m);
    EXPECT_TRUE(Has(m.nested, 0x00081150, DICOM_CONFORMANCE_TYPE1_MISSING));
}

TEST(ConformanceModulesDS, NoClassNothingToCheck) {
    VDicomDS ds;
    Top(ds, 0x00100010);
    // The user pointer may be null only because no finding is expected: RecordMissing would write
    // through it.
    EXPECT_EQ(V_DicomConformanceModulesDS(&ds, RecordMissing, nullptr), 1u);
}

}  // namespace
