// The folder index over small files written through the public API: sync
// on open, C-FIND at every level of both models, retrieval order, and the
// identifier checks.
#include "qr/index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vdicom/dataset.h"

namespace {

using qr::KeyValue;
using qr::Level;
using qr::Model;
using qr::Query;

constexpr uint32_t kPatientName = DICOM_TAG(0x0010, 0x0010);
constexpr uint32_t kPatientID = DICOM_TAG(0x0010, 0x0020);
constexpr uint32_t kStudyDate = DICOM_TAG(0x0008, 0x0020);
constexpr uint32_t kStudyTime = DICOM_TAG(0x0008, 0x0030);
constexpr uint32_t kStudyUID = DICOM_TAG(0x0020, 0x000D);
constexpr uint32_t kSeriesUID = DICOM_TAG(0x0020, 0x000E);
constexpr uint32_t kSopUID = DICOM_TAG(0x0008, 0x0018);
constexpr uint32_t kSopClass = DICOM_TAG(0x0008, 0x0016);
constexpr uint32_t kModality = DICOM_TAG(0x0008, 0x0060);
constexpr uint32_t kInstanceNumber = DICOM_TAG(0x0020, 0x0013);
constexpr uint32_t kStudyDescription = DICOM_TAG(0x0008, 0x1030);
constexpr uint32_t kLevel = DICOM_TAG(0x0008, 0x0052);

constexpr const char *kCT = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char *kMR = "1.2.840.10008.5.1.4.1.1.4";

// Rows in Specs() fill these fields by position, so a field added or moved in the middle shifts
// the values of the rows. A row may stop early: ten values leave sopClass at kCT and description
// empty, which the character set test relies on.
struct Spec {
    std::string file, patientID, patientName, studyUID, studyDate, studyTime, seriesUID, modality, sopUID, number;
    std::string sopClass = kCT;
    std::string description;
};

// Inserts one element and pads its value to the even length DICOM asks for: UIDs with a NUL, other
// text with a space. "1.9.1" is stored as six bytes, "CT" as two. Empty text leaves a zero-length
// element, which is how a query asks for a value without matching on it. The ASSERTs return from
// Put only, not from the test that called it.
void Put(VDicomDS &ds, uint32_t tag, const std::string &text) {
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    std::string v = text;
    if (v.size() % 2) v += e->vr == DICOM_VR_CODE('U', 'I') ? '\0' : ' ';
    if (!v.empty()) {
        ASSERT_TRUE(ds.SetBinaryValue(e, v.data(), static_cast<uint32_t>(v.size())));
    }
}

// The fixture's folder: two patients, three studies, four series, seven
// instances, in subfolders, written out of order.
const std::vector<Spec> &Specs() {
    // Tests take rows by index (0, 3 and 5) and expect counts taken from this table, so a change
    // here reaches many of them. P1 has two studies, three series and five instances; P2 has one,
    // one and two. Instance number 10 is written before 9, so neither file order nor text order
    // gives the numeric order the queries expect.
    static const std::vector<Spec> specs = {
        {"a/1.dcm", "P1", "Doe^Jane", "1.9.1", "20200105", "101500", "1.9.1.1", "CT", "1.9.1.1.1", "1", kCT, ""},
        {"a/2.dcm", "P1", "Doe^Jane", "1.9.1", "20200105", "101500", "1.9.1.1", "CT", "1.9.1.1.2", "2", kCT, ""},
        {"a/3.dcm", "P1", "Doe^Jane", "1.9.1", "20200105", "101500", "1.9.1.2", "MR", "1.9.1.2.1", "1", kMR, ""},
        {"b/4.dcm", "P1", "Doe^Jane", "1.9.2", "20210310", "083000", "1.9.2.1", "CT", "1.9.2.1.10", "10", kCT, ""},
        {"b/5.dcm", "P1", "Doe^Jane", "1.9.2", "20210310", "083000", "1.9.2.1", "CT", "1.9.2.1.9", "9", kCT, ""},
        {"c/d/6.dcm", "P2", "O'Brien^Pat", "1.9.3", "20221201", "230000", "1.9.3.1", "US", "1.9.3.1.1", "1", kCT, ""},
        {"7.dcm", "P2", "O'Brien^Pat", "1.9.3", "20221201", "230000", "1.9.3.1", "US", "1.9.3.1.2", "2", kCT,
         "x'); DROP TABLE instances;--"},
    };
    return specs;
}

// Each test gets its own folder and an index that is not yet opened, so it can add, change or
// damage files before calling Open(). The folder is deleted in TearDown, before m_index is
// destroyed.
class IndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vdicom-qr-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        for (const Spec &s : Specs()) Write(s);
    }
    void TearDown() override {
        // The index database lies inside the folder and goes with it. Files written beside the
        // folder are not reached, so a test that makes one removes it itself.
        std::string cmd = "rm -rf '" + m_dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Writes the file for one row, replacing a file already at that path. Several tests call it
    // again after SetUp to change or add files.
    void Write(const Spec &s) {
        std::string path = m_dir + "/" + s.file;
        // Makes the parent folders one at a time: "c/d/6.dcm" gives "c", then "c/d". The search
        // starts past the slash that follows m_dir. The result of mkdir is ignored because the
        // folder often exists from an earlier row; a real failure shows up in SaveDS.
        for (size_t slash = path.find('/', m_dir.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        VDicomDS ds;
        Put(ds, kSopClass, s.sopClass);
        Put(ds, kSopUID, s.sopUID);
        Put(ds, kStudyDate, s.studyDate);
        Put(ds, kStudyTime, s.studyTime);
        Put(ds, kModality, s.modality);
        // Left out when empty, so the file lacks the element instead of holding it with no value.
        if (!s.description.empty()) Put(ds, kStudyDescription, s.description);
        Put(ds, kPatientName, s.patientName);
        Put(ds, kPatientID, s.patientID);
        Put(ds, kStudyUID, s.studyUID);
        Put(ds, kSeriesUID, s.seriesUID);
        // Every series gets the same Series Number, so that number cannot be what puts CT before
        // MR in the expected answers.
        Put(ds, DICOM_TAG(0x0020, 0x0011), "1");
        Put(ds, kInstanceNumber, s.number);
        // The meta information carries the transfer syntax that the Select test reads back.
        ASSERT_EQ(ds.SaveDS(path.c_str(), DICOM_DS_META_INFORMATION), DICOM_RESULT_SUCCESS) << path;
    }

    // Builds a query directly, without ParseIdentifier. Keys given with VR 0 get the VR from the
    // tag dictionary, which keeps the key lists in the tests short. characterSet keeps its default
    // unless the test sets it afterwards.
    static Query Q(Model model, Level level, std::vector<KeyValue> keys) {
        Query q;
        q.model = model;
        q.level = level;
        for (KeyValue &kv : keys) {
            if (!kv.vr) kv.vr = VrOf(kv.tag);
        }
        q.keys = std::move(keys);
        return q;
    }
    static unsigned short VrOf(uint32_t tag) {
        _DICOMTAG *t = VDicomTag::Find(tag);
        return t ? t->vr : 0;
    }
    // "<absent>" tells a key that is missing from the answer apart from one returned with an empty
    // value.
    static std::string ValueOf(const std::vector<KeyValue> &match, uint32_t tag) {
        for (const KeyValue &kv : match) {
            if (kv.tag == tag) return kv.value;
        }
        return "<absent>";
    }
    // The values of one key over every match, in answer order.
    std::vector<std::string> Find(const Query &q, uint32_t tag) {
        std::vector<std::vector<KeyValue>> matches;
        std::string error;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. After a failure the caller still compares whatever was filled in.
        EXPECT_EQ(m_index.Find(q, &matches, &error), 0) << error;
        std::vector<std::string> out;
        for (const auto &m : matches) out.push_back(ValueOf(m, tag));
        return out;
    }
    // Gives the SOP Instance UIDs in the order Select returned them, so a comparison checks both
    // the set and the order.
    std::vector<std::string> Select(const Query &q) {
        std::vector<qr::Instance> instances;
        std::string error;
        EXPECT_EQ(m_index.Select(q, &instances, &error), 0) << error;
        std::vector<std::string> out;
        for (const auto &i : instances) out.push_back(i.sopInstance);
        return out;
    }
    // Can be called more than once on the same index; a later call brings it up to date with the
    // folder, as OneRowPerInstanceTheNewerFileWins needs.
    void Open() {
        std::string error;
        ASSERT_TRUE(m_index.Open(m_dir, &error)) << error;
    }

    std::string m_dir;
    qr::Index m_index;
};

using V = std::vector<std::string>;

TEST_F(IndexTest, OpenIndexesEveryInstanceAndSkipsOtherFiles) {
    std::ofstream(m_dir + "/notes.txt") << "not DICOM";
    // Links are not followed: neither a loop nor a way out of the folder.
    ASSERT_EQ(symlink(m_dir.c_str(), (m_dir + "/a/loop").c_str()), 0);
    Spec outside = Specs()[0];
    // For a folder /tmp/vdicom-qr-abc123 the file becomes /tmp/vdicom-qr-abc123-outside.dcm:
    // beside the folder, under a name taken from its random part. Its own SOP Instance UID would
    // add an eighth instance if link.dcm were followed.
    outside.file = "../" + m_dir.substr(m_dir.rfind('/') + 1) + "-outside.dcm";
    outside.sopUID = "1.9.99";
    Write(outside);
    const std::string outsidePath = m_dir + "/" + outside.file;
    ASSERT_EQ(symlink(outsidePath.c_str(), (m_dir + "/link.dcm").c_str()), 0);
    Open();
    // Only after Open(), so that the link has a valid target while the folder is read. TearDown
    // would not remove this file.
    std::remove(outsidePath.c_str());
    EXPECT_EQ(m_index.instanceCount(), Specs().size());
    // The one skipped file is notes.txt. The two links are not counted, nor is the index's own
    // database.
    EXPECT_EQ(m_index.skipped(), 1u);
    EXPECT_EQ(m_index.folder(), m_dir);
    struct stat st;
    EXPECT_EQ(stat((m_dir + "/.vdicom-index.sqlite").c_str(), &st), 0);
}

TEST_F(IndexTest, FindAtEachLevelOfThePatientRootModel) {
    Open();
    // An empty value matches everything and asks for the value back. There is one answer per
    // patient, not one per instance, although P1 has five.
    EXPECT_EQ(Find(Q(Model::PatientRoot, Level::Patient, {{kPatientName, 0, ""}}), kPatientName),
              (V{"Doe^Jane", "O'Brien^Pat"}));
    // Names match without regard to case, and the quote in the key is plain text.
    EXPECT_EQ(Find(Q(Model::PatientRoot, Level::Patient, {{kPatientName, 0, "o'b*"}}), kPatientID), (V{"P2"}));
    // A range open at the end: 20210310 is inside it and 20200105 is not.
    EXPECT_EQ(
        Find(Q(Model::PatientRoot, Level::Study, {{kPatientID, 0, "P1"}, {kStudyDate, 0, "20210101-"}}), kStudyUID),
        (V{"1.9.2"}));
    // The keys above the series level pick one study by exact value; "M?" then takes MR and leaves
    // CT.
    EXPECT_EQ(Find(Q(Model::PatientRoot, Level::Series,
                     {{kPatientID, 0, "P1"}, {kStudyUID, 0, "1.9.1"}, {kModality, 0, "M?"}}),
                   kSeriesUID),
              (V{"1.9.1.2"}));
    // Instance numbers sort as numbers. As text "10" would come before "9", and the file with 10
    // was also written first.
    EXPECT_EQ(Find(Q(Model::PatientRoot, Level::Image,
                     {{kPatientID, 0, "P1"},
                      {kStudyUID, 0, "1.9.2"},
                      {kSeriesUID, 0, "1.9.2.1"},
                      {kSopUID, 0, ""},
                      {kInstanceNumber, 0, ""}}),
                   kInstanceNumber),
              (V{"9", "10"}));
}

TEST_F(IndexTest, FindAtEachLevelOfTheStudyRootModel) {
    Open();
    // Patient keys are matched at the study level of the study root.
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Study, {{kPatientName, 0, "DOE*"}, {kStudyTime, 0, "10-"}}), kStudyUID),
              (V{"1.9.1"}));
    // A list of UIDs matches any of its values. The answers come in the index's order, not in the
    // order of the list.
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Study, {{kStudyUID, 0, "1.9.3\\1.9.1"}}), kStudyUID),
              (V{"1.9.1", "1.9.3"}));
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Series, {{kStudyUID, 0, "1.9.1"}, {kModality, 0, ""}}), kModality),
              (V{"CT", "MR"}));
    // 1.9.9 belongs to no instance; an unknown UID in the list adds nothing and is no error.
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Image,
                     {{kStudyUID, 0, "1.9.1"}, {kSeriesUID, 0, "1.9.1.1"}, {kSopUID, 0, "1.9.1.1.2\\1.9.9"}}),
                   kSopUID),
              (V{"1.9.1.1.2"}));
    // No match is a success with an empty answer: Find still has to return 0.
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Study, {{kStudyDate, 0, "19990101-19991231"}}), kStudyUID), V{});
}

