// The context group dictionary and its default table. Every test leaves the
// dictionary empty, as the library's load leaves it: tests of this program
// share it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dictionary/tables/cid_table.h"
#include "vdicom/dictionary.h"

namespace {

using vdicom::detail::CidTableConcept;
using vdicom::detail::CidTableEntry;
using vdicom::detail::kCidTable;
using vdicom::detail::kCidTableSize;

// Exact, case-sensitive strcmp scan that returns a pointer into kCidTable, or null for an unknown
// identifier. It is stricter than V_DicomFindContextGroup, which trims and ignores letter case, so
// pass the identifier just as the table spells it.
const CidTableEntry *TableEntry(const char *identifier) {
    for (std::size_t i = 0; i < kCidTableSize; ++i)
        if (std::strcmp(kCidTable[i].identifier, identifier) == 0) return &kCidTable[i];
    return nullptr;
}

// Holds its own copies of the texts, so rows taken before an edit can still be compared after the
// group has changed. The local version and creator UID are left out and need checks of their own.
struct Row {
    std::string designator, version, value, meaning;
    bool operator==(const Row &) const = default;
};

// Building a std::string from a null pointer is undefined, so null becomes a visible marker. Both
// sides of a comparison pass versions through here: null matches null but differs from an empty
// text.
std::string Text(const char *text) { return text ? text : "(null)"; }

// Follows the library's own first/next links, so comparing two results checks the order of the
// concepts as well as their texts. A null group gives an empty vector, since the first concept of
// null is null.
std::vector<Row> Rows(_DICOMCONTEXTGROUP *group) {
    std::vector<Row> rows;
    for (_DICOMCODEDCONCEPT *c = V_DicomGetFirstCodedConcept(group); c; c = V_DicomGetNextCodedConcept(c))
        rows.push_back({Text(c->codingSchemeDesignator), Text(c->codingSchemeVersion), Text(c->codeValue),
                        Text(c->codeMeaning)});
    return rows;
}

// The concepts a load of the entry gives: its own, then its includes' in
// depth-first order.
void ExpectedRows(const CidTableEntry *entry, std::vector<Row> &rows) {
    // The concept array ends at an entry with a null designator. A group without concepts of its
    // own has that end mark at index 0.
    for (const CidTableConcept *c = entry->concepts; c->designator; ++c)
        rows.push_back({c->designator, Text(c->version), c->value, c->meaning});
    // Unused include slots are null and are skipped. The recursion ends because the includes form
    // no cycle, and TableEntry's result is used unchecked;
    // EveryIncludedGroupIsInTheTableAndNoneIncludesItself tests both conditions. A concept reached
    // along two branches is appended twice.
    for (const char *included : entry->includes)
        if (included) ExpectedRows(TableEntry(included), rows);
}

std::vector<Row> ExpectedRows(const char *identifier) {
    std::vector<Row> rows;
    ExpectedRows(TableEntry(identifier), rows);
    return rows;
}

// The braces zero the fields not set here. The memcmp checks below compare the whole struct, so a
// leftover value in an unset field would make equal dates differ.
_VALUEDATETIME Date(uint16_t year, uint16_t month, uint16_t day) {
    _VALUEDATETIME v{};
    v.year = year;
    v.month = month;
    v.day = day;
    return v;
}

// The dictionary is one shared state reached through free functions, not an object owned by the
// fixture. Each test therefore has to start and end with it empty, or its counts and "first group"
// checks would depend on which test ran before.
class ContextGroupTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so groups left by an earlier test are
    // reported as such and not as a puzzling wrong count later.
    void SetUp() override { ASSERT_EQ(V_DicomGetCountContextGroup(), 0u) << "nothing is loaded before a test"; }
    // gtest runs this even when an ASSERT ended the body early, so a failed test does not pass its
    // groups on to the next.
    void TearDown() override {
        V_DicomResetContextGroup();
        EXPECT_EQ(V_DicomGetCountContextGroup(), 0u);
    }

    // Uses EXPECT because the ASSERT macros return without a value and so need a void function.
    // After a failed load the caller gets whatever the find gives, which is null for a group that
    // is not there.
    _DICOMCONTEXTGROUP *Load(const char *identifier) {
        EXPECT_EQ(V_DicomLoadContextGroup(identifier), DICOM_RESULT_SUCCESS) << identifier;
        return V_DicomFindContextGroup(identifier);
    }
};

// ---- The default table ---------------------------------------------------

