// A DICOMDIR read from a file: its directory record keys follow the offsets
// the reader recorded, in every encoding pydicom's test trees come in.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "vdicom/dataset.h"

namespace {

const std::string kTrees = "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests/";

int CountKeys(VDicomDS &ds, const char *type) {
    int n = 0;
    for (_DICOMELEMENT *k = ds.FindFirstKey(nullptr, type, 0); k && n < 100000; k = ds.FindNextKey(k, 0)) ++n;
    return n;
}

TEST(ReaderDicomdir, KeysFollowTheLinksInEveryEncoding) {
    struct stat st;
    if (stat((kTrees + "DICOMDIR").c_str(), &st) != 0) GTEST_SKIP() << "pydicom's test files are not installed";
    // The same tree in every file: 2 patients, 6 studies, 13 series and 31
    // images (the record types pydicom counts in them).
    for (const char *name : {"DICOMDIR", "DICOMDIR-implicit", "DICOMDIR-bigEnd", "DICOMDIR-reordered"}) {
        SCOPED_TRACE(name);
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDS((kTrees + name).c_str(), 0), DICOM_RESULT_SUCCESS);
        EXPECT_EQ(CountKeys(ds, "PATIENT"), 2);
        EXPECT_EQ(CountKeys(ds, "STUDY"), 6);
        EXPECT_EQ(CountKeys(ds, "SERIES"), 13);
        EXPECT_EQ(CountKeys(ds, "IMAGE"), 31);
        // Every record hangs under the level above it.
        const char *levels[][2] = {{"STUDY", "PATIENT"}, {"SERIES", "STUDY"}, {"IMAGE", "SERIES"}};
        for (auto &level : levels) {
            for (_DICOMELEMENT *k = ds.FindFirstKey(nullptr, level[0], 0); k; k = ds.FindNextKey(k, 0)) {
                _DICOMELEMENT *parent = ds.GetParentKey(k);
                ASSERT_NE(parent, nullptr);
                EXPECT_STREQ(ds.GetValueKey(parent), level[1]);
            }
        }
        for (_DICOMELEMENT *k = ds.FindFirstKey(nullptr, "PATIENT", 0); k; k = ds.FindNextKey(k, 0))
            EXPECT_EQ(ds.GetParentKey(k), nullptr);
    }
}

}  // namespace