TEST_F(IndexTest, AnswersHoldTheKeysAskedAndTheUniqueKeys) {
    Open();
    std::vector<std::vector<KeyValue>> matches;
    std::string error;
    // Modality is a series key: returned empty at the study level, not matched.
    Query q = Q(Model::PatientRoot, Level::Study, {{kPatientID, 0, "P2"}, {kModality, 0, "CT"}, {kStudyDate, 0, ""}});
    ASSERT_EQ(m_index.Find(q, &matches, &error), 0) << error;
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(ValueOf(matches[0], kModality), "");
    EXPECT_EQ(ValueOf(matches[0], kStudyDate), "20221201");
    // The study UID was not asked for, but comes back because it is the unique key of the query
    // level. The patient name is neither asked nor unique, so it stays out.
    EXPECT_EQ(ValueOf(matches[0], kStudyUID), "1.9.3");
    EXPECT_EQ(ValueOf(matches[0], kPatientID), "P2");
    EXPECT_EQ(ValueOf(matches[0], kPatientName), "<absent>");

    VDicomDS out;
    ASSERT_TRUE(qr::BuildIdentifier(q, matches[0], &out));
    std::vector<uint32_t> tags;
    for (_DICOMELEMENT *e = out.GetFirstElement(nullptr, 1, 1); e; e = out.GetNextElement(e, 1, 1))
        tags.push_back(e->tag);
    // Elements come out in ascending tag order, whatever the order of the keys. The level element
    // is in neither the keys nor the match; BuildIdentifier adds it from the query.
    EXPECT_EQ(tags, (std::vector<uint32_t>{kStudyDate, kLevel, kModality, kPatientID, kStudyUID}));
    _DICOMELEMENT *level = out.FindFirstElement(nullptr, kLevel, 1);
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(out.GetStringValue(level, 0, 1), "STUDY");
    _DICOMELEMENT *date = out.FindFirstElement(nullptr, kStudyDate, 1);
    ASSERT_NE(date, nullptr);
    std::string text(date->length, '\0');
    ASSERT_TRUE(out.GetBinaryValue(date, &text[0], date->length));
    EXPECT_EQ(text, "20221201");
    // A key without a value is still sent, with length zero, so the peer sees that it was asked.
    EXPECT_EQ(out.FindFirstElement(nullptr, kModality, 1)->length, 0u);

    // Numbers go back through their text form; a repeated key is answered once.
    VDicomDS numbers;
    // The match is made by hand here, so the query only has to supply the level.
    Query series = Q(Model::StudyRoot, Level::Series, {});
    ASSERT_TRUE(qr::BuildIdentifier(series,
                                    {{DICOM_TAG(0x0028, 0x0010), DICOM_VR_CODE('U', 'S'), "512"},
                                     {kSeriesUID, DICOM_VR_CODE('U', 'I'), "1.9.1.1"},
                                     {kSeriesUID, DICOM_VR_CODE('U', 'I'), "1.9.1.1"}},
                                    &numbers));
    _DICOMELEMENT *rows = numbers.FindFirstElement(nullptr, DICOM_TAG(0x0028, 0x0010), 1);
    ASSERT_NE(rows, nullptr);
    ASSERT_NE(numbers.GetShortValue(rows, 0, 1), nullptr);
    EXPECT_EQ(*numbers.GetShortValue(rows, 0, 1), 512);
    _DICOMELEMENT *uid = numbers.FindFirstElement(nullptr, kSeriesUID, 1);
    ASSERT_NE(uid, nullptr);
    EXPECT_EQ(uid->length, 8u);  // "1.9.1.1" and its NUL pad
}

