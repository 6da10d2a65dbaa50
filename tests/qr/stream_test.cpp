// Matches are read from the index as they are asked for: the first
// answer of a query that matches every study comes before the index has
// given its last row, the rows held are one series' worth, and the index
// takes a stored instance while a query is half read. Also the masking of
// passwords in PostgreSQL connection strings.
// With VDICOM_TEST_PG set to a connection string the index is kept there
// (tests/interop/serve_postgres.sh runs these tests so on its own server).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qr/index.h"
#include "vdicom/dataset.h"

namespace {

constexpr unsigned kStudies = 30, kSeriesPerStudy = 2, kPerSeries = 10;
constexpr unsigned kInstances = kStudies * kSeriesPerStudy * kPerSeries;

void Put(VDicomDS &ds, uint32_t tag, const std::string &text) {
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
    std::string v = text;
    if (v.size() % 2) v += e->vr == DICOM_VR_CODE('U', 'I') ? '\0' : ' ';
    ds.SetBinaryValue(e, v.data(), static_cast<uint32_t>(v.size()));
}

void WriteInstance(const std::string &path, unsigned i) {
    const unsigned series = i / kPerSeries, study = series / kSeriesPerStudy;
    VDicomDS ds;
    Put(ds, DICOM_TAG(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
    Put(ds, DICOM_TAG(0x0008, 0x0018), "1.2.9." + std::to_string(i));
    Put(ds, DICOM_TAG(0x0008, 0x0060), "OT");
    Put(ds, DICOM_TAG(0x0010, 0x0010), "Stream^Test");
    Put(ds, DICOM_TAG(0x0010, 0x0020), "P" + std::to_string(study / 3));
    Put(ds, DICOM_TAG(0x0020, 0x000D), "1.2.8." + std::to_string(study));
    Put(ds, DICOM_TAG(0x0020, 0x000E), "1.2.7." + std::to_string(series));
    // Numbered backwards: the order within a series is the index's own.
    Put(ds, DICOM_TAG(0x0020, 0x0013), std::to_string(kPerSeries - i % kPerSeries));
    ASSERT_EQ(ds.SaveDS(path.c_str(), DICOM_DS_META_INFORMATION), DICOM_RESULT_SUCCESS);
}

class IndexStream : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vdicom-qr-stream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        for (unsigned i = 0; i < kInstances; ++i) WriteInstance(dir_ + "/" + std::to_string(i) + ".dcm", i);
        std::string error;
        ASSERT_TRUE(index_.Open(dir_, Shared(), &error)) << error;
        ASSERT_EQ(index_.instanceCount(), kInstances);
    }
    void TearDown() override {
        // The folder emptied and opened again: a shared index forgets it.
        std::string cmd = "rm -rf '" + dir_ + "'/*";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::string error;
        EXPECT_TRUE(index_.Open(dir_, Shared(), &error)) << error;
        EXPECT_EQ(index_.instanceCount(), 0u);
        cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static std::string Shared() {
        const char *pg = std::getenv("VDICOM_TEST_PG");
        return pg ? pg : "";
    }
    static qr::Query Studies() {
        qr::Query q;
        q.model = qr::Model::StudyRoot;
        q.level = qr::Level::Study;
        q.keys = {{DICOM_TAG(0x0020, 0x000D), DICOM_VR_CODE('U', 'I'), ""},
                  {DICOM_TAG(0x0020, 0x1208), DICOM_VR_CODE('I', 'S'), ""}};
        return q;
    }
    static std::string ValueOf(const std::vector<qr::KeyValue> &m, uint32_t tag) {
        for (const qr::KeyValue &kv : m)
            if (kv.tag == tag) return kv.value;
        return "<absent>";
    }
    std::string dir_;
    qr::Index index_;
};

TEST_F(IndexStream, TheFirstMatchComesBeforeTheLastRow) {
    std::unique_ptr<qr::FindCursor> cursor;
    std::string error;
    ASSERT_EQ(index_.StartFind(Studies(), &cursor, &error), 0) << error;
    std::vector<qr::KeyValue> match;
    ASSERT_TRUE(cursor->Next(&match)) << cursor->error();
    EXPECT_EQ(ValueOf(match, DICOM_TAG(0x0020, 0x000D)), "1.2.8.0");
    EXPECT_EQ(ValueOf(match, DICOM_TAG(0x0020, 0x1208)), std::to_string(kSeriesPerStudy * kPerSeries));
    // The study's rows, and the next series (read whole, to be put in
    // instance number order) with the row that ends it, no more.
    EXPECT_LE(cursor->rowsRead(), kSeriesPerStudy * kPerSeries + kPerSeries + 1);
    size_t matches = 1, mostRowsAhead = 0;
    while (cursor->Next(&match)) {
        ++matches;
        // Rows read beyond the studies answered: one series and a row.
        const size_t answered = matches * kSeriesPerStudy * kPerSeries;
        if (cursor->rowsRead() > answered) mostRowsAhead = std::max(mostRowsAhead, cursor->rowsRead() - answered);
    }
    EXPECT_EQ(cursor->status(), 0) << cursor->error();
    EXPECT_EQ(matches, kStudies);
    EXPECT_EQ(cursor->rowsRead(), kInstances);
    EXPECT_LE(mostRowsAhead, kPerSeries + 1);
}

TEST_F(IndexStream, SeriesComeInInstanceNumberOrder) {
    qr::Query q;
    q.model = qr::Model::StudyRoot;
    q.level = qr::Level::Image;
    q.keys = {{DICOM_TAG(0x0020, 0x000D), DICOM_VR_CODE('U', 'I'), "1.2.8.4"},
              {DICOM_TAG(0x0020, 0x000E), DICOM_VR_CODE('U', 'I'), "1.2.7.9"},
              {DICOM_TAG(0x0020, 0x0013), DICOM_VR_CODE('I', 'S'), ""}};
    std::vector<std::vector<qr::KeyValue>> matches;
    std::string error;
    ASSERT_EQ(index_.Find(q, &matches, &error), 0) << error;
    ASSERT_EQ(matches.size(), kPerSeries);
    for (unsigned k = 0; k < kPerSeries; ++k)
        EXPECT_EQ(ValueOf(matches[k], DICOM_TAG(0x0020, 0x0013)), std::to_string(k + 1));
}

TEST_F(IndexStream, AnInstanceIsStoredWhileAQueryIsHalfRead) {
    std::unique_ptr<qr::FindCursor> cursor;
    std::string error;
    ASSERT_EQ(index_.StartFind(Studies(), &cursor, &error), 0) << error;
    std::vector<qr::KeyValue> match;
    ASSERT_TRUE(cursor->Next(&match));
    const std::string added = dir_ + "/added.dcm";
    WriteInstance(added, kInstances);  // a new series of a new study
    ASSERT_TRUE(index_.Add(added, &error)) << error;
    size_t matches = 1;
    while (cursor->Next(&match)) ++matches;
    EXPECT_EQ(cursor->status(), 0) << cursor->error();
    // Whether a query sees what was stored after it began is the engine's
    // affair; the studies it began with are all answered.
    EXPECT_GE(matches, kStudies);
    cursor.reset();
    EXPECT_EQ(index_.instanceCount(), kInstances + 1);
    std::vector<std::vector<qr::KeyValue>> all;
    ASSERT_EQ(index_.Find(Studies(), &all, &error), 0) << error;
    EXPECT_EQ(all.size(), kStudies + 1);
}

TEST(MaskConninfo, PasswordsNeverShow) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"postgresql://user:s3cret@db.example:5433/pacs", "postgresql://user:***@db.example:5433/pacs"},
        {"postgres://user:p%40ss@host/db?sslmode=require", "postgres://user:***@host/db?sslmode=require"},
        {"postgresql://user@host:5432/db", "postgresql://user@host:5432/db"},
        {"postgresql://host/db?user=u&password=s3cret&sslmode=disable",
         "postgresql://host/db?user=u&password=***&sslmode=disable"},
        {"postgresql:///db?host=/tmp&password=s3cret", "postgresql:///db?host=/tmp&password=***"},
        {"host=/tmp port=5433 password=s3cret dbname=pacs", "host=/tmp port=5433 password=*** dbname=pacs"},
        {"password = 'se cr\\'et' host=x", "password = *** host=x"},
        {"host=x dbname=pacs", "host=x dbname=pacs"},
    };
    for (const auto &c : cases) EXPECT_EQ(qr::MaskConninfo(c.in), c.out) << c.in;
}

}  // namespace