TEST_F(ContextGroupTest, TableHoldsTheGroupsInTheirFixedOrder) {
    ASSERT_EQ(kCidTableSize, 197u);
    EXPECT_STREQ(kCidTable[0].identifier, "CID 2");
    EXPECT_STREQ(kCidTable[kCidTableSize - 1].identifier, "CID 12141");
    std::set<std::string> seen;
    // Both start at 0, so if neither identifier were found the final check would compare 1 with 0
    // and fail.
    std::size_t index3000 = 0, index3001 = 0;
    for (std::size_t i = 0; i < kCidTableSize; ++i) {
        const CidTableEntry &e = kCidTable[i];
        // insert reports false in second when the text is already in the set, which is how a
        // duplicate identifier shows up.
        EXPECT_TRUE(seen.insert(e.identifier).second) << e.identifier;
        if (std::strcmp(e.identifier, "CID 3000") == 0) index3000 = i;
        if (std::strcmp(e.identifier, "CID 3001") == 0) index3001 = i;
        // Stored texts have no spaces at their ends and are never empty.
        for (const CidTableConcept *c = e.concepts; c->designator; ++c) {
            // The scheme version may be null in the table, hence the skip below; the loop
            // condition already rules out a null designator.
            for (const char *t : {c->designator, c->version, c->value, c->meaning}) {
                if (!t) continue;
                // Fatal on purpose: with an empty text, strlen(t) - 1 below would wrap around and
                // index far outside it.
                ASSERT_GT(std::strlen(t), 0u) << e.identifier;
                EXPECT_NE(t[0], ' ') << e.identifier << " " << t;
                EXPECT_NE(t[std::strlen(t) - 1], ' ') << e.identifier << " " << t;
            }
        }
    }
    // The table is not in numeric order here: CID 3001 stands directly before CID 3000.
    // LoadAllAfterOneKeepsItFirstAndAppendsTheRestInTableOrder relies on the same order.
    EXPECT_EQ(index3001 + 1, index3000);
}

TEST_F(ContextGroupTest, EveryIncludedGroupIsInTheTableAndNoneIncludesItself) {
    for (std::size_t i = 0; i < kCidTableSize; ++i) {
        // Walk the includes depth-first, remembering the path: a group met
        // again on its own path would be a cycle.
        struct Walk {
            // The path holds just the ancestors of the current group. On a cycle the ASSERT
            // returns from this call before pushing, so the recursion stops there.
            static void Visit(const CidTableEntry *e, std::vector<const CidTableEntry *> &path) {
                for (const CidTableEntry *p : path) ASSERT_NE(p, e) << "include cycle through " << e->identifier;
                path.push_back(e);
                for (const char *included : e->includes) {
                    if (!included) continue;
                    const CidTableEntry *child = TableEntry(included);
                    ASSERT_NE(child, nullptr) << e->identifier << " includes " << included;
                    Visit(child, path);
                }
                // Taking the group off again lets a sibling branch reach it without a false alarm:
                // two groups may include the same third one.
                path.pop_back();
            }
        };
        std::vector<const CidTableEntry *> path;
        Walk::Visit(&kCidTable[i], path);
    }
}