TEST_F(IndexTest, ComputedKeys) {
    Open();
    // None of these elements is written by Write(), so their values can only come from counting
    // and collecting over the rows of the index.
    const uint32_t patientStudies = DICOM_TAG(0x0020, 0x1200), patientSeries = DICOM_TAG(0x0020, 0x1202),
                   patientInstances = DICOM_TAG(0x0020, 0x1204), studySeries = DICOM_TAG(0x0020, 0x1206),
                   studyInstances = DICOM_TAG(0x0020, 0x1208), seriesInstances = DICOM_TAG(0x0020, 0x1209),
                   modalities = DICOM_TAG(0x0008, 0x0061), classes = DICOM_TAG(0x0008, 0x0062);
    Query patients = Q(Model::PatientRoot, Level::Patient,
                       {{patientStudies, 0, ""}, {patientSeries, 0, ""}, {patientInstances, 0, ""}});
    EXPECT_EQ(Find(patients, patientStudies), (V{"2", "1"}));
    EXPECT_EQ(Find(patients, patientSeries), (V{"3", "1"}));
    EXPECT_EQ(Find(patients, patientInstances), (V{"5", "2"}));
    // Matched as numbers.
    patients.keys[0].value = "2";
    EXPECT_EQ(Find(patients, kPatientID), (V{"P1"}));

    Query studies = Q(Model::StudyRoot, Level::Study,
                      {{studySeries, 0, ""},
                       {studyInstances, 0, ""},
                       {modalities, 0, ""},
                       {classes, 0, ""},
                       {patientStudies, 0, ""}});
    EXPECT_EQ(Find(studies, studySeries), (V{"2", "1", "1"}));
    EXPECT_EQ(Find(studies, studyInstances), (V{"3", "2", "2"}));
    // Each value appears once per study: 1.9.1 has two CT instances and one MR, and answers CT\MR.
    EXPECT_EQ(Find(studies, modalities), (V{"CT\\MR", "CT", "US"}));
    EXPECT_EQ(Find(studies, classes), (V{std::string(kCT) + "\\" + kMR, kCT, kCT}));
    // At the study level this counts the studies of the patient who owns the study, so both
    // studies of P1 answer 2.
    EXPECT_EQ(Find(studies, patientStudies), (V{"2", "2", "1"}));
    // Matched as lists of code strings: any value asked, any value held.
    studies.keys[2].value = "MR\\US";
    EXPECT_EQ(Find(studies, kStudyUID), (V{"1.9.1", "1.9.3"}));

    Query series = Q(Model::StudyRoot, Level::Series, {{kStudyUID, 0, "1.9.1"}, {seriesInstances, 0, ""}});
    EXPECT_EQ(Find(series, seriesInstances), (V{"2", "1"}));
}

