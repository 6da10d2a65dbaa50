// The link index kept between key operations: it follows every edit made
// outside the key operations (elements deleted or inserted, links written
// as values, numbers set by hand), and a large tree is built and walked in
// time proportional to its size.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "dataset/directory_keys.h"
#include "support.h"

using namespace dstest;
using namespace vdicom::detail;

namespace {

constexpr unsigned short kULvr = DICOM_VR_CODE('U', 'L');

_DICOMELEMENT *Child(_DICOMELEMENT *owner, uint32_t tag) {
    for (_DICOMLINK *p = owner->link.pFirstChild; p; p = p->pNext)
        if (reinterpret_cast<_DICOMELEMENT *>(p)->tag == tag) return reinterpret_cast<_DICOMELEMENT *>(p);
    return nullptr;
}

std::vector<_DICOMELEMENT *> Level(VDicomDS &ds, _DICOMELEMENT *first) {
    std::vector<_DICOMELEMENT *> level;
    for (_DICOMELEMENT *k = first; k && level.size() < 100; k = ds.GetNextKey(k, 1)) level.push_back(k);
    return level;
}

TEST(DirectoryKeyIndex, FollowsEditsMadeBesideTheKeyOperations) {
    TempDir dir;
    VDicomDS ds(dir.c_str());
    _DICOMELEMENT *a = ds.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *b = ds.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *c = ds.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *study = ds.InsertKey(b, "STUDY", 0);
    ASSERT_EQ(Level(ds, ds.GetFirstKey(nullptr, 1)), (std::vector<_DICOMELEMENT *>{a, b, c}));

    // A link written as a value: a's next now skips b.
    const int32_t three = static_cast<int32_t>(c->offset);
    ASSERT_TRUE(ds.SetLongValue(Child(a, kNextRecordTag), &three, 1));
    EXPECT_EQ(ds.GetNextKey(a, 1), c);
    EXPECT_EQ(Level(ds, a), (std::vector<_DICOMELEMENT *>{a, c}));
    EXPECT_EQ(ds.GetRootKey(study), b);  // b and its study are detached now
    EXPECT_EQ(ds.GetFirstKey(b, 1), b);

    // A record deleted as an element: the links to it read as none.
    const int32_t two = static_cast<int32_t>(b->offset);
    ASSERT_TRUE(ds.SetLongValue(Child(a, kNextRecordTag), &two, 1));
    EXPECT_EQ(ds.GetParentKey(study), b);
    ds.DeleteElement(c);
    EXPECT_EQ(Level(ds, a), (std::vector<_DICOMELEMENT *>{a, b}));
    EXPECT_EQ(ds.GetLastKey(nullptr, 0), study);

    // A number changed by hand: the record answers to its new number.
    _DICOMELEMENT *d = ds.InsertKey(nullptr, "PATIENT", 0);
    ASSERT_NE(d, nullptr);
    d->offset = 50;
    const int32_t fifty = 50;
    ASSERT_TRUE(ds.SetLongValue(Child(b, kNextRecordTag), &fifty, 1));
    EXPECT_EQ(ds.GetNextKey(b, 1), d);
    EXPECT_EQ(FindKeyByNumber(ds, 50), d);

    // A link element deleted: the level ends there.
    ds.DeleteElement(Child(b, kNextRecordTag));
    EXPECT_EQ(ds.GetNextKey(b, 1), nullptr);
    // Key operations after all this still link what they add.
    _DICOMELEMENT *e = ds.InsertKey(nullptr, "PATIENT", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ds.GetNextKey(b, 1), e);
    ds.DeleteKey(b);
    EXPECT_EQ(Level(ds, ds.GetFirstKey(nullptr, 1)), (std::vector<_DICOMELEMENT *>{a, e}));
    EXPECT_FALSE(ds.ExistsElement(study));
    ds.ResetDS();
    EXPECT_EQ(ds.GetFirstKey(nullptr, 1), nullptr);
    EXPECT_EQ(ds.InsertKey(nullptr, "PATIENT", 0)->offset, 1u);
}

TEST(DirectoryKeyIndex, TenThousandRecordsBuiltAndWalked) {
    TempDir dir;
    VDicomDS ds(dir.c_str());
    constexpr int kPatients = 2500;
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < kPatients; ++p) {
        _DICOMELEMENT *patient = ds.InsertKey(nullptr, "PATIENT", 0);
        _DICOMELEMENT *study = ds.InsertKey(patient, "STUDY", 0);
        _DICOMELEMENT *series = ds.InsertKey(study, "SERIES", 0);
        ASSERT_NE(ds.InsertKey(series, "IMAGE", 0), nullptr);
        // The record's own elements change beside the key operations, as
        // a directory's builder does.
        ds.DeleteElement(Child(patient, kPrivateRecordUidTag));
    }
    // Every tenth patient loses its tree: the deletions relink in place.
    int deleted = 0;
    for (_DICOMELEMENT *k = ds.GetFirstKey(nullptr, 1); k;) {
        _DICOMELEMENT *next = ds.GetNextKey(k, 1);
        if (k->offset % 40 == 1) {
            ds.DeleteKey(k);
            ++deleted;
        }
        k = next;
    }
    int count = 0;
    uint32_t previous = 0;
    for (_DICOMELEMENT *k = ds.GetFirstKey(nullptr, 0); k; k = ds.GetNextKey(k, 0)) {
        ++count;
        ASSERT_GT(k->offset, previous);  // depth-first order is insertion order here
        previous = k->offset;
    }
    EXPECT_EQ(count, 4 * (kPatients - deleted));
    EXPECT_EQ(deleted, kPatients / 10);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Far above what linear work takes even under the sanitizers; a
    // quadratic index passes it many times over.
    EXPECT_LT(seconds, 30.0);
}

}  // namespace