// The expected values are written out by hand, so a changed table row cannot agree with itself by
// accident. The loaded counts include nested groups: CID 30 has 10 concepts of its own and 23 from
// CID 29, which gives 33.
TEST_F(ContextGroupTest, TellingRowsOfTheTable) {
    struct Case {
        const char *identifier;
        const char *name;
        uint32_t extensible;
        uint16_t year, month, day;
        const char *designator, *version, *value, *meaning;  // first concept; null designator: none
        uint32_t loaded;                                     // concepts a load gives
    };
    const Case cases[] = {
        {"CID 2", "Anatomic Modifier", 1, 2002, 9, 4, "SNM3", nullptr, "G-A100", "Right", 45},
        {"CID 30", "DICOM Devices", 1, 2003, 1, 8, "DCM", nullptr, "ARCHIVE", "Archive", 33},
        {"CID 244", "Laterality", 0, 2003, 1, 8, "SRT", nullptr, "G-A100", "Right", 4},
        {"CID 3001", "ECG Leads", 1, 2002, 9, 4, "SCPECG", "1.3", "5.6.3-9-73",
         "Defibrillator lead: anterior-lateral", 86},
        {"CID 3014", "Coronary Artery Segments", 1, 2002, 9, 4, "BARI", "1992", "15",
         "1st Diagonal Coronary Artery", 39},
        {"CID 3003", "Hemodynamic Waveform Sources", 1, 2002, 9, 4, "SRT", "V1", "G-DB22",
         "Aortic pressure waveform", 25},
        // CID 6014 and CID 6017 flattened; the current edition has more single image findings.
        {"CID 6016", "Mammography Composite Feature", 1, 2002, 9, 4, nullptr, nullptr, nullptr, nullptr, 25},
        {"CID 82", "Units of Measurement", 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0},
        {"CID 5000", "Languages", 1, 2004, 1, 12, nullptr, nullptr, nullptr, nullptr, 0},
        {"CID 5001", "Countries", 1, 2004, 1, 12, nullptr, nullptr, nullptr, nullptr, 0},
        {"CID 6102", "Chest Finding or Feature Modifier", 1, 2003, 1, 8, nullptr, nullptr, nullptr, nullptr, 237},
        {"CID 6030", "Mammography Pathology Codes", 1, 2002, 9, 4, nullptr, nullptr, nullptr, nullptr, 150},
    };
    // Names are Windows-1252: the registered sign is the single byte 0xAE.
    EXPECT_STREQ(TableEntry("CID 6001")->name, "Overall Breast Composition from BI-RADS\xAE");
    // CID 7455 is not extensible and its version has a year but no month, so a month of 0 is valid
    // table data.
    EXPECT_EQ(TableEntry("CID 7455")->extensible, 0u);
    EXPECT_EQ(TableEntry("CID 7455")->month, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.identifier);
        const CidTableEntry *e = TableEntry(c.identifier);
        // Fatal because the lines below dereference the entry.
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, c.name);
        EXPECT_EQ(e->extensible, c.extensible);
        EXPECT_EQ(e->year, c.year);
        EXPECT_EQ(e->month, c.month);
        EXPECT_EQ(e->day, c.day);
        // Having no concepts of its own does not mean that a load gives none: CID 6102 yields 237
        // through its includes, while CID 82 yields 0.
        if (c.designator) {
            EXPECT_STREQ(e->concepts[0].designator, c.designator);
            EXPECT_STREQ(Text(e->concepts[0].version).c_str(), Text(c.version).c_str());
            EXPECT_STREQ(e->concepts[0].value, c.value);
            EXPECT_STREQ(e->concepts[0].meaning, c.meaning);
        } else {
            EXPECT_EQ(e->concepts[0].designator, nullptr) << "no concepts of its own";
        }
        // Counts by walking the table, not by loading, so the dictionary stays empty in this test.
        EXPECT_EQ(ExpectedRows(c.identifier).size(), c.loaded);
    }
}

// ---- Loading -------------------------------------------------------------

TEST_F(ContextGroupTest, LoadCreatesOneGroupOnceWithTheTableIdentifier) {
    // The second spelling checks that the argument is trimmed and matched without letter case,
    // while the stored identifier still takes the table's spelling.
    for (const char *argument : {"CID 2", "  cid 2  "}) {
        SCOPED_TRACE(argument);
        ASSERT_EQ(V_DicomLoadContextGroup(argument), DICOM_RESULT_SUCCESS);
        ASSERT_EQ(V_DicomGetCountContextGroup(), 1u);
        _DICOMCONTEXTGROUP *g = V_DicomGetFirstContextGroup();
        EXPECT_STREQ(g->identifier, "CID 2");
        EXPECT_STREQ(g->name, "Anatomic Modifier");
        EXPECT_EQ(g->extensible, 1u);
        EXPECT_EQ(V_DicomGetCountCodedConcept(g), 45u);
        _DICOMCODEDCONCEPT *first = V_DicomGetFirstCodedConcept(g);
        EXPECT_STREQ(first->codingSchemeDesignator, "SNM3");
        EXPECT_EQ(first->codingSchemeVersion, nullptr);
        EXPECT_STREQ(first->codeValue, "G-A100");
        EXPECT_STREQ(first->codeMeaning, "Right");
        EXPECT_EQ(first->localVersion, nullptr);
        EXPECT_EQ(first->extensionCreatorUID, nullptr);
        EXPECT_EQ(V_DicomGetCodedConceptGroup(first), g);
        // A second load of a loaded group changes nothing.
        EXPECT_EQ(V_DicomLoadContextGroup("CID 2"), DICOM_RESULT_SUCCESS);
        // Repeated loads must recognise the group under another spelling too. Otherwise there
        // would be a second group, or 90 concepts in place of 45.
        EXPECT_EQ(V_DicomLoadContextGroup(" Cid 2"), DICOM_RESULT_SUCCESS);
        EXPECT_EQ(V_DicomGetCountContextGroup(), 1u);
        EXPECT_EQ(V_DicomGetCountCodedConcept(g), 45u);
        // Empties the dictionary so that the next spelling creates the group itself and does not
        // merely find the one already loaded.
        V_DicomResetContextGroup();
    }
}