TEST_F(IndexTest, SelectReturnsInstancesInStudySeriesNumberOrder) {
    Open();
    // Select returns every instance below the matched patient: by study, then series, then
    // instance number, so ...2.1.9 comes before ...2.1.10.
    EXPECT_EQ(Select(Q(Model::PatientRoot, Level::Patient, {{kPatientID, 0, "P1"}})),
              (V{"1.9.1.1.1", "1.9.1.1.2", "1.9.1.2.1", "1.9.2.1.9", "1.9.2.1.10"}));
    EXPECT_EQ(Select(Q(Model::StudyRoot, Level::Series, {{kStudyUID, 0, "1.9.3"}, {kSeriesUID, 0, "1.9.3.1"}})),
              (V{"1.9.3.1.1", "1.9.3.1.2"}));
    std::vector<qr::Instance> instances;
    std::string error;
    ASSERT_EQ(m_index.Select(Q(Model::StudyRoot, Level::Image,
                               {{kStudyUID, 0, "1.9.3"}, {kSeriesUID, 0, "1.9.3.1"}, {kSopUID, 0, "1.9.3.1.1"}}),
                             &instances, &error),
              0);
    ASSERT_EQ(instances.size(), 1u);
    // The path is the full one, including the folder and its subfolders, so it can be opened as it
    // stands.
    EXPECT_EQ(instances[0].path, m_dir + "/c/d/6.dcm");
    EXPECT_EQ(instances[0].sopClass, kCT);
    // Explicit VR Little Endian, as SaveDS wrote it into the meta information.
    EXPECT_EQ(instances[0].transferSyntax, "1.2.840.10008.1.2.1");
}

