// The index at scale: VDICOM_QR_SCALE generated instances (800 by
// default; the report's figures come from 100,000), 20 per study, two
// studies per patient; study-level C-FIND by Patient ID, by a name wild
// card and by a date range must find exactly their studies. The times are
// printed, not asserted: speed belongs to the benchmarks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qr/index.h"
#include "vdicom/dataset.h"

namespace {

using Clock = std::chrono::steady_clock;

void Put(VDicomDS &ds, uint32_t tag, const std::string &text) {
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
    std::string v = text;
    if (v.size() % 2) v += e->vr == DICOM_VR_CODE('U', 'I') ? '\0' : ' ';
    ds.SetBinaryValue(e, v.data(), static_cast<uint32_t>(v.size()));
}

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Writes the files, opens the index on them twice, then runs the three queries. The expected study
// counts are worked out from the same arithmetic that generated the files, so a change to the
// numbering below must be carried into the cases.
TEST(IndexScale, StudyQueriesFindExactlyTheirStudies) {
    const char *env = std::getenv("VDICOM_QR_SCALE");
    // Rounded down to whole patients of 40 instances, so each has exactly two full studies: 100
    // becomes 80. A setting below 40, or one that is not a number, gives 0 and fails the next
    // check.
    const unsigned count = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) / 40 * 40 : 800;
    ASSERT_GE(count, 40u);
    char pattern[] = "/tmp/vdicom-qr-scale-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;

    auto start = Clock::now();
    for (unsigned i = 0; i < count; ++i) {
        // Instance 57, for example, is in study 2, series 5 and patient 1, with instance number 8
        // and path 0/57.dcm. A study has two series of ten.
        const unsigned study = i / 20, series = i / 10, patient = study / 2;
        // A directory takes 1000 files and is made just before the first of them is saved.
        if (i % 1000 == 0) mkdir((dir + "/" + std::to_string(i / 1000)).c_str(), 0755);
        char date[16], name[32], id[16];
        // A study a day from 2000-01-01 on, months of 28 days.
        std::snprintf(date, sizeof date, "%04u%02u%02u", 2000 + study / 336, study / 28 % 12 + 1, study % 28 + 1);
        std::snprintf(name, sizeof name, "Name%05u^Test", patient);
        std::snprintf(id, sizeof id, "P%05u", patient);
        VDicomDS ds;
        Put(ds, DICOM_TAG(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
        Put(ds, DICOM_TAG(0x0008, 0x0018), "1.2.9." + std::to_string(i));
        Put(ds, DICOM_TAG(0x0008, 0x0020), date);
        Put(ds, DICOM_TAG(0x0008, 0x0060), "OT");
        Put(ds, DICOM_TAG(0x0010, 0x0010), name);
        Put(ds, DICOM_TAG(0x0010, 0x0020), id);
        Put(ds, DICOM_TAG(0x0020, 0x000D), "1.2.8." + std::to_string(study));
        Put(ds, DICOM_TAG(0x0020, 0x000E), "1.2.7." + std::to_string(series));
        Put(ds, DICOM_TAG(0x0020, 0x0013), std::to_string(i % 10 + 1));
        const std::string path = dir + "/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".dcm";
        ASSERT_EQ(ds.SaveDS(path.c_str(), DICOM_DS_META_INFORMATION), DICOM_RESULT_SUCCESS);
    }
    const double written = Ms(start);

    qr::Index index;
    std::string error;
    start = Clock::now();
    ASSERT_TRUE(index.Open(dir, &error)) << error;
    const double built = Ms(start);
    ASSERT_EQ(index.instanceCount(), count);
    start = Clock::now();
    // The same Index is opened again with no file changed in between; only the time is taken.
    ASSERT_TRUE(index.Open(dir, &error)) << error;
    const double reopened = Ms(start);

    struct Case {
        const char *what;
        uint32_t tag;
        std::string value;
        size_t studies;
    };
    const unsigned patients = count / 40;
    const Case cases[] = {
        {"Patient ID", DICOM_TAG(0x0010, 0x0020), "P00007", 2},
        // Name0001* : patients 10 to 19 (when there are that many).
        {"name wild card", DICOM_TAG(0x0010, 0x0010), "name0001*",
         patients > 10 ? 2 * (std::min(patients, 20u) - 10) : 0},
        // January 2000: the first 28 studies.
        {"date range", DICOM_TAG(0x0008, 0x0020), "20000101-20000131", std::min(28u, count / 20)},
    };
    for (const Case &c : cases) {
        qr::Query q;
        q.model = qr::Model::StudyRoot;
        q.level = qr::Level::Study;
        _DICOMTAG *tag = VDicomTag::Find(c.tag);
        // The Study Instance UID key is empty, which is universal matching, so it does not
        // restrict the result and the first key alone decides which studies are found.
        q.keys = {{c.tag, tag->vr, c.value}, {DICOM_TAG(0x0020, 0x000D), DICOM_VR_CODE('U', 'I'), ""}};
        std::vector<std::vector<qr::KeyValue>> matches;
        start = Clock::now();
        ASSERT_EQ(index.Find(q, &matches, &error), 0) << error;
        const double took = Ms(start);
        // A wrong count is recorded and the remaining queries still run, whereas an error from
        // Find ends the test.
        EXPECT_EQ(matches.size(), c.studies) << c.what;
        std::printf("[scale] %u instances: study C-FIND by %s: %zu studies in %.1f ms\n", count, c.what,
                    matches.size(), took);
    }
    std::printf("[scale] %u instances: written in %.0f ms, indexed in %.0f ms, reopened in %.0f ms\n", count,
                written, built, reopened);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