TEST_F(ContextGroupTest, LoadRefusesBlankAndUnknownIdentifiers) {
    // The last three lack the number, lack the "CID" prefix, or have two spaces inside. Trimming
    // works on the ends only, so "CID  2" is not taken for "CID 2".
    for (const char *argument : {"CID 9999", "   ", "", "CID", "2", "CID  2"}) {
        EXPECT_EQ(V_DicomLoadContextGroup(argument), DICOM_RESULT_BAD_PARAMETER) << "'" << argument << "'";
    }
    EXPECT_EQ(V_DicomGetCountContextGroup(), 0u);
}

TEST_F(ContextGroupTest, IncludedGroupsAreFlattenedDepthFirstWithoutGroupsOfTheirOwn) {
    _DICOMCONTEXTGROUP *devices = Load("CID 30");
    ASSERT_NE(devices, nullptr);
    std::vector<Row> rows = Rows(devices);
    ASSERT_EQ(rows.size(), 33u);
    EXPECT_EQ(rows[0], (Row{"DCM", "(null)", "ARCHIVE", "Archive"}));
    // Including CID 29 copies its concepts into CID 30 without creating a group for it, so it
    // cannot be found until it is loaded by name.
    EXPECT_EQ(V_DicomFindContextGroup("CID 29"), nullptr);
    EXPECT_EQ(V_DicomGetCountContextGroup(), 1u);

    _DICOMCONTEXTGROUP *modalities = Load("CID 29");
    std::vector<Row> included = Rows(modalities);
    ASSERT_EQ(included.size(), 23u);
    // Skips the 10 own concepts of CID 30; the remaining 33 - 10 = 23 must equal CID 29's rows in
    // the same order.
    EXPECT_EQ(std::vector<Row>(rows.begin() + 10, rows.end()), included) << "own 10 first, then CID 29's";

    struct Case {
        const char *identifier;
        std::size_t count;
    };
    for (const Case &c : {Case{"CID 6102", 237}, Case{"CID 6030", 150}, Case{"CID 3015", 42}}) {
        _DICOMCONTEXTGROUP *g = Load(c.identifier);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(V_DicomGetCountCodedConcept(g), c.count) << c.identifier;
        // Compares against the depth-first walk of the table, so a wrong order fails even when the
        // count is right.
        EXPECT_EQ(Rows(g), ExpectedRows(c.identifier)) << c.identifier;
    }
    // CID 30, CID 29 and the three groups of the loop: five loads, five groups, and none added for
    // their includes.
    EXPECT_EQ(V_DicomGetCountContextGroup(), 5u);
}

TEST_F(ContextGroupTest, GroupsWithoutConceptsLoadEmptyWithTheirVersion) {
    _DICOMCONTEXTGROUP *units = Load("CID 82");
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(V_DicomGetCountCodedConcept(units), 0u);
    EXPECT_EQ(V_DicomGetFirstCodedConcept(units), nullptr);
    // A version of all zeros is still a record of its own, not a null pointer, so a reader of a
    // table group must test the fields to see whether a date is given.
    ASSERT_NE(units->version, nullptr);
    _VALUEDATETIME zero{};
    EXPECT_EQ(std::memcmp(units->version, &zero, sizeof zero), 0);

    _DICOMCONTEXTGROUP *sex = Load("CID 7455");
    EXPECT_EQ(sex->extensible, 0u);
    // Month and day stay 0 as in the table; the load does not fill them in with 1.
    _VALUEDATETIME expected = Date(2003, 0, 0);
    EXPECT_EQ(std::memcmp(sex->version, &expected, sizeof expected), 0);
    EXPECT_EQ(V_DicomGetCountCodedConcept(Load("CID 5000")), 0u);
}