// Values with quotes go through bound parameters: stored and found as
// they are, and the table survives.
TEST_F(IndexTest, QuotedValuesAreStoredAndFound) {
    Open();
    // Only one of the two files of study 1.9.3 has this description, yet the study is found, and
    // once.
    EXPECT_EQ(
        Find(Q(Model::StudyRoot, Level::Study, {{kStudyDescription, 0, "x'); DROP TABLE instances;--"}}), kStudyUID),
        (V{"1.9.3"}));
    EXPECT_EQ(Find(Q(Model::PatientRoot, Level::Patient, {{kPatientName, 0, "O'Brien^Pat"}}), kPatientID), (V{"P2"}));
    // A second index on the same folder, while m_index still has it open, counts the rows that are
    // stored.
    qr::Index again;
    std::string error;
    ASSERT_TRUE(again.Open(m_dir, &error)) << error;
    EXPECT_EQ(again.instanceCount(), Specs().size());
}

TEST_F(IndexTest, OpenFollowsChangedRemovedAndAddedFiles) {
    Open();
    // Same path and same SOP Instance UID, but another patient. The longer name also changes the
    // size of the file.
    Spec changed = Specs()[0];
    changed.patientName = "Roe^Richard";
    changed.patientID = "P3";
    Write(changed);
    ASSERT_EQ(std::remove((m_dir + "/7.dcm").c_str()), 0);
    Spec added = Specs()[5];
    added.file = "new/8.dcm";
    added.sopUID = "1.9.3.1.3";
    added.number = "3";
    Write(added);

    qr::Index reopened;
    std::string error;
    ASSERT_TRUE(reopened.Open(m_dir, &error)) << error;
    // One file went and one came, so the count stays at seven and proves little by itself; the
    // checks below tell whether the right rows changed.
    EXPECT_EQ(reopened.instanceCount(), Specs().size());
    std::vector<std::vector<KeyValue>> matches;
    ASSERT_EQ(reopened.Find(Q(Model::PatientRoot, Level::Patient, {{kPatientName, 0, ""}}), &matches, &error), 0);
    std::set<std::string> names;
    for (const auto &m : matches) names.insert(ValueOf(m, kPatientName));
    // Doe^Jane stays because her other files were not touched. A set is used since the order is
    // not the point here.
    EXPECT_EQ(names, (std::set<std::string>{"Doe^Jane", "O'Brien^Pat", "Roe^Richard"}));
    std::vector<qr::Instance> instances;
    ASSERT_EQ(reopened.Select(Q(Model::StudyRoot, Level::Study, {{kStudyUID, 0, "1.9.3"}}), &instances, &error), 0);
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0].sopInstance, "1.9.3.1.1");
    // The removed file had number 2, so what remains is number 1 from c/d/6.dcm, then number 3
    // from the new file.
    EXPECT_EQ(instances[1].path, m_dir + "/new/8.dcm");
}

TEST_F(IndexTest, IndexOfAnotherSchemaVersionIsRebuilt) {
    Open();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir + "/.vdicom-index.sqlite").c_str(), &db), SQLITE_OK);
    // The rows are deleted along with the version change, so the full count below can only come
    // from reading the files again.
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM instances; PRAGMA user_version = 99;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    qr::Index reopened;
    std::string error;
    ASSERT_TRUE(reopened.Open(m_dir, &error)) << error;
    EXPECT_EQ(reopened.instanceCount(), Specs().size());
}

TEST_F(IndexTest, GarbageIndexIsRebuilt) {
    std::ofstream(m_dir + "/.vdicom-index.sqlite") << std::string(4096, 'x');
    // SQLite takes a file of this name for the rollback journal of the database, so a rebuild has
    // to cope with both leftovers.
    std::ofstream(m_dir + "/.vdicom-index.sqlite-journal") << "junk";
    Open();
    EXPECT_EQ(m_index.instanceCount(), Specs().size());
    // Neither the damaged database nor its journal counts as a skipped file.
    EXPECT_EQ(m_index.skipped(), 0u);
    EXPECT_EQ(Find(Q(Model::PatientRoot, Level::Patient, {{kPatientID, 0, "P2"}}), kPatientID), (V{"P2"}));
}

TEST_F(IndexTest, AddStoresANewInstanceAndReplacesAStoredOne) {
    Open();
    Spec fresh = Specs()[3];
    fresh.file = "in/9.dcm";
    fresh.sopUID = "1.9.2.1.11";
    fresh.number = "11";
    Write(fresh);
    std::string error;
    // Add reads a file that is already in the folder; it does not copy or move anything in. The
    // new row is visible at once, without another Open().
    ASSERT_TRUE(m_index.Add(m_dir + "/in/9.dcm", &error)) << error;
    EXPECT_EQ(m_index.instanceCount(), Specs().size() + 1);
    // The new instance takes its place by number, after 10.
    EXPECT_EQ(Select(Q(Model::StudyRoot, Level::Series, {{kStudyUID, 0, "1.9.2"}, {kSeriesUID, 0, "1.9.2.1"}})),
              (V{"1.9.2.1.9", "1.9.2.1.10", "1.9.2.1.11"}));

    // The same instance stored again under another name replaces the row.
    Spec again = fresh;
    again.file = "in/9-again.dcm";
    again.description = "second copy";
    Write(again);
    ASSERT_TRUE(m_index.Add(m_dir + "/in/9-again.dcm", &error)) << error;
    EXPECT_EQ(m_index.instanceCount(), Specs().size() + 1);
    std::vector<qr::Instance> instances;
    ASSERT_EQ(m_index.Select(Q(Model::StudyRoot, Level::Image,
                               {{kStudyUID, 0, "1.9.2"}, {kSeriesUID, 0, "1.9.2.1"}, {kSopUID, 0, "1.9.2.1.11"}}),
                             &instances, &error),
              0);
    ASSERT_EQ(instances.size(), 1u);
    // The row now points to the file added last, while in/9.dcm is still on disk.
    EXPECT_EQ(instances[0].path, m_dir + "/in/9-again.dcm");

    // Refused with false: a path outside the folder and, below, a file inside it that holds no
    // DICOM.
    EXPECT_FALSE(m_index.Add("/etc/hostname", &error));
    std::ofstream(m_dir + "/in/bad.dcm") << "no";
    EXPECT_FALSE(m_index.Add(m_dir + "/in/bad.dcm", &error));
}

// ParseIdentifier over identifiers built as a peer would send them.
struct IdentifierCase {
    // Printed when a case fails, since all cases run in one loop.
    const char *name;
    Model model;
    std::vector<std::pair<uint32_t, std::string>> elements;
    // 0 where the identifier is to be accepted, otherwise the status ParseIdentifier has to
    // return.
    unsigned short status;
};