TEST_F(ContextGroupTest, LoadAllAfterOneKeepsItFirstAndAppendsTheRestInTableOrder) {
    // CID 2 is also the first table entry, so keeping it first still leaves the dictionary in
    // table order. The loop below can therefore compare position i with kCidTable[i]; another
    // group loaded first would break that match.
    _DICOMCONTEXTGROUP *anatomic = Load("CID 2");
    ASSERT_EQ(V_DicomLoadContextGroup(nullptr), DICOM_RESULT_SUCCESS);
    // Fatal, because the loop uses its running index on the table and more groups than entries
    // would read past the end.
    ASSERT_EQ(V_DicomGetCountContextGroup(), 197u);
    // Compares pointers: loading the rest must keep the existing record, since a caller may still
    // hold it.
    EXPECT_EQ(V_DicomGetFirstContextGroup(), anatomic);
    std::size_t i = 0;
    uint32_t concepts = 0;
    for (_DICOMCONTEXTGROUP *g = V_DicomGetFirstContextGroup(); g; g = V_DicomGetNextContextGroup(g), ++i) {
        ASSERT_STREQ(g->identifier, kCidTable[i].identifier);
        EXPECT_STREQ(g->name, kCidTable[i].name);
        _VALUEDATETIME expected = Date(kCidTable[i].year, kCidTable[i].month, kCidTable[i].day);
        EXPECT_EQ(std::memcmp(g->version, &expected, sizeof expected), 0) << g->identifier;
        concepts += V_DicomGetCountCodedConcept(g);
    }
    _DICOMCONTEXTGROUP *ecg = V_DicomFindContextGroup("CID 3001");
    EXPECT_EQ(V_DicomGetNextContextGroup(ecg), V_DicomFindContextGroup("CID 3000"));
    std::size_t expectedConcepts = 0;
    // Includes are expanded for each group, so a concept shared by several groups counts once in
    // each of them, as it does in the loaded dictionary.
    for (std::size_t k = 0; k < kCidTableSize; ++k) expectedConcepts += ExpectedRows(kCidTable[k].identifier).size();
    EXPECT_EQ(concepts, expectedConcepts);
    // Loading everything again adds nothing.
    EXPECT_EQ(V_DicomLoadContextGroup(nullptr), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(V_DicomGetCountContextGroup(), 197u);
}

// ---- Finding ---------------------------------------------------------------

TEST_F(ContextGroupTest, FindComparesTrimmedTextsWithoutLetterCase) {
    _DICOMCONTEXTGROUP *g = Load("CID 2");
    EXPECT_EQ(V_DicomFindContextGroup(" cid 2 "), g);
    EXPECT_EQ(V_DicomFindContextGroup("   "), nullptr);
    EXPECT_EQ(V_DicomFindContextGroup(nullptr), nullptr);
    // The whole text has to match; "CID 2" is a prefix of "CID 20" but not a hit.
    EXPECT_EQ(V_DicomFindContextGroup("CID 20"), nullptr);
    EXPECT_EQ(V_DicomFindIndexContextGroup(0), g);
    EXPECT_EQ(V_DicomFindIndexContextGroup(1), nullptr);

    _DICOMCODEDCONCEPT *right = V_DicomGetFirstCodedConcept(g);
    struct Case {
        const char *designator, *value;
        bool found;
    };
    // "99SDM" and "SNM3" count as the same scheme, in either letter case. "SRT" does not, although
    // CID 244 uses it with the same value G-A100. "G-A1000" guards against prefix matches, and
    // blank or null texts find nothing.
    const Case cases[] = {
        {"SNM3", "G-A100", true}, {"99sdm", "G-A100", true}, {" 99SDM ", " g-a100 ", true},
        {"snm3", "g-a100", true}, {"SRT", "G-A100", false},  {"SNM3", "G-A1000", false},
        {"", "G-A100", false},    {"SNM3", "  ", false},     {nullptr, "G-A100", false},
    };
    for (const Case &c : cases) {
        _DICOMCODEDCONCEPT *found = V_DicomFindCodedConcept(g, c.designator, c.value);
        EXPECT_EQ(found, c.found ? right : nullptr) << Text(c.designator) << " " << Text(c.value);
    }
    EXPECT_EQ(V_DicomFindCodedConcept(nullptr, "SNM3", "G-A100"), nullptr);
    EXPECT_EQ(V_DicomFindIndexCodedConcept(g, 0), right);
    // Indexes start at 0, so with 45 concepts 44 is the last one and 45 gives null.
    EXPECT_EQ(V_DicomFindIndexCodedConcept(g, 44), V_DicomGetLastCodedConcept(g));
    EXPECT_EQ(V_DicomFindIndexCodedConcept(g, 45), nullptr);
}

TEST_F(ContextGroupTest, NullArgumentsGiveNullOrZero) {
    // Nothing is loaded in this test, so these two calls have no argument to refuse and cover the
    // empty dictionary instead.
    EXPECT_EQ(V_DicomGetFirstContextGroup(), nullptr);
    EXPECT_EQ(V_DicomGetLastContextGroup(), nullptr);
    EXPECT_EQ(V_DicomGetNextContextGroup(nullptr), nullptr);
    EXPECT_EQ(V_DicomGetPrevContextGroup(nullptr), nullptr);
    EXPECT_EQ(V_DicomGetFirstCodedConcept(nullptr), nullptr);
    EXPECT_EQ(V_DicomGetLastCodedConcept(nullptr), nullptr);
    EXPECT_EQ(V_DicomGetNextCodedConcept(nullptr), nullptr);
    EXPECT_EQ(V_DicomGetPrevCodedConcept(nullptr), nullptr);
    EXPECT_EQ(V_DicomGetCodedConceptGroup(nullptr), nullptr);
    EXPECT_EQ(V_DicomGetCountCodedConcept(nullptr), 0u);
    EXPECT_EQ(V_DicomFindIndexCodedConcept(nullptr, 0), nullptr);
    EXPECT_EQ(V_DicomExistsContextGroup(nullptr), 0u);
    EXPECT_EQ(V_DicomSetCodedConceptCodeMeaning(nullptr, "x"), 0u);
    EXPECT_EQ(V_DicomDeleteContextGroup(nullptr), nullptr);
    EXPECT_EQ(V_DicomDeleteCodedConcept(nullptr), nullptr);
}

// ---- Editing -------------------------------------------------------------

TEST_F(ContextGroupTest, InsertGroupKeepsTrimmedCopiesAndRefusesBadArguments) {
    _VALUEDATETIME version = Date(2024, 5, 6);
    _DICOMCONTEXTGROUP *g = V_DicomInsertContextGroup("  LOCAL 1 ", " Local group ", 7, &version, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->identifier, "LOCAL 1");
    EXPECT_STREQ(g->name, "Local group");
    // The number is stored as given, not reduced to 0 or 1.
    EXPECT_EQ(g->extensible, 7u);
    // Compares addresses. Together with the changed year below it shows that the group does not
    // depend on the caller's variable after the insert.
    ASSERT_NE(g->version, &version);
    version.year = 1999;
    EXPECT_EQ(g->version->year, 2024) << "the version is a copy";

    // A group must have a version, unlike a concept, whose local version may be null.
    EXPECT_EQ(V_DicomInsertContextGroup("LOCAL 2", "No version", 1, nullptr, 0), nullptr);
    EXPECT_EQ(V_DicomInsertContextGroup("  ", "Blank identifier", 1, &version, 0), nullptr);
    EXPECT_EQ(V_DicomInsertContextGroup(nullptr, "Missing identifier", 1, &version, 0), nullptr);
    EXPECT_EQ(V_DicomInsertContextGroup("LOCAL 2", "   ", 1, &version, 0), nullptr);
    // Duplicates are matched without letter case, so "local 1" collides with "LOCAL 1" when the
    // flag is set.
    EXPECT_EQ(V_DicomInsertContextGroup("local 1", "Duplicate", 1, &version, DICOM_CONTEXT_NO_DUPLICATE), nullptr);
    EXPECT_EQ(V_DicomGetCountContextGroup(), 1u);
    // The flag value 2 leaves bit 0 clear, so the same identifier is accepted and the new group
    // goes to the end.
    _DICOMCONTEXTGROUP *twin = V_DicomInsertContextGroup("local 1", "Twin", 1, &version, 2);
    ASSERT_NE(twin, nullptr) << "only bit 0 refuses duplicates";
    EXPECT_EQ(V_DicomGetLastContextGroup(), twin);
    EXPECT_EQ(V_DicomGetPrevContextGroup(twin), g);
    EXPECT_EQ(V_DicomFindContextGroup("LOCAL 1"), g) << "the first of equal identifiers";
}

TEST_F(ContextGroupTest, InsertConceptChecksTextsAndDuplicates) {
    _DICOMCONTEXTGROUP *g = Load("CID 2");
    const uint32_t before = V_DicomGetCountCodedConcept(g);
    struct Case {
        const char *designator, *version, *value, *meaning, *creator;
    };
    // Each row has a single fault and the flags are 0, so a refusal can come from that text alone.
    // Scheme version and creator UID may be null but not blank; designator, value and meaning may
    // be neither.
    const Case refused[] = {
        {"DCM", "  ", "1", "One", nullptr},  // blank scheme version
        {"DCM", nullptr, "1", "One", "  "},  // blank creator UID
        {"  ", nullptr, "1", "One", nullptr},
        {nullptr, nullptr, "1", "One", nullptr},
        {"DCM", nullptr, "", "One", nullptr},
        {"DCM", nullptr, "1", nullptr, nullptr},
        {"DCM", nullptr, "1", " ", nullptr},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(V_DicomInsertCodedConcept(g, c.designator, c.version, c.value, c.meaning, nullptr, c.creator, 0),
                  nullptr);
        EXPECT_EQ(V_DicomGetCountCodedConcept(g), before);
    }
    EXPECT_EQ(V_DicomInsertCodedConcept(nullptr, "DCM", nullptr, "1", "One", nullptr, nullptr, 0), nullptr);

    // The duplicate check finds "99SDM" as "SNM3" and ignores the scheme version.
    EXPECT_EQ(V_DicomInsertCodedConcept(g, "99SDM", "3.4", "g-a100", "Right", nullptr, nullptr,
                                        DICOM_CONTEXT_NO_DUPLICATE),
              nullptr);
    EXPECT_EQ(V_DicomGetCountCodedConcept(g), before);
    // With flags 0 an exact duplicate is accepted and appended after the 45 loaded concepts.
    _DICOMCODEDCONCEPT *twin = V_DicomInsertCodedConcept(g, "SNM3", nullptr, "G-A100", "Right", nullptr, nullptr, 0);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(V_DicomGetLastCodedConcept(g), twin);
    EXPECT_EQ(V_DicomGetCountCodedConcept(g), before + 1);

    _VALUEDATETIME local = Date(2024, 1, 2);
    _DICOMCODEDCONCEPT *c =
        V_DicomInsertCodedConcept(g, " 99LOCAL ", " 1.0 ", " X1 ", " Extra ", &local, " 1.2.3 ", 0);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->codingSchemeDesignator, "99LOCAL");
    EXPECT_STREQ(c->codingSchemeVersion, "1.0");
    EXPECT_STREQ(c->codeValue, "X1");
    EXPECT_STREQ(c->codeMeaning, "Extra");
    EXPECT_STREQ(c->extensionCreatorUID, "1.2.3");
    ASSERT_NE(c->localVersion, nullptr);
    // The concept must hold a copy of the date, because the caller's variable goes out of scope on
    // its own terms.
    EXPECT_NE(c->localVersion, &local);
    EXPECT_EQ(c->localVersion->day, 2);
    EXPECT_EQ(V_DicomGetPrevCodedConcept(c), twin);
    EXPECT_EQ(V_DicomExistsCodedConcept(c), 1u);
    EXPECT_EQ(V_DicomExistsContextGroup(c), 1u) << "one test for any record of the dictionary";
    EXPECT_EQ(V_DicomExistsContextGroup(g), 1u);
    // A record on the stack was never inserted, so the existence test must answer 0 for its
    // address.
    _VALUEDATETIME notARecord{};
    EXPECT_EQ(V_DicomExistsCodedConcept(&notARecord), 0u);
    // A concept is not a group to insert under.
    EXPECT_EQ(V_DicomInsertCodedConcept(reinterpret_cast<_DICOMCONTEXTGROUP *>(c), "DCM", nullptr, "1", "One",
                                        nullptr, nullptr, 0),
              nullptr);
}