// The level has to be present, known and part of the model, and each unique key above it has to
// hold one plain value. An IMAGE query in the patient root therefore needs patient, study and
// series. At the query level itself a list is allowed: the same two study UIDs fail for SERIES and
// pass for STUDY.
TEST(ParseIdentifier, ChecksLevelAndHigherUniqueKeys) {
    const IdentifierCase cases[] = {
        {"study root study", Model::StudyRoot, {{kLevel, "STUDY"}, {kPatientName, "D*"}}, 0},
        {"no level", Model::StudyRoot, {{kPatientName, "D*"}}, qr::kStatusIdentifierDoesNotMatch},
        {"unknown level", Model::StudyRoot, {{kLevel, "FRAME"}}, qr::kStatusIdentifierDoesNotMatch},
        {"patient level in study root", Model::StudyRoot, {{kLevel, "PATIENT"}}, qr::kStatusIdentifierDoesNotMatch},
        {"patient root image, higher keys missing",
         Model::PatientRoot,
         {{kLevel, "IMAGE"}, {kSopUID, ""}},
         qr::kStatusIdentifierDoesNotMatch},
        {"patient root image",
         Model::PatientRoot,
         {{kLevel, "IMAGE"}, {kPatientID, "P1"}, {kStudyUID, "1.9.1"}, {kSeriesUID, "1.9.1.1"}, {kSopUID, ""}},
         0},
        {"list in a higher unique key",
         Model::StudyRoot,
         {{kLevel, "SERIES"}, {kStudyUID, "1.9.1\\1.9.2"}},
         qr::kStatusIdentifierDoesNotMatch},
        {"wild card in a higher unique key",
         Model::PatientRoot,
         {{kLevel, "STUDY"}, {kPatientID, "P*"}},
         qr::kStatusIdentifierDoesNotMatch},
        {"list at the query level", Model::StudyRoot, {{kLevel, "STUDY"}, {kStudyUID, "1.9.1\\1.9.2"}}, 0},
    };
    for (const IdentifierCase &c : cases) {
        VDicomDS ds;
        for (const auto &e : c.elements) Put(ds, e.first, e.second);
        Query q;
        std::string error;
        EXPECT_EQ(qr::ParseIdentifier(ds, c.model, &q, &error), c.status) << c.name << ": " << error;
        // Each refusal also has to explain itself in the error text.
        if (c.status) {
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

TEST(ParseIdentifier, ReadsKeysLevelAndCharacterSet) {
    VDicomDS ds;
    Put(ds, DICOM_TAG(0x0008, 0x0005), "ISO_IR 100");
    Put(ds, kLevel, "SERIES");
    Put(ds, kStudyUID, "1.9.1");
    Put(ds, kModality, "CT");
    Put(ds, DICOM_TAG(0x0020, 0x1209), "");
    // This element holds a binary number, so Put(), which stores text, cannot fill it.
    // ParseIdentifier turns it into the text "512".
    _DICOMELEMENT *rows = ds.InsertElement(nullptr, 0, DICOM_TAG(0x0028, 0x0010), 0, 0, 0);
    const short value = 512;
    ASSERT_TRUE(ds.SetShortValue(rows, &value, 1));
    Query q;
    std::string error;
    ASSERT_EQ(qr::ParseIdentifier(ds, Model::StudyRoot, &q, &error), 0) << error;
    EXPECT_EQ(q.level, Level::Series);
    EXPECT_EQ(q.characterSet, "ISO_IR 100");
    // Six elements give four keys: the character set and the level go into fields of their own.
    // Keys follow tag order, so the modality comes first although the study UID was inserted
    // before it, and the rows element comes last.
    ASSERT_EQ(q.keys.size(), 4u);
    EXPECT_EQ(q.keys[0].tag, kModality);
    EXPECT_EQ(q.keys[0].value, "CT");
    EXPECT_EQ(q.keys[0].vr, DICOM_VR_CODE('C', 'S'));
    EXPECT_EQ(q.keys[3].value, "512");
}

}  // namespace

namespace {

// Two files of one SOP Instance UID: one row, the newer file's; the other
// is noted, left out, and taken again when the kept one goes.
TEST_F(IndexTest, OneRowPerInstanceTheNewerFileWins) {
    Spec older = Specs()[0];
    older.file = "dup/old.dcm";
    older.description = "older";
    Spec newer = older;
    newer.file = "dup/new.dcm";
    newer.description = "newer";
    Write(newer);
    // Written last, so by write time alone this would be the newer file; the time set below
    // reverses that.
    Write(older);
    // new.dcm sorts first and is read first; old.dcm is the one written last.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    // Sets both access and modification time to a moment far in the past, so the result does not
    // depend on how finely the file system keeps time.
    ASSERT_EQ(utimensat(AT_FDCWD, (m_dir + "/dup/old.dcm").c_str(), past, 0), 0);
    // This file has the same SOP Instance UID and would be a third candidate. With it gone the two
    // files in dup make one row, and the total is seven again.
    std::remove((m_dir + "/a/1.dcm").c_str());
    Open();
    EXPECT_EQ(m_index.instanceCount(), Specs().size());
    std::vector<std::string> notes = m_index.TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("dup/old.dcm"), std::string::npos) << notes[0];
    // TakeNotes hands the notes over and empties the list, so each one is reported once.
    EXPECT_TRUE(m_index.TakeNotes().empty());
    // Paths relative to the folder of the files Select gives for the instance both files share;
    // more than one entry would mean more than one row.
    auto paths = [this] {
        std::vector<qr::Instance> instances;
        std::string error;
        EXPECT_EQ(m_index.Select(Q(Model::StudyRoot, Level::Image,
                                   {{kStudyUID, 0, "1.9.1"}, {kSeriesUID, 0, "1.9.1.1"}, {kSopUID, 0, "1.9.1.1.1"}}),
                                 &instances, &error),
                  0);
        std::vector<std::string> out;
        for (const auto &i : instances) out.push_back(i.path.substr(m_dir.size() + 1));
        return out;
    };
    EXPECT_EQ(paths(), (V{"dup/new.dcm"}));
    // Opened again: nothing changed, nothing read, nothing noted.
    Open();
    EXPECT_TRUE(m_index.TakeNotes().empty());
    EXPECT_EQ(paths(), (V{"dup/new.dcm"}));
    // The kept file goes: the other one takes its place.
    std::remove((m_dir + "/dup/new.dcm").c_str());
    // The older file had no row until now, so this sync has to find it again although the file
    // itself has not changed.
    Open();
    EXPECT_EQ(paths(), (V{"dup/old.dcm"}));
    EXPECT_EQ(m_index.instanceCount(), Specs().size());
}

// Keys that narrow the query in SQL and keys that cannot, together: the
// answers are those of the exact matching over every row.
TEST_F(IndexTest, NarrowedQueriesAnswerAsTheWholeIndexWould) {
    Open();
    const uint32_t kStudyInstances = DICOM_TAG(0x0020, 0x1208);
    const uint32_t kPatientStudies = DICOM_TAG(0x0020, 0x1200);
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Study, {{kPatientID, 0, "P1"}, {kStudyInstances, 0, ""}}),
                   kStudyInstances),
              (V{"3", "2"}));
    // The date range leaves out 1.9.1, yet 1.9.2 still answers 2: the patient's studies are
    // counted over the whole index, not over the rows that passed the range.
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Study, {{kStudyDate, 0, "20210101-"}, {kPatientStudies, 0, ""}}),
                   kPatientStudies),
              (V{"2", "1"}));
    // The pattern starts with a wild card and differs in case from the stored name. The time
    // bounds give only hours: 083000 falls between them, 101500 does not.
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Study, {{kPatientName, 0, "*jane"}, {kStudyTime, 0, "08-09"}}),
                   kStudyUID),
              (V{"1.9.2"}));
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Series, {{kStudyUID, 0, "1.9.1"}, {kModality, 0, "MR\\US"}}),
                   kSeriesUID),
              (V{"1.9.1.2"}));
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Study, {{kPatientName, 0, "Nobody*"}}), kStudyUID), V{});
    EXPECT_EQ(Find(Q(Model::StudyRoot, Level::Study, {{kStudyDescription, 0, "x'); DROP*"}}), kStudyUID),
              (V{"1.9.3"}));
    // The quoted key above went through as a value; the rows are all still there.
    EXPECT_EQ(m_index.instanceCount(), Specs().size());
}

}  // namespace

namespace {

// PS3.5 6.1: a key and a stored value in different character sets match
// when they say the same; each side is read under its own (0008,0005).
TEST_F(IndexTest, KeysMatchValuesOfOtherCharacterSetsByTheirText) {
    // A \x escape takes in every hex digit that follows it. Here an l, $ or ( ends each one, but a
    // name with a letter from a to f after the escape would need the literal split.
    const struct {
        const char *file, *charset, *id, *name;
    } files[] = {
        {"cs/latin1.dcm", "ISO_IR 100", "P3", "M\xFCller^Hans"},
        {"cs/utf8.dcm", "ISO_IR 192", "P4", "M\xC3\xBCller^Anna"},
        {"cs/jis.dcm", "\\ISO 2022 IR 87", "P5", "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B"},
    };
    // Numbers the UIDs, so that each file is a study, series and instance of its own.
    int n = 0;
    for (const auto &f : files) {
        Spec s{f.file, f.id, f.name, "1.9.9." + std::to_string(++n), "20230101", "120000", "1.9.9.9." + std::to_string(n),
               "OT", "1.9.9.9.9." + std::to_string(n), "1"};
        Write(s);
        // Write() puts no character set into the file, so the raw bytes are saved first, and then
        // the file is loaded, labelled and saved again. The index is opened only after all three
        // are labelled.
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDS((m_dir + "/" + f.file).c_str(), 0), DICOM_RESULT_SUCCESS);
        Put(ds, DICOM_TAG(0x0008, 0x0005), f.charset);
        ASSERT_EQ(ds.SaveDS((m_dir + "/" + f.file).c_str(), DICOM_DS_META_INFORMATION), DICOM_RESULT_SUCCESS);
    }
    Open();
    // The first case finds the Latin-1 and the UTF-8 name with one UTF-8 key. In "M?ller" the wild
    // card stands for one character, although that character is two bytes in UTF-8. "Muller*"
    // finds nothing: the accent is not dropped.
    const struct {
        const char *charset, *key;
        V ids;
    } cases[] = {
        {"ISO_IR 192", "M\xC3\xBCller*", {"P3", "P4"}},
        {"ISO_IR 100", "M\xFCller^Hans", {"P3"}},
        {"ISO_IR 192", "M?ller^Anna", {"P4"}},
        {"ISO_IR 192", "*=\xE5\xB1\xB1\xE7\x94\xB0^*", {"P5"}},  // 山田
        {"\\ISO 2022 IR 87", "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B", {"P5"}},
        {"ISO_IR 192", "Muller*", {}},
    };
    for (const auto &c : cases) {
        Query q = Q(Model::PatientRoot, Level::Patient, {{kPatientName, 0, c.key}, {kPatientID, 0, ""}});
        // Describes the bytes of the key only; the stored values keep the character set of their
        // own file.
        q.characterSet = c.charset;
        EXPECT_EQ(Find(q, kPatientID), c.ids) << c.charset << " " << c.key;
    }
}

}  // namespace