TEST_F(ContextGroupTest, SetCodeMeaningReplacesWithATrimmedCopy) {
    _DICOMCODEDCONCEPT *right = V_DicomGetFirstCodedConcept(Load("CID 244"));
    // A refused text returns 0 and leaves the old meaning in place, as the check on "Right" below
    // shows.
    EXPECT_EQ(V_DicomSetCodedConceptCodeMeaning(right, "   "), 0u);
    EXPECT_EQ(V_DicomSetCodedConceptCodeMeaning(right, nullptr), 0u);
    EXPECT_STREQ(right->codeMeaning, "Right");
    EXPECT_EQ(V_DicomSetCodedConceptCodeMeaning(right, "  Dexter "), 1u);
    EXPECT_STREQ(right->codeMeaning, "Dexter");
}

TEST_F(ContextGroupTest, DefaultRestoresTheTableConceptsAndKeepsTheGroup) {
    _DICOMCONTEXTGROUP *g = Load("CID 30");
    _DICOMCONTEXTGROUP *other = Load("CID 244");
    const std::vector<Row> table = Rows(g);
    // Keeps the pointer, not the text. Finding the same pointer after the restore shows that the
    // group's name was left alone and only its concepts were replaced.
    const char *name = g->name;
    // One change, one addition and one removal: 33 + 1 - 1 is still 33 concepts, so a check of the
    // count would miss the edits. Comparing the rows catches them.
    V_DicomSetCodedConceptCodeMeaning(V_DicomGetFirstCodedConcept(g), "Changed");
    V_DicomInsertCodedConcept(g, "DCM", nullptr, "EXTRA", "Extra", nullptr, nullptr, 0);
    V_DicomDeleteCodedConcept(V_DicomFindIndexCodedConcept(g, 3));
    // Edits a second group so that a restore of the first one can be shown to leave it alone.
    V_DicomSetCodedConceptCodeMeaning(V_DicomGetFirstCodedConcept(other), "Changed");
    ASSERT_NE(Rows(g), table);

    EXPECT_NE(V_DicomDefaultContextGroup(g), 0u);
    EXPECT_EQ(Rows(g), table);
    EXPECT_EQ(g->name, name);
    EXPECT_STREQ(V_DicomGetFirstCodedConcept(other)->codeMeaning, "Changed") << "only the group given";

    // Null restores every loaded group and adds none.
    EXPECT_NE(V_DicomDefaultContextGroup(nullptr), 0u);
    EXPECT_STREQ(V_DicomGetFirstCodedConcept(other)->codeMeaning, "Right");
    EXPECT_EQ(V_DicomGetCountContextGroup(), 2u);
}

TEST_F(ContextGroupTest, DefaultOfAnApplicationGroupChangesNothing) {
    _VALUEDATETIME version = Date(2024, 1, 1);
    // This identifier is not in the table, so there are no default concepts to restore the group
    // from.
    _DICOMCONTEXTGROUP *g = V_DicomInsertContextGroup("CID 99999", "Application group", 1, &version, 0);
    _DICOMCODEDCONCEPT *c = V_DicomInsertCodedConcept(g, "99APP", nullptr, "A", "Alpha", nullptr, nullptr, 0);
    // Nothing to restore still counts as success. Zero is kept for arguments that are no group, as
    // the last check of this test shows.
    EXPECT_NE(V_DicomDefaultContextGroup(g), 0u);
    EXPECT_EQ(V_DicomGetCountCodedConcept(g), 1u);
    // The same pointer, so the concept was kept and not deleted and created anew.
    EXPECT_EQ(V_DicomGetFirstCodedConcept(g), c);
    EXPECT_EQ(V_DicomDefaultContextGroup(reinterpret_cast<_DICOMCONTEXTGROUP *>(c)), 0u) << "not a group";
}

TEST_F(ContextGroupTest, DeleteReturnsANeighbourSoACallerCanDeleteWhileWalking) {
    _DICOMCONTEXTGROUP *only = Load("CID 244");
    _DICOMCODEDCONCEPT *first = V_DicomGetFirstCodedConcept(only);
    _DICOMCODEDCONCEPT *second = V_DicomGetNextCodedConcept(first);
    _DICOMCODEDCONCEPT *last = V_DicomGetLastCodedConcept(only);
    _DICOMCODEDCONCEPT *beforeLast = V_DicomGetPrevCodedConcept(last);
    // Deleting gives the next concept, or the previous one when the last is deleted. CID 244
    // starts with 4 concepts, so 2 remain.
    EXPECT_EQ(V_DicomDeleteCodedConcept(first), second);
    EXPECT_EQ(V_DicomDeleteCodedConcept(last), beforeLast);
    EXPECT_EQ(V_DicomGetCountCodedConcept(only), 2u);
    // The record's kind is checked, not just its presence: a group passed as a concept is refused
    // and stays in the dictionary.
    EXPECT_EQ(V_DicomDeleteCodedConcept(reinterpret_cast<_DICOMCODEDCONCEPT *>(only)), nullptr) << "not a concept";
    EXPECT_EQ(V_DicomGetCountContextGroup(), 1u);

    EXPECT_EQ(V_DicomDeleteContextGroup(only), nullptr) << "the only group";
    EXPECT_EQ(V_DicomGetCountContextGroup(), 0u);

    _DICOMCONTEXTGROUP *a = Load("CID 2");
    _DICOMCONTEXTGROUP *b = Load("CID 4");
    _DICOMCONTEXTGROUP *c = Load("CID 5");
    // With a, b and c in load order, deleting b gives its successor c. Then c is the last, so
    // deleting it gives its predecessor a. A loop that deletes to the end must therefore expect to
    // be handed an earlier record.
    EXPECT_EQ(V_DicomDeleteContextGroup(b), c);
    EXPECT_EQ(V_DicomDeleteContextGroup(c), a);
    EXPECT_EQ(V_DicomExistsContextGroup(a), 1u);
}

}  // namespace
